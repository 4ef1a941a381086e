/*
 * Turns raw values from a media file or the command line into printable text, and reads typed
 * times back into 100-ns counts. Text conversion rests on a pair of helpers: AppendUtf8 encodes
 * one code point and DecodeUtf8 checks and decodes one sequence. MapUtf8 walks a string with the
 * decoder and lets ValidUtf8 and TerminalText differ only in what they append for each piece.
 * ParseTime splits at colons and leaves digit checking and range limits to ParseWhole and
 * ParseSecondsField. Nothing here keeps state between calls, so the functions can be called in any
 * order.
 */
#include "tools/rmdemux/text.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

namespace rmdemux {

namespace {

// The caller must pass a valid code point, since surrogates and values past U+10FFFF are not
// checked here. The lead byte carries the length and the top bits, and each later byte carries six
// bits: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence at the start of `text` and its code point;
// 0 when the first byte does not start one.
size_t DecodeUtf8(std::string_view text, uint32_t& code_point) {
    const auto byte = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
    // Reads the first byte unconditionally, so `text` must not be empty; the loop in MapUtf8
    // guarantees that.
    const uint8_t first = byte(0);
    if (first < 0x80) {
        code_point = first;
        return 1;
    }
    size_t length = 0;
    uint32_t value = 0;
    uint32_t lowest = 0;
    // C0 and C1 could only begin overlong forms, 80 to BF are continuation bytes and F5 upwards
    // would pass U+10FFFF, so these lead bytes fall through to the 0 return.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        value = first & 0x1Fu;
        lowest = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        value = first & 0x0Fu;
        lowest = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        value = first & 0x07u;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected here, before the loop indexes its
    // missing bytes.
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i) & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not well-formed.
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return 0;
    code_point = value;
    return length;
}

// "[N]", appended piece by piece (GCC 12 warns falsely on a concatenated temporary).
void AppendEscaped(std::string& out, uint32_t value) {
    out.push_back('[');
    out.append(std::to_string(value));
    out.push_back(']');
}

// `text` rewritten one UTF-8 sequence at a time: append(out, sequence, code_point) gets each
// well-formed sequence with its code point, and each byte that starts none alone, without one.
template <typename Append>
std::string MapUtf8(std::string_view text, Append append) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        uint32_t code_point = 0;
        const size_t length = DecodeUtf8(text, code_point);
        // A failed decode still consumes one byte, so the loop always advances and resynchronises
        // at the next byte. E2 82 41 yields E2 alone, 82 alone and then "A".
        const std::string_view sequence = text.substr(0, length == 0 ? 1 : length);
        append(out, sequence, length == 0 ? std::nullopt : std::optional<uint32_t>(code_point));
        text.remove_prefix(sequence.size());
    }
    return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits only, at most `max_digits` of them.
std::optional<int64_t> ParseWhole(std::string_view text, size_t max_digits) {
    // The digit limit is what keeps the multiplication below from overflowing, so a caller raising
    // it must recheck the range. An empty field is refused rather than read as zero.
    if (text.empty() || text.size() > max_digits) return std::nullopt;
    int64_t value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "SS" or "SS.fraction" in 100-ns units; digits past the seventh decimal are dropped.
std::optional<int64_t> ParseSecondsField(std::string_view text, size_t max_digits) {
    const size_t dot = text.find('.');
    // Without a dot, `dot` is npos and substr takes the whole text. The limit applies to the whole
    // part only, and ".5" fails because that part is empty.
    const auto whole = ParseWhole(text.substr(0, dot), max_digits);
    if (!whole) return std::nullopt;
    int64_t fraction = 0;
    if (dot != std::string_view::npos) {
        const std::string_view digits = text.substr(dot + 1);
        if (digits.empty()) return std::nullopt;
        int64_t scale = kUnitsPerSecond;
        for (const char c : digits) {
            if (!IsDigit(c)) return std::nullopt;
            // Reaches 0 after seven digits, so further ones are still checked but add nothing. For
            // "2.5" the scale is 1000000, the fraction 5000000 and the result 25000000.
            scale /= 10;
            fraction += (c - '0') * scale;
        }
    }
    return *whole * kUnitsPerSecond + fraction;
}

}  // namespace

std::string FourCCText(uint32_t fourcc) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // Takes the lowest byte first, so 0x20334341 reads "AC3 ".
        const auto byte = static_cast<uint8_t>(fourcc >> (8 * i));
        if (byte >= 0x20 && byte < 0x7F) {
            text.push_back(static_cast<char>(byte));
        } else {
            AppendEscaped(text, byte);
        }
    }
    return text;
}

std::string FourCCLabel(uint32_t fourcc) {
    std::string text = FourCCText(fourcc);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string Utf16ToUtf8(const uint16_t* text, size_t capacity) {
    std::string out;
    // The capacity is tested before the unit is read, so a full buffer needs no terminator.
    for (size_t i = 0; i < capacity && text[i] != 0; ++i) {
        const uint32_t unit = text[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < capacity && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Each half supplies ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200
            // = 0x1F600. The extra increment then skips the low half, which would otherwise be
            // taken for an unpaired one.
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (uint32_t{text[i + 1]} - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            // Only this unit is consumed; whatever follows it is converted on its own.
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
    // 0x80..0x9F; 0 marks the undefined bytes.
    static constexpr uint16_t kHigh[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    };
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte >= 0x80 && byte < 0xA0) {
            const uint16_t mapped = kHigh[byte - 0x80];
            AppendUtf8(out, mapped != 0 ? mapped : 0xFFFDu);
        } else {
            AppendUtf8(out, byte);  // ASCII and Latin-1 agree with the code page here
        }
    }
    return out;
}

std::string ValidUtf8(std::string_view text) {
    return MapUtf8(text, [](std::string& out, std::string_view sequence, std::optional<uint32_t> code_point) {
        if (code_point) {
            out.append(sequence);
        } else {
            // One replacement per bad byte, so a truncated E2 82 at the end gives two.
            AppendUtf8(out, 0xFFFD);
        }
    });
}

std::string TerminalText(std::string_view text) {
    return MapUtf8(text, [](std::string& out, std::string_view sequence, std::optional<uint32_t> code_point) {
        if (!code_point) {
            // The cast matters where char is signed: a byte such as 0x9B would otherwise widen to
            // a huge number instead of showing as [155].
            AppendEscaped(out, static_cast<uint8_t>(sequence[0]));
        } else if (*code_point < 0x20 || (*code_point >= 0x7F && *code_point < 0xA0)) {
            // C1 controls also arrive as well-formed two-byte sequences: C2 9B decodes to 0x9B and
            // shows as [155]. Newlines and tabs are escaped too, as [10] and [9].
            AppendEscaped(out, *code_point);
        } else {
            out.append(sequence);
        }
    });
}

double Seconds(int64_t time) { return static_cast<double>(time) / static_cast<double>(kUnitsPerSecond); }

// Six decimals are one fewer than the 100-ns unit can express, so the last digit is rounded away:
// 19333333 gives "1.933333".
std::string SecondsText(int64_t time) {
    char text[48];
    std::snprintf(text, sizeof text, "%.6f", Seconds(time));
    return text;
}

std::string ClockText(double seconds) {
    // NaN, infinities and negative times show as zero; the unsigned conversion below relies on
    // this.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Rounds once, before splitting, so that a carry reaches every field: 59.9996 becomes 60000 ms
    // and prints 00:01:00.000, not a seconds field of 60.
    const auto ms = static_cast<uint64_t>(std::llround(seconds * 1000.0));
    char text[48];
    // Hours are not wrapped at a day and simply grow wider than two digits from 100 on.
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

std::string HexText(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

std::optional<int64_t> ParseTime(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        // Empty fields are kept, so "1:" or ":30" splits in two and is refused when the empty part
        // is parsed. There is always at least one field.
        fields.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    // Plain seconds: up to 10 digits keeps every value far from overflow.
    if (fields.size() == 1) return ParseSecondsField(fields[0], 10);
    if (fields.size() > 3) return std::nullopt;
    // Counting fields from the end lets MM:SS and HH:MM:SS share this code.
    const auto seconds = ParseSecondsField(fields.back(), 2);
    const auto minutes = ParseWhole(fields[fields.size() - 2], 2);
    // Seconds are compared in 100-ns units, so 59.9999999 passes and 60 does not. "1:30.5" gives
    // 60 s plus 305000000 units, 905000000 in all.
    if (!seconds || !minutes || *seconds >= 60 * kUnitsPerSecond || *minutes >= 60) return std::nullopt;
    int64_t hours = 0;
    if (fields.size() == 3) {
        const auto parsed = ParseWhole(fields[0], 6);
        if (!parsed) return std::nullopt;
        hours = *parsed;
    }
    return (hours * 3600 + *minutes * 60) * kUnitsPerSecond + *seconds;
}

std::string ByteSizeText(double bytes) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    size_t unit = 0;
    // The second condition stops at the last unit, so larger sizes stay in TiB with a growing
    // number. 1536 is divided once and prints "1.5 KiB", while plain bytes print without a
    // decimal.
    while (bytes >= 1024.0 && unit + 1 < std::size(kUnits)) {
        bytes /= 1024.0;
        ++unit;
    }
    char text[48];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
}

std::string Counted(uint64_t count, const std::string& noun) {
    // Zero takes the plural as well, and the noun must be one that forms it with a plain "s".
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace rmdemux
