// The console's code page and colours on a UTF-8 terminal: every byte shows
// as its code page 437 glyph, and an attribute byte becomes SGR colours.
#pragma once

#include <cstdint>

// The glyph of a byte in UTF-8, at most 3 bytes; returns their number.
std::uint32_t glyph_utf8(std::uint8_t byte, char* out);

// The byte of code page 437 whose glyph is `code_point`, among the bytes
// from 0x80 on; 0 when there is none.
std::uint8_t cp437_byte_of(std::uint32_t code_point);

// The SGR sequence that sets `attribute` (Windows colour bits: foreground in
// bits 0-3, background in bits 4-7), at most 16 bytes; returns its length.
// The buffer's own attribute 0x07 is the terminal's default colours.
inline constexpr std::uint16_t DefaultAttribute = 0x07;
std::uint32_t sgr_of_attribute(std::uint16_t attribute, char* out);
