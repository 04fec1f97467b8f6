// The yardstick for typing and pasting under Wine: a Windows console program
// of kernel32 alone that blocks in a one-record read of its console input and
// echoes each character as one cell at its cursor, with the cursor moved
// after it, until Enter. No pause, no poll: the least a program can do per
// key and still echo it as the product does.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

void echo(HANDLE output, COORD& cursor, COORD size, char character,
          WORD attributes) {
    CHAR_INFO cell;
    cell.Char.AsciiChar = character;
    cell.Attributes = attributes;
    SMALL_RECT region = {cursor.X, cursor.Y, cursor.X, cursor.Y};
    WriteConsoleOutputA(output, &cell, COORD{1, 1}, COORD{0, 0}, &region);
    cursor.X = static_cast<SHORT>(cursor.X + 1);
    if (cursor.X >= size.X) {
        cursor.X = 0;
        if (cursor.Y + 1 < size.Y) {
            cursor.Y = static_cast<SHORT>(cursor.Y + 1);
        }
    }
    SetConsoleCursorPosition(output, cursor);
}

}  // namespace

extern "C" [[noreturn]] void floor_entry() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(output, &info) == 0) {
        ExitProcess(1);
    }
    COORD cursor = info.dwCursorPosition;
    for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (ReadConsoleInputA(input, &record, 1, &count) == 0) {
            ExitProcess(1);
        }
        if (count != 1 || record.EventType != KEY_EVENT ||
            record.Event.KeyEvent.bKeyDown == 0) {
            continue;
        }
        const char character = record.Event.KeyEvent.uChar.AsciiChar;
        if (character == '\r') {
            ExitProcess(0);
        }
        if (character != 0) {
            echo(output, cursor, info.dwSize, character, info.wAttributes);
        }
    }
}
