// rmvb_bench_robustness [--dir DIR | --keep-in DIR] [--sizes-mb 1,10,100] [--plugin PATH]: every
// hostile, crafted and damaged file read to the end through the plug-in, one table row per file
// (--keep-in leaves the files in DIR): its time over a memory map and over pread without
// read-ahead, the bytes the plug-in asked the host for (and how many times the file that is),
// its peak resident set and heap in a fresh process, and the units it handed out. A kind of
// file is one row-producing function in kKinds.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/host_io.h"
#include "bench/plugin_runs.h"
#include "host/media_info.h"
#include "tests/robustness/fixtures.h"
#include "tests/support/rm_writer.h"

namespace {

namespace fs = std::filesystem;
using rmtest::Bytes;

struct NamedFile {
    std::string name;
    Bytes bytes;
};

struct Options {
    fs::path dir;
    bool keep = false;  // the files stay in `dir` for other tools to measure
    std::vector<uint64_t> sizes_mb = {1, 10, 100};
    std::string plugin;
};

// ---- Kinds of file: each gives its rows' files ----------------------------------------------

std::vector<NamedFile> Hostile(const Options&) {
    constexpr size_t kSize = 1000000;
    return {{"last-slices-of-64mib-frames", rmrobust::LastSlicesOfHugeFrames(kSize)},
            {"zero-tail", rmrobust::ZeroTail(kSize)},
            {"many-stream-headers", rmrobust::ManyStreamHeaders(kSize)}};
}

std::vector<NamedFile> Damaged(const Options&) {
    std::vector<NamedFile> out;
    for (auto& [name, bytes] : rmrobust::DamagedFixtures()) out.push_back({name, std::move(bytes)});
    return out;
}

std::vector<NamedFile> Regressions(const Options&) {
    std::vector<NamedFile> out;
    const fs::path dir = fs::path(RMVB_REPO_ROOT) / "fuzz/regressions/host_path";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        out.push_back({"regression/" + entry.path().filename().string(),
                       Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    std::sort(out.begin(), out.end(), [](const NamedFile& a, const NamedFile& b) { return a.name < b.name; });
    return out;
}

// One data chunk read to the end, of `repeat` repeated to about `bytes`, two cook streams.
Bytes RepeatedPackets(const Bytes& repeat, uint64_t bytes) {
    rmtest::RmWriter w;
    w.Rmf().Prop({.num_streams = 2});
    for (const uint16_t stream : {0, 1}) {
        w.Mdpr({.stream = stream,
                .mime = "audio/x-pn-realaudio",
                .type_specific = rmtest::RealAudioV5({.fourcc = "cook"})});
    }
    Bytes packets;
    packets.reserve(bytes + repeat.size());
    while (packets.size() < bytes) packets.insert(packets.end(), repeat.begin(), repeat.end());
    w.Data({}, {.num_packets = 0}, {.size = static_cast<uint32_t>(18 + packets.size())}).Append(packets);
    return w.Buffer();
}

Bytes Header12(uint16_t length, uint16_t stream) {
    return rmtest::Cat({rmtest::Be16(0), rmtest::Be16(length), rmtest::Be16(stream), rmtest::Be32(0), {0, 0}});
}

// A 12-byte packet, then one of 65,535 bytes whose length leads to a header of version
// 0x0C00 and length 0 (bytes of the cycles behind it): each big packet is dropped.
std::vector<NamedFile> Cycle24(const Options& options) {
    std::vector<NamedFile> out;
    const Bytes cycle = rmtest::Cat({Header12(12, 0), Header12(65535, 1)});
    for (const uint64_t mb : options.sizes_mb) {
        out.push_back({"cycle24-" + std::to_string(mb) + "mb", RepeatedPackets(cycle, mb << 20)});
    }
    return out;
}

// The intact file of the same size and layout: 12-byte packets only.
std::vector<NamedFile> Intact12(const Options& options) {
    std::vector<NamedFile> out;
    for (const uint64_t mb : options.sizes_mb) {
        out.push_back({"intact12-" + std::to_string(mb) + "mb", RepeatedPackets(Header12(12, 0), mb << 20)});
    }
    return out;
}

struct Kind {
    const char* name;
    std::function<std::vector<NamedFile>(const Options&)> files;
};

const Kind kKinds[] = {
    {"hostile", Hostile}, {"damaged", Damaged},   {"regression", Regressions},
    {"cycle24", Cycle24}, {"intact12", Intact12},
};

// ---- Measuring one file ------------------------------------------------------------------

struct Row {
    std::string kind;
    std::string name;
    uint64_t size = 0;
    double map_seconds = 0;
    double pread_seconds = 0;
    uint64_t requested = 0;
    int64_t rss_kib = -1;
    int64_t heap_bytes = -1;
    uint64_t units = 0;
};

// rss_kib and heap_bytes from rmvb_bench_memory in a fresh process.
void MeasureMemory(const Options& options, const fs::path& file, Row& row) {
    const std::string command =
        std::string(RMVB_BENCH_MEMORY_PATH) + " plugin '" + options.plugin + "' '" + file.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return;
    char line[256] = {};
    std::string text;
    while (std::fgets(line, sizeof line, pipe) != nullptr) text += line;
    pclose(pipe);
    std::istringstream fields(text);
    std::string field;
    while (fields >> field) {
        if (field.rfind("rss_kib=", 0) == 0) row.rss_kib = std::strtoll(field.c_str() + 8, nullptr, 10);
        if (field.rfind("heap_bytes=", 0) == 0) row.heap_bytes = std::strtoll(field.c_str() + 11, nullptr, 10);
    }
}

Row Measure(const bench::Plugin& plugin, const Options& options, const std::string& kind, const NamedFile& file) {
    Row row{kind, file.name, file.bytes.size()};
    {
        bench::MapHost host(file.bytes);
        const auto start = std::chrono::steady_clock::now();
        row.units = plugin.FullDemux(host.io()).units;
        row.map_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        row.requested = host.requested();
    }
    std::string leaf = kind + "-" + file.name;
    std::replace(leaf.begin(), leaf.end(), '/', '_');
    const fs::path path = options.dir / leaf;
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    }
    bench::PreadHost pread;
    std::string error;
    if (pread.Open(path.string(), &error)) {
        const auto start = std::chrono::steady_clock::now();
        static_cast<void>(plugin.FullDemux(pread.io()));
        row.pread_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    MeasureMemory(options, path, row);
    if (!options.keep) fs::remove(path);
    return row;
}

void PrintRow(const Row& r) {
    std::printf("%-10s %-44s %11llu %9.3f %9.3f %13llu %7.2f %9lld %11lld %9llu\n", r.kind.c_str(), r.name.c_str(),
                static_cast<unsigned long long>(r.size), r.map_seconds, r.pread_seconds,
                static_cast<unsigned long long>(r.requested),
                r.size > 0 ? static_cast<double>(r.requested) / static_cast<double>(r.size) : 0.0,
                static_cast<long long>(r.rss_kib), static_cast<long long>(r.heap_bytes),
                static_cast<unsigned long long>(r.units));
    std::fflush(stdout);
}

std::vector<uint64_t> ParseSizes(const std::string& text) {
    std::vector<uint64_t> out;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::strtoull(item.c_str(), nullptr, 10));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.plugin = bench::Plugin::BuiltPath();
    options.dir = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--dir") {
            options.dir = argv[i + 1];
        } else if (flag == "--keep-in") {
            options.dir = argv[i + 1];
            options.keep = true;
        } else if (flag == "--sizes-mb") {
            options.sizes_mb = ParseSizes(argv[i + 1]);
        } else if (flag == "--plugin") {
            options.plugin = argv[i + 1];
        } else {
            std::cerr
                << "usage: rmvb_bench_robustness [--dir DIR | --keep-in DIR] [--sizes-mb 1,10,100] [--plugin PATH]\n";
            return 2;
        }
    }
    std::string error;
    const auto plugin = bench::Plugin::Load(options.plugin, &error);
    if (!plugin) {
        std::cerr << error << "\n";
        return 1;
    }
    // As rmdemux does: thousands of stream headers need the host library's geometric growth.
    MFISetMoveOnEveryChange(0);
    std::error_code ec;
    fs::create_directories(options.dir, ec);
    std::printf("%-10s %-44s %11s %9s %9s %13s %7s %9s %11s %9s\n", "kind", "file", "bytes", "map s", "pread s",
                "requested", "x size", "rss KiB", "heap bytes", "units");
    std::vector<Row> rows;
    for (const Kind& kind : kKinds) {
        for (const NamedFile& file : kind.files(options)) {
            rows.push_back(Measure(*plugin, options, kind.name, file));
            PrintRow(rows.back());
        }
    }
    // The repeated damage against the intact file of its size and layout.
    for (const uint64_t mb : options.sizes_mb) {
        const std::string size = std::to_string(mb) + "mb";
        const Row* damaged = nullptr;
        const Row* intact = nullptr;
        for (const Row& r : rows) {
            if (r.name == "cycle24-" + size) damaged = &r;
            if (r.name == "intact12-" + size) intact = &r;
        }
        if (damaged == nullptr || intact == nullptr || intact->map_seconds <= 0 || intact->pread_seconds <= 0) continue;
        std::printf("cycle24 against intact12 at %s: time x%.2f (map), x%.2f (pread); peak RSS %lld against %lld KiB\n",
                    size.c_str(), damaged->map_seconds / intact->map_seconds,
                    damaged->pread_seconds / intact->pread_seconds, static_cast<long long>(damaged->rss_kib),
                    static_cast<long long>(intact->rss_kib));
    }
    return 0;
}
