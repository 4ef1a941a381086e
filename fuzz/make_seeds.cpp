// Writes the seed corpus of both fuzz targets from small writer-made files:
//   make_seeds OUT_DIR   ->  OUT_DIR/host_path/<name>.rm, OUT_DIR/byte_source/<name>.bin
// A byte_source seed is the control header of that target (8 bytes) followed by a file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/robustness/fixtures.h"
#include "tests/support/rm_writer.h"

namespace {

using rmtest::Bytes;
using rmtest::Cat;

Bytes Control(uint8_t size_mode, uint8_t delta, uint8_t read_rate, uint8_t seek_rate, uint32_t seed) {
    return {size_mode,
            delta,
            read_rate,
            seek_rate,
            static_cast<uint8_t>(seed >> 24),
            static_cast<uint8_t>(seed >> 16),
            static_cast<uint8_t>(seed >> 8),
            static_cast<uint8_t>(seed)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_seeds OUT_DIR\n";
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out / "host_path");
    std::filesystem::create_directories(out / "byte_source");

    const std::vector<std::pair<std::string, Bytes>> files = rmrobust::AllFixtures();
    for (const auto& [name, bytes] : files) {
        rmtest::WriteFile(out / "host_path" / (name + ".rm"), bytes);
        rmtest::WriteFile(out / "byte_source" / (name + ".bin"), Cat({Control(0, 0, 0, 0, 1), bytes}));
    }
    // Damaged files, read past the damage.
    for (const auto& [name, bytes] : rmrobust::DamagedFixtures()) {
        rmtest::WriteFile(out / "host_path" / (name + ".rm"), bytes);
    }
    // A few host behaviours on one file: short reads, failing seeks, a size that lies.
    const Bytes& sample = files[0].second;
    rmtest::WriteFile(out / "byte_source" / "short-reads.bin", Cat({Control(0, 0, 8, 0, 7), sample}));
    rmtest::WriteFile(out / "byte_source" / "failing-seeks.bin", Cat({Control(0, 0, 0, 8, 9), sample}));
    rmtest::WriteFile(out / "byte_source" / "size-larger.bin", Cat({Control(3, 40, 0, 0, 3), sample}));
    rmtest::WriteFile(out / "byte_source" / "size-huge.bin", Cat({Control(4, 0, 0, 0, 5), sample}));
    return 0;
}
