// The yardstick for the idle final wait under Wine: a Windows console
// program that does nothing but wait on its console input with no time
// limit, taking each event as it comes, until Enter is pressed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        if (WaitForSingleObject(input, INFINITE) != WAIT_OBJECT_0) {
            return 1;
        }
        INPUT_RECORD record = {};
        DWORD count = 0;
        if (ReadConsoleInputA(input, &record, 1, &count) == 0) {
            return 1;
        }
        if (count == 1 && record.EventType == KEY_EVENT &&
            record.Event.KeyEvent.bKeyDown != 0 &&
            record.Event.KeyEvent.uChar.AsciiChar == '\r') {
            return 0;
        }
    }
}
