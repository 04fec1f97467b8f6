// The POSIX console's glyphs: the bytes of code page 437 as the terminal
// shows them, and typed back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/console/glyphs.h"
#include "tests/support/console_keys.h"

namespace {

using namespace test_support;

std::string glyph(std::uint8_t byte) {
    char bytes[3];
    return std::string(bytes, glyph_utf8(byte, bytes));
}

TEST(ConsoleGlyphs, BytesShowAsCodePage437) {
    const struct {
        std::uint8_t byte;
        const char* utf8;
    } cases[] = {
        {0x01, "\u263A"},
        {0x82, "\u00E9"},
        {0xDB, "\u2588"},
        {0x7F, "\u2302"},
        {0x20, " "},
        {0x41, "A"},
        {0x00, " "},
        {0x0D, "\u266A"},
        {0x1B, "\u2190"},
        {0xB3, "\u2502"},
        {0xE1, "\u00DF"},
        {0xFF, "\u00A0"},
        // One of each row of eight that the cases above and the printable
        // characters below leave out.
        {0x10, "\u25BA"},
        {0x8A, "\u00E8"},
        {0x94, "\u00F6"},
        {0x9C, "\u00A3"},
        {0xA4, "\u00F1"},
        {0xAB, "\u00BD"},
        {0xBA, "\u2551"},
        {0xC4, "\u2500"},
        {0xC9, "\u2554"},
        {0xD1, "\u2564"},
        {0xEA, "\u03A9"},
        {0xF1, "\u00B1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glyph(c.byte), c.utf8) << int{c.byte};
    }
    for (int byte = 0x20; byte < 0x7F; ++byte) {
        EXPECT_EQ(glyph(static_cast<std::uint8_t>(byte)),
                  std::string(1, static_cast<char>(byte)));
    }
}

TEST(ConsoleGlyphs, TypedGlyphsOfTheUpperHalfGiveTheirBytes) {
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const std::vector<Key> keys =
            decode_all(glyph(static_cast<std::uint8_t>(byte)));
        ASSERT_EQ(keys.size(), 1u) << byte;
        EXPECT_EQ(keys[0], (Key{0, 0, static_cast<std::uint8_t>(byte), 0}));
    }
}

}  // namespace
