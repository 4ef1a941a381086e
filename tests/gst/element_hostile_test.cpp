// Hostile, damaged and crafted files under 1 MB through the element: each ends (EOS, or
// an element error for a file with nothing to play) and never hangs; under the sanitizer
// build nothing is reported on the way.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/gst/gst_harness.h"
#include "tests/robustness/fixtures.h"

namespace {

// Starts GStreamer once for the whole test program, before the first test runs, so no test has to
// do it.
class Environment : public ::testing::Environment {
public:
    void SetUp() override { gsttest::InitGStreamer(); }
};
// Registration happens during static initialisation, ahead of RUN_ALL_TESTS, and GoogleTest takes
// ownership of the object, so nothing here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

TEST(ElementHostile, EveryFileEndsAndPlaysWhatThePlugInDelivers) {
    std::vector<std::pair<std::string, rmtest::Bytes>> files = {
        {"last_slices_of_64mib_frames", rmrobust::LastSlicesOfHugeFrames(1000000)},
        {"zero_tail", rmrobust::ZeroTail(1000000)},
        {"many_stream_headers", rmrobust::ManyStreamHeaders(1000000)},
    };
    for (auto& named : rmrobust::DamagedFixtures()) files.push_back(std::move(named));
    for (auto& named : rmrobust::AllFixtures()) files.push_back(std::move(named));
    const std::filesystem::path regressions = std::filesystem::path(RMVB_REPO_ROOT) / "fuzz/regressions/host_path";
    for (const auto& entry : std::filesystem::directory_iterator(regressions)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back(entry.path().filename().string(),
                           rmtest::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    // The process id keeps test programs running side by side from overwriting each other's file.
    // One path serves all the inputs in turn.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("rmvbgst_hostile_" + std::to_string(::getpid()) + ".rm")).string();
    for (const auto& [name, bytes] : files) {
        {
            // The inner scope closes the stream, and so flushes the bytes, before the pipeline
            // opens the path; trunc drops what a longer previous file left.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        gsttest::RunOptions options;
        options.decode = false;
        const gsttest::RunResult run = gsttest::Run(path, options);
        // An element error is an accepted ending here; the harness adds "timed out" when neither
        // EOS nor an error came in time, and that is the hang being tested for.
        for (const std::string& error : run.errors) EXPECT_EQ(error.find("timed out"), std::string::npos) << name;
        const auto units = gsttest::PluginUnitCounts(path);
        // EOS is demanded when the plug-in alone reads at least one packet and the element exposed
        // a pad. A file with nothing to play may end in an error instead.
        if (!units.empty() && run.pads.size() > 0) {
            EXPECT_TRUE(run.eos) << name << ": " << (run.errors.empty() ? "" : run.errors.front());
        }
    }
    std::filesystem::remove(path);
}

}  // namespace
