// Inputs refused with the reason: a bare RealAudio file cut inside its header, a FIFO (without hanging in
// open), a device; and a RealMedia file named .ra is read.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/tool_runner.h"
#include "tests/support/rm_writer.h"

namespace rmcli {
namespace {

TEST(Inputs, NonRealMediaInputsAreRefusedWithTheReason) {
    TempDir dir;
    rmtest::WriteFile(dir / "bare.ra", rmtest::Bytes{'.', 'r', 'a', 0xFD, 0, 4, 0, 0, 0x2E, 0x72, 0x61, 0x34});
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: an open that waits would hang
    struct Case {
        std::string file;
        std::string reason;
    };
    std::vector<Case> cases = {
        {(dir / "bare.ra").string(), "a RealAudio file that cannot be read: the file ends inside its header"},
        {(dir / "fifo").string(), "not a regular file"},
        {"/dev/null", "not a regular file"},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"info", c.file},
              {"packets", c.file},
              {"extract", c.file, "--stream", "0", "-o", (dir / "out").string()}}) {
            SCOPED_TRACE(command[0] + " " + c.file);
            const RunResult r = RunTool(command);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.file + ": " + c.reason + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// RealMedia files named .ra are read as any other.
TEST(Inputs, ARealMediaFileNamedRaIsRead) {
    const auto sample = RepoPath("../shared/samples/cook-22k-stereo.ra");
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << sample << " is not here";
    const RunResult r = RunTool({"info", sample.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("COOK"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace rmcli
