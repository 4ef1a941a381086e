/*
 * Builds the descriptor of the file types the plug-in can probe, once on the first request, and
 * hands out the same static array afterwards.
 */
#include "plugin/descriptors.h"

#include <array>

#include "rm/fourcc.h"

extern "C" MediaFileInfo* ProbeFile(HostIo io);

namespace rmvb {

namespace {

constexpr uint32_t kFlags = 15;

template <size_t N>
constexpr std::array<uint16_t, 128> Utf16(const char (&text)[N]) {
    // N includes the literal's terminator, so at least one zero unit always ends the text.
    static_assert(N <= 128);
    std::array<uint16_t, 128> out{};
    for (size_t i = 0; i + 1 < N; ++i) out[i] = static_cast<uint8_t>(text[i]);
    return out;
}

FileInfoSupportRecord MakeFileInfoRecord() {
    FileInfoSupportRecord r{};
    const auto name = Utf16("RMVB File");
    const auto extensions = Utf16(".rm;.rmvb;.ra");
    for (size_t i = 0; i < 128; ++i) {
        r.name[i] = name[i];
        r.extensions[i] = extensions[i];
    }
    r.fourcc = FourCC("RMVB");
    r.flags = kFlags;
    r.probe = &ProbeFile;
    return r;
}

}  // namespace

const FileInfoSupportRecord* FileInfoSupportArray() {
    // The zeroed second record ends the list: SelectedDescriptor walks it until it meets a FourCC
    // of 0.
    static const FileInfoSupportRecord records[2] = {MakeFileInfoRecord(), FileInfoSupportRecord{}};
    return records;
}

}  // namespace rmvb
