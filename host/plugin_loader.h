// Loading the demuxer plug-in into a host process and finding its descriptors.
#ifndef RMVB_HOST_PLUGIN_LOADER_H
#define RMVB_HOST_PLUGIN_LOADER_H

#include <cstdint>
#include <memory>
#include <string>

#include "abi/abi.h"

namespace rmhost {

// FourCC of the RealMedia descriptors, "RMVB" in memory order.
constexpr uint32_t kRmvbFourcc = 0x42564D52;

// A plug-in opened with dlopen; closed when destroyed. Its imports from the host
// media-information library are bound to the copy this process links.
class LoadedPlugin {
public:
    // Opens the plug-in at `path` and finds its "RMVB" descriptors. On failure returns
    // null and, if `error` is given, puts the reason there.
    static std::unique_ptr<LoadedPlugin> Load(const std::string& path, std::string* error);

    // Only Load constructs one.
    class Key {
        friend class LoadedPlugin;
        Key() = default;
    };
    explicit LoadedPlugin(Key) {}
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // The "RMVB" records of the two descriptor arrays.
    const FileInfoSupportRecord* file_info() const { return file_info_; }
    const DemuxInfoRecord* demux_info() const { return demux_info_; }
    const DemuxFunctionTable& table() const { return demux_info_->table; }
    ProbeFileFn probe() const { return file_info_->probe; }

private:
    struct HandleCloser {
        void operator()(void* handle) const;
    };

    std::unique_ptr<void, HandleCloser> handle_;
    const FileInfoSupportRecord* file_info_ = nullptr;
    const DemuxInfoRecord* demux_info_ = nullptr;
};

// librmvbdemux.so in the directory of the running executable; else, when given, in
// `installed_dir` taken relative to that directory (where an install puts it), if it is
// there. The first of them when neither exists, for the error to name.
std::string DefaultPluginPath(const std::string& installed_dir = "");

}  // namespace rmhost

#endif  // RMVB_HOST_PLUGIN_LOADER_H
