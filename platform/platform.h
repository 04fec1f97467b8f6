// The operating system as the run-time sees it: a handful of Windows services
// with Windows semantics (handles, access/share/creation values, Windows error
// codes from os_get_last_error). One implementation per backend is chosen at
// link time: platform/win32 (kernel32), platform/posix (real files on Linux)
// and platform/model (in memory, for tests). Logic includes no other OS header.
// A pointer that a call writes through must point somewhere, as Windows
// requires of its own calls.
#pragma once

#include <cstdint>

using OsHandle = std::uint32_t;
using OsError = std::uint32_t;
using OsModule = std::uint32_t;

inline constexpr OsHandle InvalidHandleValue = 0xFFFFFFFFu;

// Windows error codes that the logic or the backends name.
inline constexpr OsError ErrorFileNotFound = 2;
inline constexpr OsError ErrorPathNotFound = 3;
inline constexpr OsError ErrorTooManyOpenFiles = 4;
inline constexpr OsError ErrorAccessDenied = 5;
inline constexpr OsError ErrorInvalidHandle = 6;
inline constexpr OsError ErrorWriteProtect = 19;
inline constexpr OsError ErrorNotReady = 21;
inline constexpr OsError ErrorWriteFault = 29;
inline constexpr OsError ErrorReadFault = 30;
inline constexpr OsError ErrorGenFailure = 31;
inline constexpr OsError ErrorSharingViolation = 32;
inline constexpr OsError ErrorInvalidParameter = 87;
inline constexpr OsError ErrorDiskFull = 112;
inline constexpr OsError ErrorModNotFound = 126;
inline constexpr OsError ErrorProcNotFound = 127;
inline constexpr OsError ErrorNoData = 232;

// CreateFileA arguments.
inline constexpr std::uint32_t GenericRead = 0x80000000u;
inline constexpr std::uint32_t GenericWrite = 0x40000000u;
inline constexpr std::uint32_t FileShareNone = 0;
inline constexpr std::uint32_t FileShareRead = 1;
inline constexpr std::uint32_t FileShareWrite = 2;
inline constexpr std::uint32_t CreateAlways = 2;
inline constexpr std::uint32_t OpenExisting = 3;
inline constexpr std::uint32_t FileAttributeNormal = 0x80;

// GetFileType results.
inline constexpr std::uint32_t FileTypeUnknown = 0;
inline constexpr std::uint32_t FileTypeDisk = 1;
inline constexpr std::uint32_t FileTypeChar = 2;
inline constexpr std::uint32_t FileTypePipe = 3;

// GetStdHandle selectors.
inline constexpr std::uint32_t StdInputHandle = 0xFFFFFFF6u;   // -10
inline constexpr std::uint32_t StdOutputHandle = 0xFFFFFFF5u;  // -11
inline constexpr std::uint32_t StdErrorHandle = 0xFFFFFFF4u;   // -12

// SECURITY_ATTRIBUTES as CreateFileA takes it; the backends that are not
// Windows accept and ignore it.
struct SecurityAttributes {
    std::uint32_t length;
    void* security_descriptor;
    std::int32_t inherit_handle;
};

// OSVERSIONINFOA: 148 bytes on 32-bit Windows.
struct OsVersionInfo {
    std::uint32_t size;
    std::uint32_t major_version;
    std::uint32_t minor_version;
    std::uint32_t build_number;
    std::uint32_t platform_id;
    char service_pack[128];
};
static_assert(sizeof(OsVersionInfo) == 148);

inline constexpr std::uint32_t VerPlatformWin32Windows = 1;
inline constexpr std::uint32_t VerPlatformWin32Nt = 2;

// Files and standard handles. A failed open gives InvalidHandleValue, never
// 0. A read or a write sets its count on every return, to 0 when it fails,
// as ReadFile and WriteFile zero it before anything else.
OsHandle os_create_file(const char* name, std::uint32_t access,
                        std::uint32_t share_mode,
                        const SecurityAttributes* security,
                        std::uint32_t creation, std::uint32_t attributes);
bool os_read_file(OsHandle handle, void* buffer, std::uint32_t size,
                  std::uint32_t* count_read);
bool os_write_file(OsHandle handle, const void* buffer, std::uint32_t size,
                   std::uint32_t* count_written);
bool os_close_handle(OsHandle handle);
std::uint32_t os_get_file_type(OsHandle handle);
// The error of the last call that reported failure: every call that
// reports one sets it, and it is read only after such a call.
OsError os_get_last_error();
OsHandle os_get_std_handle(std::uint32_t which);

// The process.
[[noreturn]] void os_exit_process(std::uint32_t exit_code);
// From here on an interrupt from the keyboard (Ctrl+C, Ctrl+Break, and the
// console's other control events) ends the process at once, with the exit
// code that Windows' own default gives it: 0xC000013A (STATUS_CONTROL_C_EXIT)
// on Windows and under Wine alike, whose default would exit with 0. Nothing
// of the run-time's exit path runs. On Linux SIGINT keeps its default action.
void os_end_process_on_interrupt();

// Optional system entries.
bool os_get_version(OsVersionInfo* info);
OsModule os_load_library(const char* name);
void* os_get_proc_address(OsModule module, const char* name);
bool os_free_library(OsModule module);

// Processor faults. A backend hands the installed filter an opaque record of
// the fault (on Windows the real EXCEPTION_POINTERS); the accessors read its
// exception code, stack segment, frame register and instruction pointer, and
// set the instruction pointer at which the faulting thread resumes.
struct FaultPointers;
using FaultFilter = std::int32_t (*)(FaultPointers* pointers);

inline constexpr std::int32_t FaultContinueSearch = 0;
inline constexpr std::int32_t FaultContinueExecution = -1;

void os_set_unhandled_exception_filter(FaultFilter filter);
std::uint32_t fault_exception_code(const FaultPointers* pointers);
std::uint16_t fault_stack_segment(const FaultPointers* pointers);
std::uintptr_t fault_frame(const FaultPointers* pointers);
std::uintptr_t fault_instruction(const FaultPointers* pointers);
void set_fault_instruction(FaultPointers* pointers, std::uintptr_t address);

// Processor state: the stack segment selector, and FNINIT followed by loading
// an x87 control word (the backend applies the same masks to SSE where the
// host computes floating point there).
std::uint16_t os_stack_segment();
void os_reset_fpu(std::uint16_t control_word);

// A code address as the 32-bit location that error reports print: the address
// itself in a 32-bit image at a fixed base, else its offset from the image's
// load address, so that addr2line on the program file names the line.
std::uint32_t os_code_location(std::uintptr_t address);

// The console. Records have the layouts of the Windows structures they stand
// for (COORD, SMALL_RECT, CHAR_INFO, CONSOLE_SCREEN_BUFFER_INFO,
// INPUT_RECORD), so that the Windows backend passes them through as they are.
struct ConsoleCoord {
    std::int16_t x;
    std::int16_t y;
};

struct ConsoleRect {
    std::int16_t left;
    std::int16_t top;
    std::int16_t right;
    std::int16_t bottom;
};

struct ConsoleCell {
    std::uint16_t character;  // the low byte is the character in the code page
    std::uint16_t attributes;
};

struct ConsoleScreenBufferInfo {
    ConsoleCoord size;
    ConsoleCoord cursor_position;
    std::uint16_t attributes;
    ConsoleRect window;
    ConsoleCoord maximum_window_size;
};
static_assert(sizeof(ConsoleScreenBufferInfo) == 22);

inline constexpr std::uint16_t KeyEvent = 0x0001;
inline constexpr std::uint16_t MouseEvent = 0x0002;
inline constexpr std::uint16_t WindowBufferSizeEvent = 0x0004;
inline constexpr std::uint16_t MenuEvent = 0x0008;
inline constexpr std::uint16_t FocusEvent = 0x0010;

struct KeyEventRecord {
    std::int32_t key_down;
    std::uint16_t repeat_count;
    std::uint16_t virtual_key_code;
    std::uint16_t virtual_scan_code;
    std::uint16_t character;  // the low byte is the character in the code page
    std::uint32_t control_key_state;
};

struct InputRecord {
    std::uint16_t event_type;
    union {
        KeyEventRecord key;
        std::uint8_t other[16];  // mouse, size, menu and focus events
    } event;
};
static_assert(sizeof(InputRecord) == 20);

// Control-key state bits of a key event.
inline constexpr std::uint32_t RightAltPressed = 0x0001;
inline constexpr std::uint32_t LeftAltPressed = 0x0002;
inline constexpr std::uint32_t RightCtrlPressed = 0x0004;
inline constexpr std::uint32_t LeftCtrlPressed = 0x0008;
inline constexpr std::uint32_t ShiftPressed = 0x0010;
inline constexpr std::uint32_t NumLockOn = 0x0020;
inline constexpr std::uint32_t ScrollLockOn = 0x0040;
inline constexpr std::uint32_t CapsLockOn = 0x0080;
inline constexpr std::uint32_t EnhancedKey = 0x0100;

// Virtual-key codes of a key event. A letter or digit key's code is its
// character, the letter in upper case ('A', '7').
inline constexpr std::uint16_t VkBack = 0x08;
inline constexpr std::uint16_t VkTab = 0x09;
inline constexpr std::uint16_t VkClear = 0x0C;  // keypad 5 without Num Lock
inline constexpr std::uint16_t VkReturn = 0x0D;
inline constexpr std::uint16_t VkShift = 0x10;
inline constexpr std::uint16_t VkControl = 0x11;
inline constexpr std::uint16_t VkMenu = 0x12;  // Alt
inline constexpr std::uint16_t VkCapital = 0x14;
inline constexpr std::uint16_t VkEscape = 0x1B;
inline constexpr std::uint16_t VkSpace = 0x20;
inline constexpr std::uint16_t VkPrior = 0x21;  // PgUp
inline constexpr std::uint16_t VkNext = 0x22;   // PgDn
inline constexpr std::uint16_t VkEnd = 0x23;
inline constexpr std::uint16_t VkHome = 0x24;
inline constexpr std::uint16_t VkLeft = 0x25;
inline constexpr std::uint16_t VkUp = 0x26;
inline constexpr std::uint16_t VkRight = 0x27;
inline constexpr std::uint16_t VkDown = 0x28;
inline constexpr std::uint16_t VkInsert = 0x2D;
inline constexpr std::uint16_t VkDelete = 0x2E;
// The keypad's digits with Num Lock on: VkNumpad0 + digit.
inline constexpr std::uint16_t VkNumpad0 = 0x60;
inline constexpr std::uint16_t VkNumpad9 = 0x69;
inline constexpr std::uint16_t VkMultiply = 0x6A;
inline constexpr std::uint16_t VkAdd = 0x6B;
inline constexpr std::uint16_t VkSubtract = 0x6D;
inline constexpr std::uint16_t VkDecimal = 0x6E;
inline constexpr std::uint16_t VkDivide = 0x6F;
inline constexpr std::uint16_t VkF1 = 0x70;
inline constexpr std::uint16_t VkF2 = 0x71;
inline constexpr std::uint16_t VkF3 = 0x72;
inline constexpr std::uint16_t VkF4 = 0x73;
inline constexpr std::uint16_t VkF5 = 0x74;
inline constexpr std::uint16_t VkF6 = 0x75;
inline constexpr std::uint16_t VkF7 = 0x76;
inline constexpr std::uint16_t VkF8 = 0x77;
inline constexpr std::uint16_t VkF9 = 0x78;
inline constexpr std::uint16_t VkF10 = 0x79;
inline constexpr std::uint16_t VkF11 = 0x7A;
inline constexpr std::uint16_t VkF12 = 0x7B;
inline constexpr std::uint16_t VkNumlock = 0x90;
inline constexpr std::uint16_t VkScroll = 0x91;
// The punctuation keys, named by their US layout.
inline constexpr std::uint16_t VkOem1 = 0xBA;       // ; :
inline constexpr std::uint16_t VkOemPlus = 0xBB;    // = +
inline constexpr std::uint16_t VkOemComma = 0xBC;   // , <
inline constexpr std::uint16_t VkOemMinus = 0xBD;   // - _
inline constexpr std::uint16_t VkOemPeriod = 0xBE;  // . >
inline constexpr std::uint16_t VkOem2 = 0xBF;       // / ?
inline constexpr std::uint16_t VkOem3 = 0xC0;       // ` ~
inline constexpr std::uint16_t VkOem4 = 0xDB;       // [ {
inline constexpr std::uint16_t VkOem5 = 0xDC;       // \ |
inline constexpr std::uint16_t VkOem6 = 0xDD;       // ] }
inline constexpr std::uint16_t VkOem7 = 0xDE;       // ' "

// Scan codes of a key event: the PC keyboard's set 1, US layout.
inline constexpr std::uint16_t ScanEscape = 1;
inline constexpr std::uint16_t ScanMinus = 12;
inline constexpr std::uint16_t ScanEquals = 13;
inline constexpr std::uint16_t ScanBackspace = 14;
inline constexpr std::uint16_t ScanTab = 15;
inline constexpr std::uint16_t ScanLeftBracket = 26;
inline constexpr std::uint16_t ScanRightBracket = 27;
inline constexpr std::uint16_t ScanEnter = 28;  // the keypad's Enter too
inline constexpr std::uint16_t ScanSemicolon = 39;
inline constexpr std::uint16_t ScanQuote = 40;
inline constexpr std::uint16_t ScanBackquote = 41;
inline constexpr std::uint16_t ScanLeftShift = 42;
inline constexpr std::uint16_t ScanBackslash = 43;
inline constexpr std::uint16_t ScanComma = 51;
inline constexpr std::uint16_t ScanPeriod = 52;
inline constexpr std::uint16_t ScanSlash = 53;  // the keypad's / too
inline constexpr std::uint16_t ScanKeypadMultiply = 55;
inline constexpr std::uint16_t ScanAlt = 56;
inline constexpr std::uint16_t ScanSpace = 57;
inline constexpr std::uint16_t ScanF1 = 59;
inline constexpr std::uint16_t ScanF2 = 60;
inline constexpr std::uint16_t ScanF3 = 61;
inline constexpr std::uint16_t ScanF4 = 62;
inline constexpr std::uint16_t ScanF5 = 63;
inline constexpr std::uint16_t ScanF6 = 64;
inline constexpr std::uint16_t ScanF7 = 65;
inline constexpr std::uint16_t ScanF8 = 66;
inline constexpr std::uint16_t ScanF9 = 67;
inline constexpr std::uint16_t ScanF10 = 68;
// The numeric keypad, 71 to 83; the separate cursor block gives the codes
// of the keypad keys with the same labels.
inline constexpr std::uint16_t ScanHome = 71;
inline constexpr std::uint16_t ScanUp = 72;
inline constexpr std::uint16_t ScanPageUp = 73;
inline constexpr std::uint16_t ScanKeypadMinus = 74;
inline constexpr std::uint16_t ScanLeft = 75;
inline constexpr std::uint16_t ScanKeypad5 = 76;
inline constexpr std::uint16_t ScanRight = 77;
inline constexpr std::uint16_t ScanKeypadPlus = 78;
inline constexpr std::uint16_t ScanEnd = 79;
inline constexpr std::uint16_t ScanDown = 80;
inline constexpr std::uint16_t ScanPageDown = 81;
inline constexpr std::uint16_t ScanInsert = 82;
inline constexpr std::uint16_t ScanDelete = 83;
inline constexpr std::uint16_t ScanF11 = 87;
inline constexpr std::uint16_t ScanF12 = 88;
// The letter keys a to z, the main block's digit keys 0 to 9, and the
// keypad's digit keys 0 to 9.
inline constexpr std::uint16_t LetterScanCodes[26] = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
inline constexpr std::uint16_t DigitScanCodes[10] = {11, 2, 3, 4, 5,
                                                     6,  7, 8, 9, 10};
inline constexpr std::uint16_t KeypadDigitScanCodes[10] = {
    ScanInsert,  ScanEnd,   ScanDown, ScanPageDown, ScanLeft,
    ScanKeypad5, ScanRight, ScanHome, ScanUp,       ScanPageUp};

// "CONOUT$" opened with os_create_file is the console's active screen buffer.
inline constexpr const char* ConsoleOutputName = "CONOUT$";

// The screen calls below take only what the screen writer asks, and every
// backend but Windows refuses any other shape with ErrorInvalidParameter,
// changing nothing. The writer asks for the buffer information before any
// other screen call: there the POSIX console learns where the cursor is.
// The buffer has one attribute, the one its information gives (0x07 on the
// POSIX console, drawn in the terminal's own colours), and cells are drawn
// in it.
bool os_get_console_screen_buffer_info(OsHandle output,
                                       ConsoleScreenBufferInfo* info);
// One cell, a 1 x 1 block from origin {0, 0}, into a one-cell `region`
// inside the screen buffer (WriteConsoleOutputA).
bool os_write_console_output(OsHandle output, const ConsoleCell* cells,
                             ConsoleCoord size, ConsoleCoord origin,
                             ConsoleRect* region);
bool os_set_console_cursor_position(OsHandle output, ConsoleCoord position);
// The removal of a row of the window: `source` is the window's rows from
// that row to the bottom, `clip` the same rectangle, `destination` one row
// up (row -1 for the top row) and `fill` a blank, so that the bottom row
// comes in blank (ScrollConsoleScreenBufferA). On the POSIX console a window
// from before the terminal shrank, wider or taller than the screen, counts
// until the program has followed the resize.
bool os_scroll_console_screen_buffer(OsHandle output, const ConsoleRect* source,
                                     const ConsoleRect* clip,
                                     ConsoleCoord destination,
                                     const ConsoleCell* fill);
// The number of events waiting, or fewer: a backend may answer from what it
// was told before, less the events taken since, while some of those are
// left, so a count above 0 is always there to read (this process is the
// console's one reader).
bool os_get_number_of_console_input_events(OsHandle input,
                                           std::uint32_t* count);
// Removes up to `length` (at least 1) waiting events (never waits when one
// is waiting).
// A window size event tells that the screen buffer changed under the
// program, its size or its cursor: Windows queues one only in the input
// mode ENABLE_WINDOW_INPUT, which nothing here sets; the POSIX console
// queues one after the terminal was resized, and after the process went on
// from a stop while the shell wrote on the terminal.
bool os_read_console_input(OsHandle input, InputRecord* records,
                           std::uint32_t length, std::uint32_t* count);
// A pause before the next poll of `input`, waiting on it where it is a
// console: it ends at once when input arrives or is already waiting, and
// otherwise may last longer than `milliseconds`, up to a fraction of a
// second, so that a wait wakes seldom. A pause on a handle that is no
// console lasts `milliseconds`.
void os_pause_for_input(OsHandle input, std::uint32_t milliseconds);
