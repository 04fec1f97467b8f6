// The console's code page on a UTF-8 terminal: every byte shows as its code
// page 437 glyph.
#pragma once

#include <cstdint>

// The glyph of a byte in UTF-8, at most 3 bytes; returns their number.
std::uint32_t glyph_utf8(std::uint8_t byte, char* out);

// The byte of code page 437 whose glyph is `code_point`, among the bytes
// from 0x80 on; 0 when there is none.
std::uint8_t cp437_byte_of(std::uint32_t code_point);
