// The tool's self-contained pieces: SHA-1, the command-line time syntax, name decoding,
// character sets and the escaping of file bytes for the terminal.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/tool_runner.h"
#include "tools/rmdemux/sha1.h"
#include "tools/rmdemux/text.h"

namespace rmdemux {
namespace {

// Copies each char as one byte, including NUL and values above 0x7F, because the digest works on
// bytes and not on text.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(Sha1, KnownDigests) {
    if (!kHaveSha1) GTEST_SKIP() << kNoSha1Reason;
    // Padding adds one byte and an eight-byte length. 55 + 1 + 8 fills a block of 64 exactly, 56
    // bytes spill into a second block, and 64 bytes leave padding alone in the last one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        // 55, 56 and 64 bytes: the length field just fits, just does not, a whole block.
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const auto& [text, digest] : cases) {
        EXPECT_EQ(Sha1::Hex(Sha1::Of(Bytes(text))), digest) << text.size() << " bytes";
    }
}

TEST(Sha1, PiecesOfAnySizeGiveTheWholeDigest) {
    if (!kHaveSha1) GTEST_SKIP() << kNoSha1Reason;
    // One million 'a', fed in pieces that straddle block boundaries.
    const std::vector<uint8_t> piece(997, 'a');
    Sha1 sha;
    size_t fed = 0;
    // The sizes run 1, 4, 13, 40, 121, 364, 96 and so on. The remainder plus one stays between 1
    // and 997, so a step never reads past the piece and never stalls on zero bytes.
    for (size_t size = 1; fed < 1000000; size = size * 3 % 997 + 1) {
        // The last piece is trimmed so that exactly one million bytes are fed; one byte more would
        // change the digest.
        const size_t n = std::min(size, 1000000 - fed);
        sha.Update(std::span<const uint8_t>(piece.data(), n));
        fed += n;
    }
    EXPECT_EQ(Sha1::Hex(sha.Finish()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // Finish starts over.
    EXPECT_EQ(Sha1::Hex(sha.Finish()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// A build without SHA-1 says so in --help and refuses --hash; one with it hashes.
TEST(Sha1, TheToolSaysWhetherItHashes) {
    const std::string file = rmcli::RepoPath("samples/rv20-ac3-176x144.rm").string();
    const rmcli::RunResult help = rmcli::RunTool({"packets", "--help"});
    // Two truth values are compared, so the reason must appear when hashing is missing and must
    // not appear when it is available.
    EXPECT_EQ(help.out.find(kNoSha1Reason) != std::string::npos, !kHaveSha1) << help.out;
    EXPECT_EQ(rmcli::RunTool({"--help"}).out.find(kNoSha1Reason) != std::string::npos, !kHaveSha1);
    // Both commands that take --hash are tried, as each has to accept or refuse it in the same
    // way.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"packets", file, "--hash", "--csv"},
                                                 std::vector<std::string>{"seek", file, "0", "--hash", "--csv"}}) {
        const rmcli::RunResult r = rmcli::RunTool(args);
        if (kHaveSha1) {
            EXPECT_EQ(r.status, 0) << r.err;
            // The comma before and the newline after pin the digest to the last field of a CSV
            // row.
            EXPECT_NE(r.out.find(",b9d365105962a7388da80f7396d528dc3ca2a261\n"), std::string::npos) << args[0];
        } else {
            EXPECT_EQ(r.status, 2);
            // A refusal names the command and the option on the error stream, exits with 2 and
            // prints no rows, so a script cannot mistake it for a result.
            EXPECT_EQ(r.err, "rmdemux " + args[0] + ": --hash: " + kNoSha1Reason + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(TimeSyntax, SecondsAndClockTimes) {
    // Results are 100 ns ticks: "1:02.25" is 62.25 seconds, or 622500000. Digits are required on
    // both sides of a point, and signs, spaces and exponents are refused. With colons, minutes and
    // seconds must stay below 60, even when minutes lead, while hours may reach 100. Ten digits
    // are accepted and eleven are not.
    const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
        {"0", 0},
        {"2", 20000000},
        {"2.5", 25000000},
        {"0.0000001", 1},
        {"0.00000019", 1},  // past 100 ns is dropped
        {"1:02", 620000000},
        {"01:02.25", 622500000},
        {"1:00:00", int64_t{36000000000}},
        {"100:59:59.9", (int64_t{100} * 3600 + 59 * 60 + 59) * 10000000 + 9000000},
        {"9999999999", int64_t{9999999999} * 10000000},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1.", std::nullopt},
        {".5", std::nullopt},
        {"1e3", std::nullopt},
        {"12345678901", std::nullopt},
        {"1:60", std::nullopt},
        {"60:00", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"1::2", std::nullopt},
        {"1:02:", std::nullopt},
        {" 1", std::nullopt},
    };
    // The quotes in the message make an empty or space-led input visible when a case fails.
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseTime(text), expected) << "'" << text << "'";
}

TEST(Names, Utf16AndFourCCText) {
    // The NUL ends the name, so the 'x' behind it must not show up even though the capacity covers
    // it.
    const uint16_t plain[] = {'R', 'V', '4', '0', ' ', 'V', 'i', 'd', 'e', 'o', 0, 'x'};
    EXPECT_EQ(Utf16ToUtf8(plain, std::size(plain)), "RV40 Video");
    // Two-byte, three-byte, a surrogate pair, an unpaired surrogate; no NUL within capacity.
    const uint16_t mixed[] = {0xE9, 0x20AC, 0xD83C, 0xDFB5, 0xDC00, 'z'};
    // The pair 0xD83C 0xDFB5 joins into U+1F3B5 and takes four bytes. The lone 0xDC00 becomes the
    // replacement character, EF BF BD, and decoding carries on with the 'z'.
    EXPECT_EQ(Utf16ToUtf8(mixed, std::size(mixed)), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\xEF\xBF\xBDz");
    // A high surrogate in the last slot does not read past the field.
    const uint16_t cut[] = {'a', 0xD83C};
    EXPECT_EQ(Utf16ToUtf8(cut, std::size(cut)), "a\xEF\xBF\xBD");

    // The lowest byte is the first character: 0x41, 0x43, 0x33, 0x20 read "AC3" and a space. The
    // label form drops that trailing space.
    EXPECT_EQ(FourCCText(0x20334341), "AC3 ");
    EXPECT_EQ(FourCCLabel(0x20334341), "AC3");
    // Bytes that cannot be printed appear as decimal numbers in brackets, here 1 and 0 after "R0".
    EXPECT_EQ(FourCCText(0x00013052), "R0[1][0]");
}

TEST(CharacterSets, Windows1252BecomesUtf8) {
    // The literals are split after \xA9 because a hex escape takes in every hex digit that
    // follows, and "2000" would become part of it. The expected texts rely on narrow literals
    // being encoded as UTF-8.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xA9"
         "2000 RealNetworks",
         "\u00A9"
         "2000 RealNetworks"},
        {"Caf\xE9 \x93q\x94 \x80 \x9F", "Caf\u00E9 \u201Cq\u201D \u20AC \u0178"},
        {"\x81\x8D\x8F\x90\x9D", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // undefined in the code page
        {"plain", "plain"},
    };
    for (const auto& [bytes, utf8] : cases) EXPECT_EQ(Windows1252ToUtf8(bytes), utf8) << bytes;
}

TEST(CharacterSets, IllFormedUtf8IsReplaced) {
    // In these cases each byte of a bad sequence gets its own replacement character: two bytes
    // give two, four give four. Valid text passes through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ok \u00E9 \U0001F600", "ok \u00E9 \U0001F600"},
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},  // overlong
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xE2\x82", "\uFFFD\uFFFD"},  // cut short
    };
    for (const auto& [bytes, utf8] : cases) EXPECT_EQ(ValidUtf8(bytes), utf8) << bytes;
}

TEST(TerminalText, ControlsAndBrokenBytesAreEscaped) {
    // Only the escape byte is replaced in the first case; the "[2J" after it is harmless text once
    // that byte is gone. C1 controls are shown by code point, so U+0085 gives 133 and not its two
    // UTF-8 bytes, while a byte that is not valid UTF-8 is shown by its own value. Printable
    // characters outside ASCII stay as they are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\x1B[2J", "[27][2J"},
        {"a\tb\nc\x7F", "a[9]b[10]c[127]"},
        {"\u0085 \u009B", "[133] [155]"},  // C1 controls, written as UTF-8
        {"\xFF", "[255]"},
        {"\u00A9 RealNetworks \u201C", "\u00A9 RealNetworks \u201C"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(TerminalText(text), shown) << text;
}

}  // namespace
}  // namespace rmdemux
