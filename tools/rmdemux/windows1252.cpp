/*
 * Maps each input byte to a code point, through a table for 0x80-0x9F and unchanged elsewhere,
 * then appends that as one to three UTF-8 bytes.
 */
#include "tools/rmdemux/windows1252.h"

#include <array>
#include <cstdint>

namespace rmdemux {

namespace {

// 0x80-0x9F, where Windows-1252 differs from ISO 8859-1; 0 marks an unassigned byte.
constexpr std::array<uint16_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// `code` must not exceed 0xFFFF, as there is no four-byte form. 0x20AC takes the last branch and
// gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

std::string Windows1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, widening 0x80 directly would sign-extend it and miss the range
        // test below.
        const auto byte = static_cast<uint8_t>(c);
        uint32_t code = byte;
        if (byte >= 0x80 && byte < 0xA0) {
            code = kHighControls[byte - 0x80];
            // A NUL in the input never gets here, so it stays U+0000.
            if (code == 0) code = 0xFFFD;
        }
        AppendUtf8(out, code);
    }
    return out;
}

}  // namespace rmdemux
