// rmvb_bench_memory plugin PLUGIN FILE | ffmpeg FILE: one full demux in a fresh process (the plug-in over
// pread, so no file page counts as ours), printing the growth of the peak resident set
// and, for the plug-in, the peak of live operator-new bytes above what was live before:
//   rss_kib=<n> heap_bytes=<n> units=<n>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <string>

#include "bench/ffmpeg_runs.h"
#include "bench/host_io.h"
#include "bench/plugin_runs.h"

namespace {

// Live and peak bytes handed out by operator new in this process, the plug-in's included
// (its references to operator new bind to this executable's definitions).
size_t g_live = 0;
// High-water mark of g_live. It only rises in Take, and main pulls it down to the current live
// count just before the demux.
size_t g_peak = 0;

// Shared by every operator new above. Failure comes back as null, so the nothrow forms can pass it
// on and TakeOrThrow can turn it into bad_alloc.
void* Take(size_t size, size_t alignment) {
    // malloc(0) may return null, which the callers would take for exhausted memory.
    if (size == 0) size = 1;
    // The plain forms pass alignment 0 and so use malloc. aligned_alloc gets a size rounded up to
    // a multiple of the alignment: 100 bytes at 64 become 128.
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr) return nullptr;
    // Counts the usable size, which can exceed the request, because Give sees only the pointer and
    // must subtract the same number.
    g_live += malloc_usable_size(p);
    if (g_live > g_peak) g_peak = g_live;
    return p;
}

void Give(void* p) {
    if (p == nullptr) return;
    // The size has to be read while the block is still allocated. free takes blocks from both
    // malloc and aligned_alloc, so one Give serves every delete form.
    g_live -= malloc_usable_size(p);
    std::free(p);
}

void* TakeOrThrow(size_t size, size_t alignment) {
    void* p = Take(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// The colon in the key stops a field from matching a longer name. strtoll skips the blanks and
// stops at the unit, so "VmHWM:  5120 kB" gives 5120; an absent field gives -1.
int64_t StatusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::strtoll(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

bool ResetPeakRss() {
    std::ofstream clear("/proc/self/clear_refs");
    // Writing 5 makes the kernel set VmHWM back to the current resident set. The text is buffered,
    // so only after close does the stream state tell whether the kernel took it.
    clear << "5";
    clear.close();
    return static_cast<bool>(clear);
}

}  // namespace

void* operator new(size_t size) { return TakeOrThrow(size, 0); }
void* operator new[](size_t size) { return TakeOrThrow(size, 0); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Take(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Take(size, 0); }
void* operator new(size_t size, std::align_val_t a) { return TakeOrThrow(size, static_cast<size_t>(a)); }
void* operator new[](size_t size, std::align_val_t a) { return TakeOrThrow(size, static_cast<size_t>(a)); }
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, size_t) noexcept { Give(p); }
void operator delete[](void* p, size_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete(void* p, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Give(p); }

int main(int argc, char** argv) {
    const std::string who = argc > 1 ? argv[1] : "";
    if (!((who == "plugin" && argc == 4) || (who == "ffmpeg" && argc == 3))) {
        std::cerr << "usage: rmvb_bench_memory plugin PLUGIN FILE | ffmpeg FILE\n";
        return 2;
    }
    const std::string path = argv[argc - 1];
    std::string error;
    std::unique_ptr<bench::Plugin> plugin;
    bench::PreadHost host;
    if (who == "plugin") {
        plugin = bench::Plugin::Load(argv[2], &error);
        if (!plugin || !host.Open(path, &error)) {
            std::cerr << error << "\n";
            return 1;
        }
    } else if (!bench::FfmpegAvailable()) {
        std::cerr << "FFmpeg is not part of this build\n";
        return 2;
    }

    // Taken after the plug-in is loaded and the file opened, so neither counts as growth.
    const int64_t rss_before = StatusKib("VmRSS");
    if (!ResetPeakRss()) {
        std::cerr << "cannot reset the peak resident set\n";
        return 1;
    }
    const size_t live_before = g_live;
    g_peak = g_live;
    bench::DemuxTally tally;
    // A null plugin here means the ffmpeg form was asked for.
    if (plugin) {
        tally = plugin->FullDemux(host.io());
    } else if (const auto result = bench::FfmpegFullDemux(path)) {
        tally = *result;
    }
    // Read before the output is formatted, so printing cannot raise the peak.
    const int64_t rss_peak = StatusKib("VmHWM");
    std::cout << "rss_kib=" << (rss_peak - rss_before) << " heap_bytes=" << (g_peak - live_before)
              << " units=" << tally.units << "\n";
    return 0;
}
