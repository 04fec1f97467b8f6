// The key codes that platform.h names are the system's own: a key event
// passes from the console to the logic as it is, so every name must hold
// the value windows.h gives it. Checked when the backend is built; the file
// makes no code.
#include <windows.h>

#include "platform/platform.h"

static_assert(VkBack == VK_BACK && VkTab == VK_TAB && VkClear == VK_CLEAR &&
              VkReturn == VK_RETURN && VkShift == VK_SHIFT &&
              VkControl == VK_CONTROL && VkMenu == VK_MENU &&
              VkCapital == VK_CAPITAL && VkEscape == VK_ESCAPE &&
              VkSpace == VK_SPACE);
static_assert(VkPrior == VK_PRIOR && VkNext == VK_NEXT && VkEnd == VK_END &&
              VkHome == VK_HOME && VkLeft == VK_LEFT && VkUp == VK_UP &&
              VkRight == VK_RIGHT && VkDown == VK_DOWN &&
              VkInsert == VK_INSERT && VkDelete == VK_DELETE);
static_assert(VkNumpad0 == VK_NUMPAD0 && VkNumpad9 == VK_NUMPAD9 &&
              VkMultiply == VK_MULTIPLY && VkAdd == VK_ADD &&
              VkSubtract == VK_SUBTRACT && VkDecimal == VK_DECIMAL &&
              VkDivide == VK_DIVIDE && VkNumlock == VK_NUMLOCK &&
              VkScroll == VK_SCROLL);
static_assert(VkF1 == VK_F1 && VkF2 == VK_F2 && VkF3 == VK_F3 &&
              VkF4 == VK_F4 && VkF5 == VK_F5 && VkF6 == VK_F6 &&
              VkF7 == VK_F7 && VkF8 == VK_F8 && VkF9 == VK_F9 &&
              VkF10 == VK_F10 && VkF11 == VK_F11 && VkF12 == VK_F12);
static_assert(VkOem1 == VK_OEM_1 && VkOemPlus == VK_OEM_PLUS &&
              VkOemComma == VK_OEM_COMMA && VkOemMinus == VK_OEM_MINUS &&
              VkOemPeriod == VK_OEM_PERIOD && VkOem2 == VK_OEM_2 &&
              VkOem3 == VK_OEM_3 && VkOem4 == VK_OEM_4 && VkOem5 == VK_OEM_5 &&
              VkOem6 == VK_OEM_6 && VkOem7 == VK_OEM_7);
static_assert(RightAltPressed == RIGHT_ALT_PRESSED &&
              LeftAltPressed == LEFT_ALT_PRESSED &&
              RightCtrlPressed == RIGHT_CTRL_PRESSED &&
              LeftCtrlPressed == LEFT_CTRL_PRESSED &&
              ShiftPressed == SHIFT_PRESSED && NumLockOn == NUMLOCK_ON &&
              ScrollLockOn == SCROLLLOCK_ON && CapsLockOn == CAPSLOCK_ON &&
              EnhancedKey == ENHANCED_KEY);
static_assert(KeyEvent == KEY_EVENT && MouseEvent == MOUSE_EVENT &&
              WindowBufferSizeEvent == WINDOW_BUFFER_SIZE_EVENT &&
              MenuEvent == MENU_EVENT && FocusEvent == FOCUS_EVENT);
