// `sheet`: each tile is the picture FFmpeg decodes for the same keyframe, the keyframes are
// spread over the duration and each shown once, a damaged keyframe gets a marked tile, a
// file without video gets no sheet, several files one sheet each.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/tool_runner.h"

namespace rmcli {
namespace {

namespace fs = std::filesystem;

fs::path Shared(const std::string& name) { return RepoPath("../shared/samples/" + name); }

struct ListedTile {
    std::string seconds;  // as listed: "2.000000"
    bool decoded = false;
};

// The "tile N: CLOCK (SECONDS s) WxH | not decodable: ..." lines of the listing.
std::vector<ListedTile> Tiles(const std::string& out) {
    std::vector<ListedTile> tiles;
    std::istringstream lines(out);
    for (std::string text; std::getline(lines, text);) {
        const std::size_t open = text.find(" (");
        const std::size_t close = text.find(" s) ");
        if (text.rfind("tile ", 0) != 0 || open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        tiles.push_back({text.substr(open + 2, close - open - 2), text.compare(close + 4, 13, "not decodable") != 0});
    }
    return tiles;
}

std::vector<std::string> Times(const std::vector<ListedTile>& tiles) {
    std::vector<std::string> times;
    for (const ListedTile& t : tiles) times.push_back(t.seconds);
    return times;
}

// Width and height from a PNG's header chunk; 0x0 for anything else.
std::pair<uint32_t, uint32_t> PngSize(const fs::path& path) {
    const std::vector<uint8_t> b = ReadBytes(path);
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() < 24 || !std::equal(signature, signature + 8, b.begin())) return {0, 0};
    auto be32 = [&b](std::size_t at) {
        return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
    };
    return {be32(16), be32(20)};
}

std::string TileName(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "tile-%02zu.yuv", index + 1);
    return name;
}

TEST(Sheet, TilesAreTheFramesFfmpegDecodes) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "needs ffmpeg";
    const std::vector<fs::path> sources = {RepoPath("samples/rv20-ac3-176x144.rm"), Shared("rv10-ac3-352x288.rm"),
                                           Shared("rv10-dnet-176x144-1997.rm"), Shared("rv30-sipr-640x424-declared.rm"),
                                           Shared("rv40-cook-240x180-producer11.rv")};
    for (const fs::path& source : sources) {
        SCOPED_TRACE(source.filename().string());
        if (!fs::exists(source)) continue;
        TempDir dir;
        const fs::path png = dir / "sheet.png";
        const RunResult r = RunTool({"sheet", source.string(), "-o", png.string(), "--count", "6", "--width", "400",
                                     "--frames", (dir / "frames").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(PngSize(png).first, 400u);
        const std::vector<ListedTile> tiles = Tiles(r.out);
        ASSERT_FALSE(tiles.empty()) << r.out;
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            SCOPED_TRACE(tiles[i].seconds);
            ASSERT_TRUE(tiles[i].decoded);
            const fs::path reference = dir / "ffmpeg.yuv";
            const RunResult ff = RunProgram(
                "ffmpeg", {"-nostdin", "-v", "error", "-ss", tiles[i].seconds, "-i", source.string(), "-frames:v", "1",
                           "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y", reference.string()});
            ASSERT_EQ(ff.status, 0) << ff.err;
            const std::vector<uint8_t> ours = ReadBytes(dir / "frames" / TileName(i));
            ASSERT_FALSE(ours.empty());
            EXPECT_TRUE(ours == ReadBytes(reference)) << "the picture differs from FFmpeg's";
        }
    }
}

// The keyframes of this file lie every 0.4 s from 0 to 5.2 s; it lasts 5.568 s.
TEST(Sheet, KeyframesSpreadOverTheDurationEachOnce) {
    const fs::path source = Shared("rv10-ac3-352x288.rm");
    if (!fs::exists(source)) GTEST_SKIP() << source << " is not there";
    const std::vector<std::string> all = {"0.000000", "0.400000", "0.800000", "1.200000", "1.600000",
                                          "2.000000", "2.400000", "2.800000", "3.200000", "3.600000",
                                          "4.000000", "4.400000", "4.800000", "5.200000"};
    struct Case {
        const char* count;
        std::vector<std::string> times;
    };
    const Case cases[] = {
        {"1", {"0.000000"}},
        // The keyframes at or before 0, 1.856, 3.712 and 5.568 s: the first and the last.
        {"4", {"0.000000", "1.600000", "3.600000", "5.200000"}},
        {"2", {"0.000000", "5.200000"}},
        {"14", all},
        // More tiles asked than there are keyframes: each keyframe once.
        {"16", all},
        {"100", all},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const RunResult r = RunTool({"sheet", source.string(), "-o", (dir / "s.png").string(), "--count", c.count});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Times(Tiles(r.out)), c.times);
    }
}

// The payload of every packet of stream 0 at `time_ms` filled with 0xFF past its slice
// table, the packet headers left whole.
std::vector<uint8_t> DamageKeyframe(std::vector<uint8_t> file, uint32_t time_ms) {
    auto be = [&file](std::size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | file.at(at + static_cast<std::size_t>(i));
        return v;
    };
    std::size_t chunk = be(4, 4);  // behind the .RMF header
    while (chunk + 8 <= file.size() && be(chunk, 4) != 0x44415441) chunk += be(chunk + 4, 4);  // "DATA"
    const std::size_t end = std::min<std::size_t>(file.size(), chunk + be(chunk + 4, 4));
    bool damaged = false;
    for (std::size_t p = chunk + 18; p + 12 <= end;) {
        const uint32_t length = be(p + 2, 2);
        if (length < 12) break;
        if (be(p + 4, 2) == 0 && be(p + 6, 4) == time_ms && length > 40) {
            for (std::size_t i = p + 20; i < p + length && i < file.size(); ++i) file[i] = 0xFF;
            damaged = true;
        }
        p += length;
    }
    EXPECT_TRUE(damaged);
    return file;
}

TEST(Sheet, DamagedKeyframeGetsAMarkedTile) {
    const fs::path sample = Shared("rv10-ac3-352x288.rm");
    if (!fs::exists(sample)) GTEST_SKIP() << sample << " is not there";
    TempDir dir;
    const fs::path source = dir / "damaged.rm";
    const std::vector<uint8_t> bytes = DamageKeyframe(ReadBytes(sample), 2000);
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const fs::path png = dir / "damaged.png";
    const RunResult r = RunTool({"sheet", source.string(), "-o", png.string(), "--count", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(PngSize(png).first, 0u);
    const std::vector<ListedTile> tiles = Tiles(r.out);
    ASSERT_EQ(tiles.size(), 8u) << r.out;
    for (const ListedTile& t : tiles) EXPECT_EQ(t.decoded, t.seconds != "2.000000") << t.seconds;
    EXPECT_NE(r.err.find("the keyframe at 2.000000 s could not be decoded"), std::string::npos) << r.err;
}

TEST(Sheet, FileWithoutVideoGetsNoSheet) {
    const fs::path source = Shared("ac3-only.rm");
    if (!fs::exists(source)) GTEST_SKIP() << source << " is not there";
    TempDir dir;
    const RunResult r = RunTool({"sheet", source.string(), "-o", (dir / "a.png").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no video stream, so no sheet is written"), std::string::npos) << r.err;
    EXPECT_TRUE(dir.Entries().empty());
}

// A directory: one sheet per RealMedia file in --out-dir; the file without video is named
// and the others are drawn all the same; -o is refused for several.
TEST(Sheet, SeveralFilesOneSheetEach) {
    const fs::path audio = Shared("ac3-only.rm");
    if (!fs::exists(audio)) GTEST_SKIP() << audio << " is not there";
    TempDir in;
    fs::copy_file(RepoPath("samples/rv20-ac3-176x144.rm"), in / "a.rm");
    fs::copy_file(audio, in / "b.rm");
    fs::copy_file(RepoPath("samples/rv20-ac3-176x144.rm"), in / "c.rmvb");
    std::ofstream(in / "notes.txt") << "not media\n";
    TempDir out;
    const RunResult r = RunTool({"sheet", in.path().string(), "--out-dir", out.path().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(out.Entries(), (std::vector<std::string>{"a.png", "c.png"}));
    EXPECT_NE(r.err.find("b.rm: no video stream"), std::string::npos) << r.err;

    const RunResult two = RunTool({"sheet", (in / "a.rm").string(), (in / "c.rmvb").string(), "-o", "x.png"});
    EXPECT_EQ(two.status, 2);
    EXPECT_NE(two.err.find("-o takes one file"), std::string::npos) << two.err;
}

}  // namespace
}  // namespace rmcli
