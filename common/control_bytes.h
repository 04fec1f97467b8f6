// The control bytes that the channels and the console give a meaning of
// their own; every other byte is plain text to them.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t BellByte = 7;
inline constexpr std::uint8_t BackspaceByte = 8;
inline constexpr std::uint8_t TabByte = 9;
inline constexpr std::uint8_t LineFeedByte = 10;
inline constexpr std::uint8_t CarriageReturnByte = 13;
// Where a line begins with it, the data ends.
inline constexpr std::uint8_t CtrlZByte = 26;
inline constexpr std::uint8_t SpaceByte = 32;
