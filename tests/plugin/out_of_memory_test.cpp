// Memory inside the plug-in. Running out of it: every allocation the plug-in makes during
// a host's session is made to fail in turn, and every entry point must answer it as a
// failure: no exception reaches the host, nothing is left in the host library, and a
// demuxer that could not be opened reads nothing. And how much it asks for: a frame the
// host's buffer cannot take is refused before any storage is allocated for it.
//
// This executable replaces the global allocation functions. Allocations made by the host
// library stand-in never fail (a C library reports no failure through exceptions; its own
// failures are covered by its fault switches).
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tests/demux/fixtures.h"

namespace {

std::atomic<bool> g_armed{false};
std::atomic<bool> g_fail_rest{false};
std::atomic<int64_t> g_countdown{-1};
std::atomic<int64_t> g_failures{0};
std::atomic<std::size_t> g_largest{0};

bool FromHostLibrary(void* caller) {
    Dl_info info{};
    return dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
           std::strstr(info.dli_fname, "libmediainfo") != nullptr;
}

bool ShouldFail(void* caller) {
    if (!g_armed.load(std::memory_order_relaxed)) return false;
    const int64_t left = g_countdown.fetch_sub(1);
    const bool fail = left == 0 || (left < 0 && g_fail_rest.load());
    if (!fail || FromHostLibrary(caller)) {
        if (fail) g_countdown.fetch_add(1);  // the host's allocation does not take the turn
        return false;
    }
    g_failures.fetch_add(1);
    return true;
}

void NoteSize(std::size_t size) {
    if (!g_armed.load(std::memory_order_relaxed)) return;
    std::size_t largest = g_largest.load();
    while (size > largest && !g_largest.compare_exchange_weak(largest, size)) {
    }
}

void* Allocate(std::size_t size, void* caller) {
    NoteSize(size);
    if (ShouldFail(caller)) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* AllocateNoThrow(std::size_t size, void* caller) noexcept {
    NoteSize(size);
    if (ShouldFail(caller)) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size, __builtin_return_address(0)); }
void* operator new[](std::size_t size) { return Allocate(size, __builtin_return_address(0)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size, __builtin_return_address(0));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size, __builtin_return_address(0));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace demuxtest {
namespace {

// Arms the failing allocator for the duration of one call into the plug-in; an exception
// leaving the call disarms it before any handler runs.
class Armed {
public:
    Armed() { g_armed = true; }
    ~Armed() { g_armed = false; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

template <typename Call>
auto Guarded(Call call) {
    const Armed armed;
    return call();
}

// Every branch: RealVideo frames in several slices, AAC units, AC-3 and pass-through audio,
// no index (the scan builds one), two data chunks.
Bytes EveryBranchFile() {
    std::vector<Packet> first;
    std::vector<Packet> second;
    for (uint32_t t = 0; t < 3000; t += 250) {
        auto& chunk = t < 1500 ? first : second;
        const uint8_t key = t % 1000 == 0 ? rmtest::kKeyframe : uint8_t{0};
        chunk.push_back(
            {.stream = 0, .time_ms = t, .flags = key, .payload = rmtest::RvPartSlice(300, 0, rmtest::Fill(200, 1))});
        chunk.push_back({.stream = 1, .time_ms = t, .payload = rmtest::AacPayload({{1, 2}, {3}, {4, 5, 6}})});
        chunk.push_back({.stream = 0, .time_ms = t, .payload = rmtest::RvPartSlice(300, 200, rmtest::Fill(100, 2))});
        chunk.push_back({.stream = 2, .time_ms = t, .payload = {1, 2, 3}});
        chunk.push_back({.stream = 3, .time_ms = t, .payload = {4, 5}});
        chunk.push_back({.stream = 0, .time_ms = t + 100, .payload = rmtest::RvFrameSlice(3, t + 100, {7, 8, 9})});
    }
    return BuildFile({VideoStream(0), AacStream(1), Ac3Stream(2), CookStream(3)}, {first, second});
}

struct Outcome {
    bool failure_injected = false;
    bool escaped = false;
};

// One host session with allocation n of the plug-in failing (and with fail_rest, every
// later one as well).
Outcome RunSession(const Bytes& file, int64_t n, bool fail_rest) {
    const DemuxFunctionTable& table = rmtest::PluginTable();
    rmhost::MemorySource source(file);
    std::vector<uint8_t> buffer(0x100000);
    DemuxPacket packet{};
    packet.data = buffer.data();
    const int32_t live = MFILiveRecordCount();
    const int32_t unknown = MFIUnknownPointerCount();

    g_fail_rest = fail_rest;
    g_failures = 0;
    g_countdown = n;
    Outcome outcome;
    try {
        void* handle = Guarded([&] { return table.create(source.io(), Fcc("RMVB"), 0, 0); });
        if (handle != nullptr) {
            const bool opened = MFILiveRecordCount() == live + 1;
            const uint32_t max_packet_size = Guarded([&] { return table.get_max_packet_size(handle); });
            if (opened) {
                EXPECT_EQ(max_packet_size, 0x100000u);
            }
            for (const uint32_t stream : {0u, 1u, 2u, 3u}) {
                ExtraData* extra = Guarded([&] { return table.get_extra_data(handle, stream); });
                if (!opened) {
                    EXPECT_EQ(extra, nullptr);
                }
                MFIFreeExtraData(extra);
            }
            int32_t delivered = 0;
            for (int i = 0; i < 40; ++i) delivered += Guarded([&] { return table.read_packet(handle, &packet, 0); });
            const int64_t reached = Guarded([&] { return table.seek(handle, Ms(1600), 0, -1); });
            if (!opened) {
                EXPECT_EQ(reached, 0);  // nothing to seek in
            }
            for (int i = 0; i < 20; ++i)
                delivered += Guarded([&] { return table.read_packet(handle, &packet, i % 2); });
            Guarded([&] { return table.seek(handle, 0, 0, 0); });
            for (int i = 0; i < 10; ++i) delivered += Guarded([&] { return table.read_packet(handle, &packet, 0); });
            if (!opened) {
                EXPECT_EQ(delivered, 0);
            }
            Guarded([&] {
                table.destroy(handle);
                return 0;
            });
        }
        MediaFileInfo* info = Guarded([&] { return rmtest::PluginProbe()(source.io()); });
        if (info != nullptr) MFIRelease(info);
    } catch (...) {
        outcome.escaped = true;
    }
    g_countdown = -1;
    g_fail_rest = false;
    outcome.failure_injected = g_failures > 0;
    EXPECT_EQ(MFILiveRecordCount(), live);
    EXPECT_EQ(MFIUnknownPointerCount(), unknown);
    return outcome;
}

void FailEachAllocationInTurn(bool fail_rest) {
    const Bytes file = EveryBranchFile();
    ASSERT_FALSE(RunSession(file, -1, false).failure_injected);
    int64_t n = 0;
    for (; n < 100000; ++n) {
        SCOPED_TRACE(n);
        const Outcome outcome = RunSession(file, n, fail_rest);
        EXPECT_FALSE(outcome.escaped) << "an exception left the plug-in at allocation " << n;
        if (!outcome.failure_injected) break;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(n, 20);  // the session did allocate
}

TEST(OutOfMemory, OneAllocationFails) { FailEachAllocationInTurn(false); }

TEST(OutOfMemory, EveryAllocationFromSomePointOnFails) { FailEachAllocationInTurn(true); }

// Slices placing frames far past the 1 MiB buffer (at 1 GiB, and at 4 GiB through a
// wrapped offset) are dropped without the plug-in ever asking for more than the buffer.
TEST(Allocations, AFrameTooLargeForTheBufferIsRefusedBeforeItsStorage) {
    const Bytes file = BuildFile(
        {VideoStream(0)},
        {{{.stream = 0,
           .time_ms = 0,
           .flags = rmtest::kKeyframe,
           .payload = rmtest::RvPartSlice(0x3FFFFFFF, 0x3FFFFFF0, rmtest::Fill(15, 1))},
          {.stream = 0, .time_ms = 40, .payload = rmtest::RvPartSlice(0x3FFFFFFF, 0x3FFF0000, rmtest::Fill(100, 1))},
          {.stream = 0, .time_ms = 40, .payload = rmtest::RvPartSlice(0x3FFFFFFF, 0x3FFFF000, rmtest::Fill(100, 2))},
          {.stream = 0, .time_ms = 80, .payload = rmtest::RvLastSlice(10, 20, rmtest::Fill(20, 1))},
          {.stream = 0, .time_ms = 120, .payload = rmtest::RvWholeFrame({4})}}});
    rmhost::MemorySource source(file);
    PluginSession session(source);
    ASSERT_EQ(session.max_packet_size(), 0x100000u);
    std::vector<uint8_t> buffer(0x100000);
    DemuxPacket packet{};
    packet.data = buffer.data();
    g_largest = 0;
    std::vector<uint32_t> sizes;
    while (Guarded([&] { return rmtest::PluginTable().read_packet(session.handle(), &packet, 0); }) == 1) {
        sizes.push_back(packet.data_size);
    }
    EXPECT_EQ(sizes, std::vector<uint32_t>{10});  // only the last, small frame
    EXPECT_LE(g_largest.load(), std::size_t{0x100000});
}

}  // namespace
}  // namespace demuxtest
