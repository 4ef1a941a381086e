// How much of its input each command reads, counted with strace over every read and
// pread of the file (the plug-in's reads through HostIo and the tool's own), as a
// multiple of the file's size. The figures are deterministic, so they are bounds here.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/fixtures.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/rm_writer.h"

namespace rmcli {
namespace {

namespace fs = std::filesystem;

// Bytes the command read from `file`, or -1 when strace could not run it.
int64_t BytesRead(const std::vector<std::string>& args, const fs::path& file, const fs::path& trace) {
    // LeakSanitizer cannot run under ptrace; the other tests look for leaks.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = "ASAN_OPTIONS=";
    if (asan != nullptr && *asan != '\0') options.append(asan).append(":");
    options.append("detect_leaks=0");
    std::vector<std::string> strace = {"-f",    "-y", "-s",           "0",       "-e", "trace=read,pread64", "-E",
                                       options, "-o", trace.string(), ToolPath()};
    strace.insert(strace.end(), args.begin(), args.end());
    const RunResult r = RunProgram("strace", strace);
    if (r.status != 0) {
        ADD_FAILURE() << "strace rmdemux failed: " << r.err;
        return -1;
    }
    // Lines such as: 1234 pread64(3</dir/file.rm>, ""..., 262144, 0) = 262144
    std::string marker = "<";
    marker.append(fs::canonical(file).string()).append(">");
    std::ifstream in(trace);
    int64_t total = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(marker) == std::string::npos) continue;
        const size_t equals = line.rfind(" = ");
        if (equals == std::string::npos) continue;
        const int64_t placed = std::stoll(line.substr(equals + 3));
        if (placed > 0) total += placed;
    }
    return total;
}

// About 20 MB of 1000-byte packets of one stored audio stream, 20 ms apart.
rmtest::Bytes LargeFile(bool with_index) {
    std::vector<rmtest::Packet> packets;
    for (uint32_t i = 0; i < 20000; ++i) {
        packets.push_back({.stream = 0, .time_ms = 20 * i, .flags = rmtest::kKeyframe, .payload = rmtest::Seq(1000)});
    }
    rmtest::RmWriter w;
    w.Rmf({.header_count = 4})
        .Prop({.max_packet_size = 1012, .num_packets = 20000, .duration = 400000, .num_streams = 1})
        .Mdpr({.stream = 0,
               .max_packet_size = 1012,
               .duration = 400000,
               .name = "audio",
               .mime = "audio/x-pn-realaudio",
               .type_specific = rmtest::RealAudioV4({.fourcc = "cook",
                                                     .sample_rate = 44100,
                                                     .channels = 2,
                                                     .frame_size = 1000,
                                                     .coded_frame_size = 1000})})
        .Data(packets);
    if (with_index) {
        // One entry a second, as writers index.
        std::vector<rmtest::IndexRecord> records;
        const auto all = w.KeyframeRecords(0);
        for (size_t i = 0; i < all.size(); i += 50) records.push_back(all[i]);
        w.Indx({.stream = 0, .records = records});
    }
    return w.Buffer();
}

TEST(ReadCost, EachCommandReadsTheFileAboutOnce) {
    if (RunProgram("strace", {"-V"}).status != 0) GTEST_SKIP() << "no strace";
    TempDir dir;
    const struct {
        const char* name;
        bool with_index;
        double info;  // bound for info
        double reading;  // bound for the commands that read units
    } files[] = {
        // Without an index the plug-in scans the packets when it probes and when it opens.
        {"plain.rm", false, 2.05, 3.1},
        {"indexed.rm", true, 0.05, 1.1},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const fs::path file = dir / f.name;
        rmtest::WriteFile(file, LargeFile(f.with_index));
        const auto size = static_cast<double>(fs::file_size(file));
        const fs::path trace = dir / "trace";
        const std::string out = (dir / "out.raw").string();
        const struct {
            std::vector<std::string> args;
            double bound;
        } commands[] = {
            {{"info", file.string()}, f.info},
            {{"info", file.string(), "--json"}, f.info},
            {{"packets", file.string()}, f.reading},
            {{"check", file.string()}, f.reading},
            {{"extract", file.string(), "--stream", "0", "-o", out}, f.reading},
        };
        for (const auto& c : commands) {
            SCOPED_TRACE(c.args.front());
            const int64_t bytes = BytesRead(c.args, file, trace);
            ASSERT_GT(bytes, 0);
            EXPECT_LE(static_cast<double>(bytes) / size, c.bound) << bytes << " of " << size << " bytes";
        }
    }
}

}  // namespace
}  // namespace rmcli
