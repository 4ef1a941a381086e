// `cmake --install` puts rmdemux, the plug-in and the host library where the installed
// rmdemux finds them; --version fails when the plug-in cannot be loaded.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/tool_runner.h"

namespace rmcli {
namespace {

TEST(Install, TheInstalledToolFindsItsPlugIn) {
    TempDir prefix;
    const RunResult installed = RunProgram("cmake", {"--install", RMVB_BUILD_DIR, "--prefix", prefix.path().string()});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const auto tool = prefix / "bin" / "rmdemux";
    const auto plugin = prefix / RMDEMUX_INSTALLED_PLUGIN;
    ASSERT_TRUE(std::filesystem::exists(tool));
    ASSERT_TRUE(std::filesystem::exists(plugin));

    const RunResult version = RunProgram(tool.string(), {"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_NE(version.out.find("plug-in: " + plugin.string() + " ("), std::string::npos) << version.out;
    const RunResult info = RunProgram(tool.string(), {"info", RepoPath("samples/rv20-ac3-176x144.rm").string()});
    EXPECT_EQ(info.status, 0) << info.err;

    // Without its plug-in the tool says so and fails, --version included.
    std::filesystem::remove(plugin);
    const RunResult lost = RunProgram(tool.string(), {"--version"});
    EXPECT_EQ(lost.status, 1);
    EXPECT_NE(lost.out.find("rmdemux "), std::string::npos) << lost.out;
    EXPECT_NE(lost.err.find("librmvbdemux.so"), std::string::npos) << lost.err;
}

}  // namespace
}  // namespace rmcli
