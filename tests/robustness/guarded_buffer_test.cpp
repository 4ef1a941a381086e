// Every packet buffer is exactly GetMaxPacketSize bytes and ends at an inaccessible page,
// so a unit written one byte too far stops the test. The units must be the ones a host
// with an ordinary heap buffer receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_io.h"
#include "host/media_info.h"
#include "tests/robustness/fixtures.h"
#include "tests/robustness/host_path.h"
#include "tests/support/plugin_session.h"
#include "tests/support/rm_writer.h"

namespace rmrobust {
namespace {

std::vector<uint8_t> ReadFile(const std::string& relative) {
    std::ifstream in(std::filesystem::path(RMVB_REPO_ROOT) / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void ExpectSameAsHeapBuffer(const std::vector<uint8_t>& bytes) {
    rmhost::MemorySource guarded_source(bytes);
    GuardedHost guarded(guarded_source);
    rmhost::MemorySource plain_source(bytes);
    rmtest::PluginSession plain(plain_source);
    ASSERT_EQ(guarded.max_packet_size(), plain.max_packet_size());

    for (const int32_t mode : {0, 1}) {
        const std::vector<rmtest::Unit> got = guarded.ReadAll(mode, 0);
        const std::vector<rmtest::Unit> want = plain.ReadAll(mode, 0);
        ASSERT_EQ(got.size(), want.size()) << "mode " << mode;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].bytes, want[i].bytes) << "unit " << i;
            EXPECT_EQ(got[i].time1, want[i].time1) << "unit " << i;
        }
        guarded.Seek(0, -1);
        plain.Seek(0, -1);
    }
}

TEST(GuardedBuffers, RealFilesFitExactlyTheSizeAsked) {
    for (const char* path : {"samples/rv20-ac3-176x144.rm", "../shared/samples/ac3-only.rm",
                             "../shared/samples/rv10-ac3-352x288.rm", "../shared/samples/rv10-ac3-560x320.rmvb"}) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = ReadFile(path);
        if (bytes.empty()) {
            // Only the bundled sample must be there; the others live beside the repository.
            if (std::string_view(path).starts_with("samples/")) ADD_FAILURE() << "missing " << path;
            continue;
        }
        ExpectSameAsHeapBuffer(bytes);
    }
    EXPECT_EQ(MFILiveRecordCount(), 0);
}

TEST(GuardedBuffers, FixturesFitExactlyTheSizeAsked) {
    std::vector<std::pair<std::string, rmtest::Bytes>> files = AllFixtures();
    files.emplace_back("long", LongFile(false).Buffer());
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        ExpectSameAsHeapBuffer(bytes);
    }
    EXPECT_EQ(MFILiveRecordCount(), 0);
}

// A frame that fills the host's buffer to the last byte: table and frame make exactly
// GetMaxPacketSize bytes.
TEST(GuardedBuffers, FrameOfExactlyTheMaximumSizeFits) {
    constexpr uint32_t kMax = 0x100000;
    constexpr uint32_t kFrame = kMax - 9;  // 1 + 8 bytes of slice table
    rmtest::RmWriter w;
    w.Rmf()
        .Prop({.num_streams = 1})
        .Mdpr({.stream = 0,
               .mime = "video/x-pn-realvideo",
               .type_specific = rmtest::RealVideoHeader({.fourcc = "RV40", .width = 64, .height = 64})});
    // One slice at the far end of the frame: the frame is zero-filled up to it.
    w.Data({{.stream = 0,
             .time_ms = 0,
             .flags = rmtest::kKeyframe,
             .payload = rmtest::RvLastSlice(kFrame, 16, rmtest::Seq(16))}});
    rmhost::MemorySource source(w.Buffer());
    GuardedHost host(source);
    ASSERT_EQ(host.max_packet_size(), kMax);
    const std::vector<rmtest::Unit> units = host.ReadAll();
    ASSERT_EQ(units.size(), 1u);
    ASSERT_EQ(units[0].bytes.size(), kMax);
    EXPECT_TRUE(std::equal(units[0].bytes.end() - 16, units[0].bytes.end(), rmtest::Seq(16).begin()));
}

}  // namespace
}  // namespace rmrobust
