// rmvb_bench [--rounds N] [--seeks N] [--plugin LABEL=PATH]... [--remux RMDEMUX] [--profile WHAT] FILE...
//
// For each file (put in the page cache first), the median of N interleaved rounds of:
//   a) full demux through the plug-in (probe, create, ReadPacket until 0), over a memory
//      map, over pread (one pread per host read) and over pread with a host-side buffer;
//   b) FFmpeg: avformat_open_input, av_read_frame until the end;
//   c) the limit: the file's bytes copied once from a fresh mapping into a 1 MiB buffer;
//   d) open + describe (create and destroy a demuxer), which scans a file without index;
//   e) random seeks on the video stream, each followed by one unit, against
//      av_seek_frame + av_read_frame;
//   f) peak memory of one full demux, each in a fresh process (rmvb_bench_memory);
//   g) with --remux: `RMDEMUX remux FILE -o OUT.mkv` against `mkvmerge -o OUT.mkv FILE`,
//      wall time and peak RSS of each program.
//   i) the host's share of a): the host calls of one full demux, recorded once, made again
//      through the same memory-map HostIo into the same destinations (the host's packet
//      buffer at the same offsets, a scratch buffer for the plug-in's own storage); the
//      plug-in's own share is a) minus that, over a).
//   h) the command lines: `rmdemux packets` (with and without --hash) against
//      `ffprobe -show_packets` (with -show_data_hash SHA160), `rmdemux extract` of the
//      audio stream against `ffmpeg -map 0:A -c copy -f ac3`, with their peak RSS.
// Prints one table of the figures and their ratios. Every --plugin adds a plug-in to
// measure side by side (default: the one built with the benchmark). --profile runs only
// one kind of work N times, for perf or callgrind: demux-map, demux-pread, open-map, seek.
// --rmdemux PATH picks the command-line tool (default: the one built here); --no-cli
// leaves the h) rows out.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ffmpeg_runs.h"
#include "bench/host_io.h"
#include "bench/plugin_runs.h"
#include "bench/remux_runs.h"
#include "bench/rm_scan.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the memory
// tool inherits the benchmark's environment.
extern "C" char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kCopyBuffer = 1 << 20;  // the plug-in's default packet buffer size
constexpr uint32_t kPreadBlock = 256 << 10;  // the buffered pread host's block
constexpr double kMB = 1e6;

// Reads a steady clock, so a change of the system time during a run can't distort or reverse an
// interval.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Takes its argument by value because sorting reorders it, and the callers keep their rounds in
// order. {3, 1, 2} gives 2 and {4, 1, 2, 3} gives 2.5. An empty list gives 0, so a caller that
// divides by the result has to test for emptiness first, as rate() and ratio() do.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Peak growth figures of one process. -1 means not measured, which keeps a missing figure distinct
// from a real growth of 0.
struct Memory {
    int64_t rss_kib = -1;
    int64_t heap_bytes = -1;
};

// Its position in the list of plug-ins is also the index of its figures in FileCase::ours, so the
// list must not be reordered once files have been set up.
struct PluginUnderTest {
    std::string label;
    std::string path;
    std::unique_ptr<bench::Plugin> plugin;
};

// One plug-in's figures for one file.
struct PluginFigures {
    // One time in seconds per round, kept raw so that medians are taken when the table is built.
    std::vector<double> demux_map, demux_pread, demux_buffered, open_map, open_pread, seek, replay;
    std::unique_ptr<bench::CallLog> calls;  // of one full demux over a memory map
    // Overwritten in every round, so the table shows the counts of the last one.
    bench::DemuxTally units, seek_units;
    Memory memory;
};

// Setup fills the description, layout and seek targets once; the rounds then append times. The
// record holds unique pointers through its plug-in figures, so it can be moved but not copied.
struct FileCase {
    std::string path;
    std::string label;
    uint64_t size = 0;
    bench::FileLayout layout;
    bench::Description description;
    // Shared by the plug-ins, FFmpeg and all rounds, so that seek times compare the same work.
    std::vector<uint32_t> targets;  // seek targets, ms

    std::vector<PluginFigures> ours;  // one per plug-in under test
    std::vector<double> ffmpeg, copy, seek_ffmpeg;
    // h) command lines
    int32_t audio_stream = -1;
    std::vector<double> cli_packets, cli_hashed, cli_extract, ffprobe, ffprobe_hashed, ffmpeg_extract;
    // -1 stands for no successful run. TimeCommand takes a maximum, so the first real figure
    // replaces it.
    int64_t rss_packets = -1, rss_hashed = -1, rss_extract = -1, rss_ffprobe_hashed = -1;
    // Set by any failing command and not cleared by a later success; the report after the rounds
    // warns about it.
    bool cli_failed = false;
    bench::DemuxTally ffmpeg_units, ffmpeg_seek_units;
    Memory memory_ffmpeg;
    std::vector<double> remux, mkvmerge;
    int64_t remux_rss_kib = -1, mkvmerge_rss_kib = -1;  // the largest of the rounds
};

// Writes to a volatile object must really happen, so storing a result here keeps the compiler from
// dropping the work that produced it.
volatile uint8_t g_sink = 0;

// The clock starts before the file is mapped, so mapping and page faults count, as they do for a
// demux over a map. The destination belongs to the caller and is reused, which keeps its
// allocation out of the time. The result is computed before the mapping is destroyed, so unmapping
// isn't counted.
double TimeCopy(const std::string& path, std::vector<uint8_t>& buffer) {
    const auto start = Clock::now();
    bench::Mapping mapping;
    if (!mapping.Open(path, nullptr)) return 0;
    const auto bytes = mapping.bytes();
    for (size_t at = 0; at < bytes.size(); at += buffer.size()) {
        // The last piece may be shorter: 2.5 MiB through a 1 MiB buffer goes as 1, 1 and 0.5 MiB.
        // The loop condition makes n at least 1 here, so n - 1 is a valid index.
        const size_t n = std::min(buffer.size(), bytes.size() - at);
        std::memcpy(buffer.data(), bytes.data() + at, n);
        g_sink = buffer[n - 1];
    }
    return Seconds(start);
}

// Times run(io) over a fresh mapping, the mapping included.
template <typename Run>
double TimeOverMap(const std::string& path, Run&& run) {
    const auto start = Clock::now();
    bench::Mapping mapping;
    if (!mapping.Open(path, nullptr)) return 0;
    // Declared after the mapping, so it is destroyed first and doesn't outlive the bytes it
    // serves.
    bench::MapHost host(mapping.bytes());
    run(host.io());
    return Seconds(start);
}

// Like TimeOverMap, with opening the file inside the measured time. A block of 0 gives one pread
// per host read; a larger value is the size of the host-side buffer.
template <typename Run>
double TimeOverPread(const std::string& path, uint32_t block, Run&& run) {
    const auto start = Clock::now();
    bench::PreadHost host(block);
    if (!host.Open(path, nullptr)) return 0;
    run(host.io());
    return Seconds(start);
}

// Makes the recorded host calls again, into buffers that a host and the plug-in would have:
// the packet buffer from malloc, not zeroed, and a scratch buffer for the plug-in's storage.
void ReplayCalls(const bench::CallLog& log, const HostIo& io) {
    constexpr size_t kScratch = 1 << 16;  // more than any read of the plug-in's byte source
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    // A vector would zero the memory and touch its pages before the replay, hiding the first-write
    // cost that a host's fresh buffer has. The size is at least 1 because malloc(0) may return
    // null, and memory from malloc needs the Free deleter instead of delete[].
    const std::unique_ptr<uint8_t[], Free> packet(
        static_cast<uint8_t*>(std::malloc(std::max<size_t>(1, log.packet_buffer_size()))));
    const std::unique_ptr<uint8_t[], Free> scratch(static_cast<uint8_t*>(std::malloc(kScratch)));
    log.Replay(io, packet.get(), scratch.get());
    g_sink = scratch[0];
}

// Returns the time that SeekAndRead reports, not a reading of the clock taken here. The tally is
// cleared after the file opens, so it describes this run alone.
double SeekRun(const bench::Plugin& plugin, const FileCase& c, bench::DemuxTally& tally) {
    bench::Mapping mapping;
    if (!mapping.Open(c.path, nullptr)) return 0;
    bench::MapHost host(mapping.bytes());
    tally = {};
    return plugin.SeekAndRead(host.io(), c.targets, c.description.video_stream, tally);
}

// Runs the memory tool in a fresh process and parses its line.
Memory MeasureMemory(const std::string& tool, std::vector<std::string> args) {
    // Both figures start at -1, and the early returns below hand this record back unchanged to say
    // that nothing was measured.
    Memory memory;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return memory;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the write end of the pipe, so the line it prints
    // arrives here. The read end is of no use to it and is closed there.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // By convention the first argument is the program itself.
    args.insert(args.begin(), tool);
    // These pointers lead into the strings of args, so args must not be changed between here and
    // the spawn. Taking args by value gives the writable characters that the char* array asks for.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Reports failure through its return value, not errno. The result is tested further down,
    // after both pipe ends are closed, so a failed spawn leaks no descriptor; pid has no meaning
    // in that case.
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string output;
    char chunk[256];
    // Reads to the end of the stream before waiting, because a child blocked on a full pipe would
    // not exit. The end is seen only once every write end is closed, which is why the parent
    // closed its own first. If the spawn failed, no writer is left and the loop ends at once.
    for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    if (spawned != 0) return memory;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Output of a child that was killed or returned an error is discarded, even if it had printed
    // figures.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return memory;
    std::istringstream in(output);
    std::string field;
    while (in >> field) {
        // The prefix has 8 characters, so "rss_kib=512" leaves "512" to convert; "heap_bytes=" has
        // 11. Other words on the line are skipped, and a figure that isn't printed stays at -1.
        if (field.rfind("rss_kib=", 0) == 0) memory.rss_kib = std::stoll(field.substr(8));
        if (field.rfind("heap_bytes=", 0) == 0) memory.heap_bytes = std::stoll(field.substr(11));
    }
    return memory;
}

// Fixed(2.345, 1) gives "2.3". snprintf bounds the text to the buffer, terminator included.
std::string Fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Collects the rows first and prints at the end, since a column's width is known only after its
// longest cell has arrived.
class Table {
public:
    void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    // An empty row stands for a ruled line, so Row must not be given an empty list for other
    // purposes.
    void Rule() { rows_.push_back({}); }
    void Print(std::ostream& out) const {
        std::vector<size_t> width;
        for (const auto& row : rows_) {
            for (size_t i = 0; i < row.size(); ++i) {
                // Rows may differ in length; the list of widths grows to the longest one.
                if (width.size() <= i) width.push_back(0);
                width[i] = std::max(width[i], row[i].size());
            }
        }
        // Two spaces follow each column, so widths 10, 5 and 6 give a rule of 27 dashes.
        size_t total = 0;
        for (const size_t w : width) total += w + 2;
        for (const auto& row : rows_) {
            if (row.empty()) {
                out << std::string(total, '-') << "\n";
                continue;
            }
            std::string line;
            for (size_t i = 0; i < row.size(); ++i) {
                const std::string& cell = row[i];
                const size_t pad = width[i] - cell.size();
                // The first column is aligned left and the figures right: in a column of width 6,
                // "1.5" gets three spaces before it and two after. An empty target cell would
                // leave a tail of spaces, which is trimmed before printing.
                line += i == 0 ? cell + std::string(pad + 2, ' ') : std::string(pad, ' ') + cell + "  ";
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out << line << "\n";
        }
    }

private:
    std::vector<std::vector<std::string>> rows_;
};

// Returns the exit status as well, so main can end with it: 2 for a wrong command line, while
// failures at work return 1.
int Usage() {
    std::cerr
        << "usage: rmvb_bench [--rounds N] [--seeks N] [--plugin LABEL=PATH]... [--remux RMDEMUX] [--profile WHAT] "
           "[--rmdemux PATH] [--no-cli] FILE...\n";
    return 2;
}

// Times one command into `seconds`; keeps the largest peak RSS seen in `rss`.
void TimeCommand(const std::vector<std::string>& argv, std::vector<double>& seconds, int64_t* rss, bool& failed) {
    const auto run = bench::TimeProgram(argv);
    if (!run) {
        // No time is recorded for a failed run, so the list can be shorter than the number of
        // rounds and the median covers the runs that succeeded.
        failed = true;
        return;
    }
    seconds.push_back(run->seconds);
    // Callers pass null where the table has no row for the program's memory.
    if (rss != nullptr) *rss = std::max(*rss, run->peak_rss_kib);
}

// One round of the h) rows for a file.
void RunCommandLines(FileCase& c, const std::string& rmdemux, bool with_ffmpeg, const std::string& out_dir) {
    TimeCommand({rmdemux, "packets", c.path}, c.cli_packets, &c.rss_packets, c.cli_failed);
    TimeCommand({rmdemux, "packets", c.path, "--hash"}, c.cli_hashed, &c.rss_hashed, c.cli_failed);
    // Would be "-1" for a file without a second stream; both uses below sit behind the test for
    // that.
    const std::string audio = std::to_string(c.audio_stream);
    if (c.audio_stream >= 0) {
        TimeCommand({rmdemux, "extract", c.path, "--stream", audio, "-o", out_dir + "/rmdemux.ac3"}, c.cli_extract,
                    &c.rss_extract, c.cli_failed);
    }
    if (!with_ffmpeg) return;
    TimeCommand({"ffprobe", "-v", "error", "-show_packets", c.path}, c.ffprobe, nullptr, c.cli_failed);
    TimeCommand({"ffprobe", "-v", "error", "-show_packets", "-show_data_hash", "SHA160", c.path}, c.ffprobe_hashed,
                &c.rss_ffprobe_hashed, c.cli_failed);
    if (c.audio_stream >= 0) {
        // The output keeps its name from round to round, so -y is needed: without it, and with
        // -nostdin ruling out a question, ffmpeg would refuse to overwrite the file from the
        // previous round.
        TimeCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", c.path, "-map", "0:" + audio, "-c", "copy", "-f",
                     "ac3", out_dir + "/ffmpeg.ac3"},
                    c.ffmpeg_extract, nullptr, c.cli_failed);
    }
}

// Repeats one kind of work for every file and plug-in. The times are thrown away, because here an
// outside profiler does the measuring.
void Profile(const std::string& what, int rounds, const std::vector<PluginUnderTest>& plugins,
             std::vector<FileCase>& cases) {
    for (int round = 0; round < rounds; ++round) {
        for (FileCase& c : cases) {
            for (const PluginUnderTest& p : plugins) {
                bench::DemuxTally tally;
                if (what == "demux-map") {
                    TimeOverMap(c.path, [&](const HostIo& io) { tally = p.plugin->FullDemux(io); });
                } else if (what == "demux-pread") {
                    TimeOverPread(c.path, 0, [&](const HostIo& io) { tally = p.plugin->FullDemux(io); });
                } else if (what == "open-map") {
                    TimeOverMap(c.path, [&](const HostIo& io) { p.plugin->OpenDescribe(io); });
                } else if (what == "seek") {
                    SeekRun(*p.plugin, c, tally);
                }
                // Gives the tally a visible use. It stays empty for open-map, which produces no
                // units.
                g_sink = static_cast<uint8_t>(tally.units);
            }
        }
    }
}

// One remux by rmdemux and one by mkvmerge of the same file, each written to a file
// that is removed afterwards. A run counts only when it wrote the streams: mkvmerge finds no tracks in a file with an
// index appended after the data and writes an empty Matroska file.
void RemuxRound(const std::string& tool, FileCase& c) {
    // The process id keeps two benchmarks running at once from writing to the same file.
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("rmvb_bench_remux_" + std::to_string(::getpid()) + ".mkv");
    // Takes the size before removing the file, since nothing is left to measure afterwards. The
    // stream data dominates both formats, so half the input is a low bar: a 100 MB file needs more
    // than 50 MB of output for its run to count.
    const auto wrote = [&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(out, ec);
        std::filesystem::remove(out, ec);
        return size > c.size / 2;
    };
    // wrote() is evaluated after a successful run, because && stops at an empty result. A rejected
    // run adds neither a time nor a memory figure.
    if (const auto run = bench::TimeProgram({tool, "remux", c.path, "-o", out.string()}); run && wrote()) {
        c.remux.push_back(run->seconds);
        c.remux_rss_kib = std::max(c.remux_rss_kib, run->peak_rss_kib);
    }
    // mkvmerge exits with 1 when it finished but had warnings, so its status says little about the
    // output; wrote() looks at the file itself.
    if (const auto run = bench::TimeProgram({"mkvmerge", "--quiet", "-o", out.string(), c.path}, 1); run && wrote()) {
        c.mkvmerge.push_back(run->seconds);
        c.mkvmerge_rss_kib = std::max(c.mkvmerge_rss_kib, run->peak_rss_kib);
    }
}

}  // namespace

// Runs in phases that build on each other: parse the options, load the plug-ins, prepare every
// file, then either profile and stop or run the rounds, measure memory and print. Loading and
// preparation finish before the first timing, so a bad path ends the program early instead of
// after minutes of work.
int main(int argc, char** argv) {
    int rounds = 5;
    int seeks = 200;
    std::string profile;
    std::string remux_tool;
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::string>> plugin_args;
    std::string rmdemux = RMVB_BENCH_RMDEMUX_PATH;
    bool with_cli = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value fails the i + 1 test, falls through to the test
        // for "--" and ends in the usage text. Counts are at least 1: "0", "-3" and "abc", which
        // atoi reads as 0, all become 1.
        if ((arg == "--rounds" || arg == "--seeks") && i + 1 < argc) {
            (arg == "--rounds" ? rounds : seeks) = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--plugin" && i + 1 < argc) {
            const std::string value = argv[++i];
            // Splits at the first '=', so the path may contain more of them: "old=/tmp/a=b.so"
            // gives the label "old" and the path "/tmp/a=b.so".
            const size_t eq = value.find('=');
            if (eq == std::string::npos) return Usage();
            plugin_args.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (arg == "--profile" && i + 1 < argc) {
            profile = argv[++i];
        } else if (arg == "--remux" && i + 1 < argc) {
            remux_tool = argv[++i];
        } else if (arg == "--rmdemux" && i + 1 < argc) {
            rmdemux = argv[++i];
        } else if (arg == "--no-cli") {
            with_cli = false;
        } else if (arg.rfind("--", 0) == 0) {
            // Reached after the known options were tried. A file whose name starts with two dashes
            // has to be written as "./--name".
            return Usage();
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) return Usage();
    // Any --plugin replaces this default, so to compare against the built plug-in it has to be
    // listed too.
    if (plugin_args.empty()) plugin_args.emplace_back("plug-in", bench::Plugin::BuiltPath());

    std::string error;
    std::vector<PluginUnderTest> plugins;
    for (const auto& [label, path] : plugin_args) {
        PluginUnderTest p{label, path, bench::Plugin::Load(path, &error)};
        if (!p.plugin) {
            std::cerr << error << "\n";
            return 1;
        }
        plugins.push_back(std::move(p));
    }
    // Found beside the running executable, so the benchmark works from any current directory.
    // canonical() resolves the /proc link to the real path.
    const std::string memory_tool =
        (std::filesystem::canonical("/proc/self/exe").parent_path() / "rmvb_bench_memory").string();
    const bool with_ffmpeg = bench::FfmpegAvailable();

    std::vector<FileCase> cases;
    for (const std::string& path : paths) {
        FileCase c;
        c.path = path;
        c.label = std::filesystem::path(path).stem().string();
        if (!bench::WarmPageCache(path, &error)) {
            std::cerr << error << "\n";
            return 1;
        }
        bench::Mapping mapping;
        if (!mapping.Open(path, &error)) {
            std::cerr << error << "\n";
            return 1;
        }
        c.size = mapping.bytes().size();
        const auto layout = bench::ScanLayout(mapping.bytes());
        bench::MapHost host(mapping.bytes());
        // The layout is tested first, so a file that can't be scanned is not handed to the
        // plug-in. The first plug-in's description serves all of them: its video stream number and
        // duration also steer the seeks of the others.
        if (!layout || !plugins.front().plugin->Describe(host.io(), c.description) || c.description.video_stream < 0) {
            std::cerr << path << ": not a RealMedia file with a video stream\n";
            return 1;
        }
        c.layout = *layout;
        for (const uint32_t stream : c.description.streams) {
            // Takes the first stream that isn't the described video stream. The test for a
            // negative value keeps later streams from replacing it, and a file with video alone
            // stays at -1.
            if (static_cast<int32_t>(stream) != c.description.video_stream && c.audio_stream < 0) {
                c.audio_stream = static_cast<int32_t>(stream);
            }
        }
        // A fixed seed, started anew for each file, gives the same targets in every run with the
        // same standard library, so results of separate runs can be compared.
        std::mt19937_64 random(20240601);
        // 12.5 s becomes 12500, and the targets lie in 0 to 12499. The lower bound of 1 covers a
        // duration of 0: without it last_ms - 1 would wrap to the largest 32-bit value, and seeks
        // would go far past the end.
        const auto last_ms = static_cast<uint32_t>(std::max(1.0, c.description.duration * 1000.0));
        std::uniform_int_distribution<uint32_t> pick(0, last_ms - 1);
        for (int s = 0; s < seeks; ++s) c.targets.push_back(pick(random));
        c.ours.resize(plugins.size());
        for (size_t k = 0; k < plugins.size(); ++k) {
            // Recorded once during setup, so the cost of logging doesn't enter a measured demux.
            c.ours[k].calls = std::make_unique<bench::CallLog>();
            bench::MapHost recorded(mapping.bytes());
            plugins[k].plugin->RecordFullDemux(recorded.io(), *c.ours[k].calls);
        }
        cases.push_back(std::move(c));
    }
    // Placed after setup, so a profile of the whole process also contains the scan, the
    // description and the recorded demux.
    if (!profile.empty()) {
        Profile(profile, rounds, plugins, cases);
        return 0;
    }

    // Constructing the vector writes zeros to all of it, so its pages are present before the first
    // timed copy.
    std::vector<uint8_t> copy_buffer(kCopyBuffer);
    // Running both programs once shows whether they can be started. with_cli is tested first, so
    // --no-cli launches neither of them.
    const bool with_cli_ffmpeg =
        with_cli && bench::TimeProgram({"ffprobe", "-version"}) && bench::TimeProgram({"ffmpeg", "-version"});
    std::string out_dir = (std::filesystem::temp_directory_path() / "rmvb-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so out_dir must be a writable string and
    // holds the real directory name afterwards.
    if (with_cli && ::mkdtemp(out_dir.data()) == nullptr) {
        std::cerr << "cannot make a directory for the extracted audio\n";
        return 1;
    }
    // Progress goes to standard error, which leaves standard output to the table when it is
    // redirected.
    std::cerr << "rounds:";
    // Each round visits every file and every competitor in turn, so a slow phase of the machine
    // touches all of them instead of spoiling one contender's figures.
    for (int round = 0; round < rounds; ++round) {
        std::cerr << " " << round + 1 << std::flush;
        for (FileCase& c : cases) {
            c.copy.push_back(TimeCopy(c.path, copy_buffer));
            if (with_ffmpeg) {
                // The clock surrounds the whole call, so opening the file counts, just as mapping
                // it counts for the plug-ins.
                const auto start = Clock::now();
                if (const auto tally = bench::FfmpegFullDemux(c.path)) c.ffmpeg_units = *tally;
                c.ffmpeg.push_back(Seconds(start));
                c.ffmpeg_seek_units = {};
                // An empty result adds no time, and with no times at all the row shows n/a.
                if (const auto t = bench::FfmpegSeekAndRead(c.path, c.targets, c.ffmpeg_seek_units)) {
                    c.seek_ffmpeg.push_back(*t);
                }
            }
            for (size_t k = 0; k < plugins.size(); ++k) {
                const bench::Plugin& plugin = *plugins[k].plugin;
                PluginFigures& f = c.ours[k];
                // The count of units is kept from this run; the pread variants below are there for
                // their times.
                f.demux_map.push_back(TimeOverMap(c.path, [&](const HostIo& io) { f.units = plugin.FullDemux(io); }));
                f.demux_pread.push_back(TimeOverPread(c.path, 0, [&](const HostIo& io) { plugin.FullDemux(io); }));
                f.demux_buffered.push_back(
                    TimeOverPread(c.path, kPreadBlock, [&](const HostIo& io) { plugin.FullDemux(io); }));
                f.open_map.push_back(TimeOverMap(c.path, [&](const HostIo& io) { plugin.OpenDescribe(io); }));
                f.open_pread.push_back(TimeOverPread(c.path, 0, [&](const HostIo& io) { plugin.OpenDescribe(io); }));
                f.seek.push_back(SeekRun(plugin, c, f.seek_units));
                // Uses a fresh mapping like the first demux above, so both pay for the same page
                // faults and the difference between them is the plug-in's own work.
                f.replay.push_back(TimeOverMap(c.path, [&](const HostIo& io) { ReplayCalls(*f.calls, io); }));
            }
            if (!remux_tool.empty()) RemuxRound(remux_tool, c);
            if (with_cli) RunCommandLines(c, rmdemux, with_cli_ffmpeg, out_dir);
        }
    }
    std::cerr << "; memory\n";
    for (FileCase& c : cases) {
        for (size_t k = 0; k < plugins.size(); ++k) {
            // Measured once, after the rounds. A new process per figure is needed because a peak
            // doesn't go down again: an earlier, larger run in the same process would hide a later
            // one.
            c.ours[k].memory = MeasureMemory(memory_tool, {"plugin", plugins[k].path, c.path});
        }
        if (with_ffmpeg) c.memory_ffmpeg = MeasureMemory(memory_tool, {"ffmpeg", c.path});
    }

    // ---- The table ----------------------------------------------------------------------
    Table table;
    {
        std::vector<std::string> header = {"median of " + std::to_string(rounds) + " rounds"};
        for (const FileCase& c : cases) header.push_back(c.label);
        header.push_back("target");
        table.Row(std::move(header));
    }
    // Adds the name, one cell per file in the order of the header, and the target, so the columns
    // line up with it. value is called before row returns, which lets the callers' lambdas capture
    // loop variables by reference.
    const auto row = [&](const std::string& name, auto&& value, const std::string& target = "") {
        std::vector<std::string> cells = {name};
        for (const FileCase& c : cases) cells.push_back(value(c));
        cells.push_back(target);
        table.Row(std::move(cells));
    };
    // Decimal megabytes per second: 50,000,000 bytes in a median of 0.1 s print as 500.
    const auto rate = [](const FileCase& c, const std::vector<double>& t) {
        return t.empty() ? std::string("n/a") : Fixed(static_cast<double>(c.size) / kMB / Median(t), 0);
    };
    // Callers choose the order so that it fits the target. For speed, the rival's time goes on
    // top: 0.4 s for FFmpeg over 0.1 s for the plug-in is 4.00, and more is better. For cost, the
    // tool's own time goes on top, and less is better.
    const auto ratio = [](const std::vector<double>& num, const std::vector<double>& den, int decimals = 2) {
        return num.empty() || den.empty() ? std::string("n/a") : Fixed(Median(num) / Median(den), decimals);
    };
    // Spreads the run's time over its targets: 0.02 s for 200 seeks is 100.0 us.
    const auto per_seek = [](const FileCase& c, const std::vector<double>& t) {
        return t.empty() ? std::string("n/a") : Fixed(Median(t) * 1e6 / static_cast<double>(c.targets.size()), 1);
    };
    const auto kib = [](int64_t bytes) {
        return bytes < 0 ? std::string("n/a") : Fixed(static_cast<double>(bytes) / 1024.0, 1);
    };

    row("file size, MB", [](const FileCase& c) { return Fixed(static_cast<double>(c.size) / kMB, 1); });
    row("index in file", [](const FileCase& c) { return std::string(c.layout.has_index ? "yes" : "no"); });
    // These counts come from the benchmark's own scan of the file, not from a plug-in.
    row("packets / video keyframes", [](const FileCase& c) {
        return std::to_string(c.layout.packets) + " / " + std::to_string(c.layout.keyframes.size());
    });
    table.Rule();
    row("b) FFmpeg, MB/s", [&](const FileCase& c) { return rate(c, c.ffmpeg); });
    row("c) copy limit, MB/s", [&](const FileCase& c) { return rate(c, c.copy); });
    row("c) copy, ms", [&](const FileCase& c) { return Fixed(Median(c.copy) * 1e3, 1); });
    row("e) FFmpeg seek + 1 packet, us", [&](const FileCase& c) { return per_seek(c, c.seek_ffmpeg); });
    row("f) FFmpeg peak RSS growth, KiB",
        [&](const FileCase& c) { return with_ffmpeg ? std::to_string(c.memory_ffmpeg.rss_kib) : std::string("n/a"); });
    for (size_t k = 0; k < plugins.size(); ++k) {
        const std::string& who = plugins[k].label;
        table.Rule();
        row(who + ": a) mmap host, MB/s", [&](const FileCase& c) { return rate(c, c.ours[k].demux_map); });
        row(who + ": a) pread host, MB/s", [&](const FileCase& c) { return rate(c, c.ours[k].demux_pread); });
        row(who + ": a) buffered pread host, MB/s",
            [&](const FileCase& c) { return rate(c, c.ours[k].demux_buffered); });
        // A check on the speeds around it: counts that differ show that the two sides did not
        // deliver the same units.
        row(who + ":    units / FFmpeg packets", [&](const FileCase& c) {
            return std::to_string(c.ours[k].units.units) + " / " +
                   (with_ffmpeg ? std::to_string(c.ffmpeg_units.units) : std::string("n/a"));
        });
        row(who + ": d) open + describe, mmap, ms",
            [&](const FileCase& c) { return Fixed(Median(c.ours[k].open_map) * 1e3, 1); });
        row(who + ": d) open + describe, pread, ms",
            [&](const FileCase& c) { return Fixed(Median(c.ours[k].open_pread) * 1e3, 1); });
        row(who + ": e) seek + 1 unit, us", [&](const FileCase& c) { return per_seek(c, c.ours[k].seek); });
        row(who + ": f) peak RSS growth (pread), KiB",
            [&](const FileCase& c) { return std::to_string(c.ours[k].memory.rss_kib); });
        row(who + ": f) peak heap growth, KiB", [&](const FileCase& c) { return kib(c.ours[k].memory.heap_bytes); });
        row(
            who + ": a/b mmap vs FFmpeg", [&](const FileCase& c) { return ratio(c.ffmpeg, c.ours[k].demux_map); },
            ">= 2");
        row(who + ": a/b pread vs FFmpeg", [&](const FileCase& c) { return ratio(c.ffmpeg, c.ours[k].demux_pread); });
        row(
            who + ": a/b buffered pread vs FFmpeg",
            [&](const FileCase& c) { return ratio(c.ffmpeg, c.ours[k].demux_buffered); }, ">= 2");
        row(
            who + ": a/c mmap vs copy", [&](const FileCase& c) { return ratio(c.copy, c.ours[k].demux_map); },
            ">= 0.35");
        row(who + ": a/c pread vs copy", [&](const FileCase& c) { return ratio(c.copy, c.ours[k].demux_pread); });
        row(
            who + ": a/c buffered pread vs copy",
            [&](const FileCase& c) { return ratio(c.copy, c.ours[k].demux_buffered); }, ">= 0.35");
        row(
            who + ": d/c open + describe (mmap) vs copy",
            [&](const FileCase& c) { return ratio(c.ours[k].open_map, c.copy); }, "<= 1, no index");
        row(who + ": i) host calls of a) replayed, ms",
            [&](const FileCase& c) { return Fixed(Median(c.ours[k].replay) * 1e3, 1); });
        row(
            who + ": i) plug-in's own share of a) mmap, %",
            [&](const FileCase& c) {
                // With a demux of 100 ms and a replay of 90 ms the share is 10.0 %. Both are
                // medians of separate runs, so noise can push a very small share below zero. The
                // test guards the division against a median of 0.
                const double full = Median(c.ours[k].demux_map);
                return full <= 0 ? std::string("n/a") : Fixed(100.0 * (full - Median(c.ours[k].replay)) / full, 1);
            },
            "<= 12");
        // Three decimals, since ratios well below the target of 0.25 would look alike with two.
        row(
            who + ": e ours / FFmpeg", [&](const FileCase& c) { return ratio(c.ours[k].seek, c.seek_ffmpeg, 3); },
            "<= 0.25");
    }
    if (!remux_tool.empty()) {
        // Two decimals suit remux times; the command-line rows further down define their own
        // version with three.
        const auto seconds = [](const std::vector<double>& t) {
            return t.empty() ? std::string("n/a") : Fixed(Median(t), 2);
        };
        const auto rss = [](int64_t kib) { return kib < 0 ? std::string("n/a") : std::to_string(kib); };
        table.Rule();
        row("g) rmdemux remux, s", [&](const FileCase& c) { return seconds(c.remux); });
        row("g) mkvmerge -o, s", [&](const FileCase& c) { return seconds(c.mkvmerge); });
        row(
            "g) remux / mkvmerge time", [&](const FileCase& c) { return ratio(c.remux, c.mkvmerge); }, "<= 0.5");
        row(
            "g) rmdemux remux peak RSS, KiB", [&](const FileCase& c) { return rss(c.remux_rss_kib); },
            "flat in file size");
        row("g) mkvmerge peak RSS, KiB", [&](const FileCase& c) { return rss(c.mkvmerge_rss_kib); });
    }
    if (with_cli) {
        const auto seconds = [](const std::vector<double>& t) {
            return t.empty() ? std::string("n/a") : Fixed(Median(t), 3);
        };
        const auto rss = [](int64_t v) { return v < 0 ? std::string("n/a") : std::to_string(v); };
        table.Rule();
        row("h) rmdemux packets, s", [&](const FileCase& c) { return seconds(c.cli_packets); });
        row("h) ffprobe -show_packets, s", [&](const FileCase& c) { return seconds(c.ffprobe); });
        row(
            "h) packets / ffprobe", [&](const FileCase& c) { return ratio(c.cli_packets, c.ffprobe); }, "<= 0.3");
        row("h) rmdemux packets --hash, s", [&](const FileCase& c) { return seconds(c.cli_hashed); });
        row("h) ffprobe ... -show_data_hash SHA160, s", [&](const FileCase& c) { return seconds(c.ffprobe_hashed); });
        row(
            "h) packets --hash / hashed ffprobe",
            [&](const FileCase& c) { return ratio(c.cli_hashed, c.ffprobe_hashed); }, "<= 0.5");
        row("h) rmdemux extract (audio), s", [&](const FileCase& c) { return seconds(c.cli_extract); });
        row("h) ffmpeg -map 0:A -c copy -f ac3, s", [&](const FileCase& c) { return seconds(c.ffmpeg_extract); });
        row(
            "h) extract / ffmpeg", [&](const FileCase& c) { return ratio(c.cli_extract, c.ffmpeg_extract); }, "<= 1.0");
        row("h) rmdemux packets peak RSS, KiB", [&](const FileCase& c) { return rss(c.rss_packets); });
        row(
            "h) rmdemux packets --hash peak RSS, KiB", [&](const FileCase& c) { return rss(c.rss_hashed); },
            "flat in size");
        row(
            "h) rmdemux extract peak RSS, KiB", [&](const FileCase& c) { return rss(c.rss_extract); }, "flat in size");
        row("h) hashed ffprobe peak RSS, KiB", [&](const FileCase& c) { return rss(c.rss_ffprobe_hashed); });
        // Told once per file after the rounds, on standard error, so the warning doesn't mix with
        // the table.
        for (const FileCase& c : cases) {
            if (c.cli_failed) std::cerr << c.path << ": a command of the h) rows failed; its figures are missing\n";
        }
        // The overload with an error code doesn't throw, so a directory that can't be removed
        // doesn't cost the user the finished table.
        std::error_code ignored;
        std::filesystem::remove_all(out_dir, ignored);
    }
    std::cout << "\n";
    table.Print(std::cout);

    // Memory growth between the smallest and the largest file of each kind.
    for (const bool indexed : {false, true}) {
        const FileCase* small = nullptr;
        const FileCase* large = nullptr;
        for (const FileCase& c : cases) {
            // Files with and without an index are compared apart, so that the difference reflects
            // size and not the presence of an index.
            if (c.layout.has_index != indexed) continue;
            // Strict comparisons keep the first of equally large files in both roles. small ==
            // large then holds, as it does for a single file, and the group is skipped because
            // there is no growth to show.
            if (small == nullptr || c.size < small->size) small = &c;
            if (large == nullptr || c.size > large->size) large = &c;
        }
        if (small == nullptr || small == large) continue;
        // Subtracted as signed values because the larger file may have fewer keyframes. Each one
        // is counted as 12 bytes in the text below, so 1024 more keyframes print as 12.0 KiB, a
        // yardstick for the growth measured next.
        const auto keyframes =
            static_cast<int64_t>(large->layout.keyframes.size()) - static_cast<int64_t>(small->layout.keyframes.size());
        std::cout << "\nmemory growth " << small->label << " -> " << large->label << " (" << keyframes
                  << " more keyframes = " << Fixed(static_cast<double>(keyframes) * 12 / 1024.0, 1)
                  << " KiB of index records):\n";
        for (size_t k = 0; k < plugins.size(); ++k) {
            // Same plug-in, two files: what remains after subtracting is the part of the peak that
            // depends on the file.
            const Memory& a = small->ours[k].memory;
            const Memory& b = large->ours[k].memory;
            std::cout << "  " << plugins[k].label << ": peak RSS " << (b.rss_kib - a.rss_kib) << " KiB, peak heap "
                      << kib(b.heap_bytes - a.heap_bytes) << " KiB\n";
        }
        if (with_ffmpeg) {
            std::cout << "  FFmpeg: peak RSS " << (large->memory_ffmpeg.rss_kib - small->memory_ffmpeg.rss_kib)
                      << " KiB\n";
        }
    }
    return 0;
}
