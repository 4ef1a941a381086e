// Damaged copies of real files, FFmpeg as a black box: on every copy the plug-in delivers
// at least as many of the file's intact units as ffprobe reports of its own. A unit counts
// as intact when the clean file gives the same one (stream, time and bytes for the plug-in;
// ffprobe's stream, time and data hash for ffprobe), so that neither side gains by units
// made of damaged bytes. Damage: every byte of the header of the middle packet of each
// file, the last packet's version, a zeroed 4 KiB block and fixed-seed random bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/file_io.h"
#include "tests/conformance/media.h"
#include "tests/support/plugin_session.h"
#include "tests/support/rm_writer.h"

namespace conformance {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The packet offsets of the first data chunk, as its lengths lead from one to the next.
std::vector<size_t> PacketOffsets(const Bytes& file) {
    const auto be32 = [&](size_t at) {
        return (uint32_t{file[at]} << 24) | (uint32_t{file[at + 1]} << 16) | (uint32_t{file[at + 2]} << 8) |
               file[at + 3];
    };
    size_t pos = 0;
    while (pos + 18 <= file.size() && be32(pos) != 0x44415441u) {
        const uint32_t size = be32(pos + 4);
        if (size < 10) return {};
        pos += size;
    }
    std::vector<size_t> out;
    for (pos += 18; pos + 12 <= file.size() && file[pos] == 0 && file[pos + 1] <= 1;) {
        const size_t length = (size_t{file[pos + 2]} << 8) | file[pos + 3];
        if (length < 12) break;
        out.push_back(pos);
        pos += length;
    }
    return out;
}

Bytes ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts of a multiset of keys taken from a clean run.
using Keys = std::map<std::string, size_t>;

size_t Intact(Keys clean, const std::vector<std::string>& got) {
    size_t n = 0;
    for (const std::string& key : got) {
        auto found = clean.find(key);
        if (found == clean.end() || found->second == 0) continue;
        --found->second;
        ++n;
    }
    return n;
}

std::vector<std::string> OurUnits(const Bytes& file) {
    rmhost::MemorySource source(file);
    rmtest::PluginSession session(source);
    std::vector<std::string> keys;
    for (const rmtest::Unit& u : session.ReadAll()) {
        uint64_t h = 0xCBF29CE484222325u;
        for (const uint8_t b : u.bytes) h = (h ^ b) * 0x100000001B3u;
        keys.push_back(std::to_string(u.stream_number) + "," + std::to_string(u.time1) + "," + std::to_string(h));
    }
    return keys;
}

std::vector<std::string> FfprobeUnits(const fs::path& path) {
    std::string out;
    RunProgram({"ffprobe", "-v", "quiet", "-show_entries", "packet=stream_index,pts,data_hash", "-show_data_hash",
                "MD5", "-of", "csv=p=0", path.string()},
               {}, &out);
    std::vector<std::string> keys;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        if (end > start) keys.push_back(out.substr(start, end - start));
    }
    return keys;
}

Keys Multiset(const std::vector<std::string>& keys) {
    Keys m;
    for (const std::string& k : keys) ++m[k];
    return m;
}

struct Variant {
    std::string kind;
    Bytes bytes;
};

std::vector<Variant> Damaged(const Bytes& clean) {
    std::vector<Variant> out;
    const std::vector<size_t> packets = PacketOffsets(clean);
    if (packets.size() < 6) return out;
    {
        const size_t p = packets[packets.size() / 2];
        static const char* const kFields[] = {"version",   "version",   "length",    "length",    "stream", "stream",
                                              "timestamp", "timestamp", "timestamp", "timestamp", "group",  "flags"};
        for (size_t byte = 0; byte < 12; ++byte) {
            Bytes b = clean;
            b[p + byte] ^= 0xFF;
            out.push_back({std::string(kFields[byte]) + " byte " + std::to_string(byte), std::move(b)});
        }
    }
    {
        Bytes b = clean;
        b[packets.back()] ^= 0xFF;
        out.push_back({"last packet's version", std::move(b)});
    }
    {
        Bytes b = clean;
        const size_t at = (packets[packets.size() / 2] / 4096 + 1) * 4096;
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(at),
                  b.begin() + static_cast<std::ptrdiff_t>(std::min(at + 4096, b.size())), uint8_t{0});
        out.push_back({"zeroed 4 KiB", std::move(b)});
    }
    std::mt19937 random(20261225);
    const size_t from = packets.front();
    const size_t span = PacketOffsets(clean).back() - from;
    for (int v = 0; v < 2; ++v) {
        Bytes b = clean;
        for (int i = 0; i < 16; ++i) b[from + random() % span] = static_cast<uint8_t>(random());
        out.push_back({"random bytes " + std::to_string(v), std::move(b)});
    }
    return out;
}

TEST(DamagedCopies, PlugInDeliversAtLeastWhatFfprobeDoes) {
    if (!HaveFfmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
    const fs::path dir = fs::path(RMVB_CONFORMANCE_MEDIA_DIR) / "damaged";
    fs::create_directories(dir);
    int files = 0;
    for (const MediaCase& media : MatrixCases()) {
        if (media.name != "sample_rv20_ac3_176x144" && media.name != "shared_rv10_ac3_352x288" &&
            media.name != "rv20_320x240_300k_g12_ntsc_ac3stereo48k" &&
            media.name != "pipe_rv20_176x144_200k_ac3stereo44k") {
            continue;
        }
        std::string error;
        const std::string path = PrepareMedia(media, &error);
        if (path.empty()) {
            ADD_FAILURE() << media.name << ": " << error;
            continue;
        }
        ++files;
        const Bytes clean = ReadWhole(path);
        const Keys ours_clean = Multiset(OurUnits(clean));
        const Keys theirs_clean = Multiset(FfprobeUnits(path));
        for (const Variant& v : Damaged(clean)) {
            SCOPED_TRACE(media.name + ": " + v.kind);
            // Per process: the whole matrix runs in one process beside the single tests.
            const fs::path copy = dir / (media.name + "." + std::to_string(getpid()) + ".rm");
            rmtest::WriteFile(copy, v.bytes);
            const size_t ours = Intact(ours_clean, OurUnits(v.bytes));
            const size_t theirs = Intact(theirs_clean, FfprobeUnits(copy));
            fs::remove(copy);
            EXPECT_GE(ours, theirs);
            std::printf("damaged %-40s %-18s ours %4zu ffprobe %4zu\n", media.name.c_str(), v.kind.c_str(), ours,
                        theirs);
        }
    }
    EXPECT_GE(files, 3);
}

}  // namespace
}  // namespace conformance
