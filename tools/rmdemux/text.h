// Formatting shared by the commands: FourCCs, UTF-16 names, times and bytes.
#ifndef RMDEMUX_TEXT_H
#define RMDEMUX_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rmdemux {

constexpr int64_t kUnitsPerSecond = 10000000;  // times are counted in 100 ns

// The four characters in memory order; a byte outside printable ASCII shows as [N],
// as ffprobe writes codec tags.
std::string FourCCText(uint32_t fourcc);
// The same without trailing blanks, for running text ("AC3").
std::string FourCCLabel(uint32_t fourcc);

// A NUL-terminated UTF-16 text of at most `capacity` code units, as UTF-8. An unpaired
// surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const uint16_t* text, size_t capacity);

// Windows-1252 bytes (what RealMedia tools wrote in the content description) as UTF-8.
// The five bytes the code page leaves undefined become U+FFFD.
std::string Windows1252ToUtf8(std::string_view bytes);

// `text` with every byte that is not part of well-formed UTF-8 replaced by U+FFFD, as
// JSON strings need (file names, bytes from the file).
std::string ValidUtf8(std::string_view text);

// Text that came from the file or the command line, safe to print on a terminal: control
// characters (C0, DEL, C1) and bytes that are not well-formed UTF-8 show as [N], their
// value in decimal, as FourCCText writes a FourCC's unprintable bytes.
std::string TerminalText(std::string_view text);

// 100-ns units as seconds with six decimals ("1.933333").
std::string SecondsText(int64_t time);
double Seconds(int64_t time);

// Seconds as HH:MM:SS.mmm.
std::string ClockText(double seconds);

// printf-style formatting of one short line (at most 255 characters).
template <typename... Values>
std::string Format(const char* format, Values... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// "1 unit", "2 units": the count and the noun, with an "s" unless the count is one.
std::string Counted(uint64_t count, const std::string& noun);

// Lowercase hex, two digits per byte, no separators.
std::string HexText(std::span<const uint8_t> bytes);

// A time given on the command line: seconds ("12", "2.5") or [HH:]MM:SS[.fraction],
// in 100-ns units. nullopt for anything else, negative values included.
std::optional<int64_t> ParseTime(std::string_view text);

// A byte count for people: "12.3 MiB".
std::string ByteSizeText(double bytes);

}  // namespace rmdemux

#endif
