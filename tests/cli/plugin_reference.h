// What the plug-in itself delivers for a file, read in-process through its function
// table: the reference the tool's output is compared with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/file_io.h"
#include "host/media_info.h"
#include "tests/support/plugin_session.h"

namespace rmcli {

struct InfoRelease {
    void operator()(MediaFileInfo* info) const { MFIRelease(info); }
};
using InfoPtr = std::unique_ptr<MediaFileInfo, InfoRelease>;

// The probe's description of the file at `path` (null when the probe refuses it).
InfoPtr ProbeFile(const std::filesystem::path& path);

// Every unit, in mode 0 or in one-stream mode for `stream`.
std::vector<rmtest::Unit> DeliveredUnits(const std::filesystem::path& path, int32_t mode = 0, uint32_t stream = 0);

// The units after seeking to `time` on `stream` (-1: any), at most `limit`, and the
// time the seek reported.
struct SeekResult {
    int64_t reached = 0;
    std::vector<rmtest::Unit> units;
};
SeekResult SeekAndRead(const std::filesystem::path& path, int64_t time, int32_t stream, size_t limit);

// The FourCC's four characters.
std::string FourCCString(uint32_t fourcc);

// An ASCII UTF-16 name as text.
std::string AsciiName(const uint16_t* name, size_t capacity);

std::string Sha1Hex(const std::vector<uint8_t>& bytes);

// The tool hashes units in this build (not in the i386 one, which has no libcrypto).
extern const bool kHashing;
// `args` with "--hash" added where the tool hashes.
std::vector<std::string> Hashed(std::vector<std::string> args);

}  // namespace rmcli
