/*
 * Runs the plug-in in-process on a file and converts its results to forms that tests can compare.
 * Each probe, read or seek opens its own source, so no read position carries over from one call to
 * the next.
 */
#include "tests/cli/plugin_reference.h"

#include <gtest/gtest.h>

#include "tools/rmdemux/sha1.h"

namespace rmcli {

namespace {

std::unique_ptr<rmhost::FileSource> OpenSource(const std::filesystem::path& path) {
    auto source = std::make_unique<rmhost::FileSource>();
    std::string error;
    // A failed open marks the test as failed but does not stop it; the source is returned either
    // way.
    EXPECT_TRUE(source->Open(path.string(), &error)) << error;
    return source;
}

}  // namespace

InfoPtr ProbeFile(const std::filesystem::path& path) {
    const auto source = OpenSource(path);
    return InfoPtr(rmtest::PluginProbe()(source->io()));
}

std::vector<rmtest::Unit> DeliveredUnits(const std::filesystem::path& path, int32_t mode, uint32_t stream) {
    const auto source = OpenSource(path);
    rmtest::PluginSession session(*source);
    return session.ReadAll(mode, stream);
}

SeekResult SeekAndRead(const std::filesystem::path& path, int64_t time, int32_t stream, size_t limit) {
    const auto source = OpenSource(path);
    // The session refers to the source, so it is declared second and destroyed first.
    rmtest::PluginSession session(*source);
    SeekResult result;
    result.reached = session.Seek(time, stream);
    // A negative stream reads in mode 0; stream 2 reads in mode 1 for that stream alone.
    result.units = session.ReadAll(stream < 0 ? 0 : 1, stream < 0 ? 0u : static_cast<uint32_t>(stream), limit);
    return result;
}

std::string FourCCString(uint32_t fourcc) {
    std::string text;
    // The lowest byte comes first: 0x6B6F6F63 becomes "cook".
    for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>(fourcc >> (8 * i)));
    return text;
}

std::string AsciiName(const uint16_t* name, size_t capacity) {
    std::string text;
    for (size_t i = 0; i < capacity && name[i] != 0; ++i) text.push_back(static_cast<char>(name[i]));
    return text;
}

const bool kHashing = rmdemux::kHaveSha1;

std::vector<std::string> Hashed(std::vector<std::string> args) {
    if (kHashing) args.push_back("--hash");
    return args;
}

std::string Sha1Hex(const std::vector<uint8_t>& bytes) { return rmdemux::Sha1::Hex(rmdemux::Sha1::Of(bytes)); }

}  // namespace rmcli
