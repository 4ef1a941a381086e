// Replays a fuzz target's seed corpus and its regression inputs (fuzz/corpus/<target>,
// fuzz/regressions/<target>) in the ordinary builds. The target aborts on a broken
// invariant; the sanitizer build adds its own checks.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(FuzzReplay, CorpusAndRegressionsRunClean) {
    const std::filesystem::path fuzz = std::filesystem::path(RMVB_REPO_ROOT) / "fuzz";
    size_t inputs = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const std::filesystem::path dir = fuzz / kind / FUZZ_TARGET_NAME;
        if (!std::filesystem::exists(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            SCOPED_TRACE(entry.path().string());
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0u);
}

}  // namespace
