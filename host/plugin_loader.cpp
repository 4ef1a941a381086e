/*
 * Opens the plug-in's shared object, calls its two exported functions and searches the arrays they
 * return for the kRmvbFourcc records. LoadedPlugin keeps the library handle together with pointers
 * to those records, so use them only while it lives. DefaultPluginPath works out a path that can
 * be passed to Load and opens nothing itself.
 */
#include "host/plugin_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace rmhost {
namespace {

// Descriptor arrays end with a record whose fourcc is 0; this bounds the walk when
// the first records are of other formats.
constexpr size_t kMaxDescriptors = 16;

template <typename Record>
const Record* FindRmvb(const Record* records) {
    // A null array skips the loop and gives null, like an array without a match. Reading stops at
    // the zero terminator or after kMaxDescriptors records.
    for (size_t i = 0; records != nullptr && i < kMaxDescriptors; ++i) {
        if (records[i].fourcc == kRmvbFourcc) {
            return &records[i];
        }
        if (records[i].fourcc == 0) {
            break;
        }
    }
    return nullptr;
}

void SetError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

std::string DlError() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

}  // namespace

std::unique_ptr<LoadedPlugin> LoadedPlugin::Load(const std::string& path, std::string* error) {
    auto plugin = std::make_unique<LoadedPlugin>(Key());
    // RTLD_NOW binds every undefined function here, so a missing import fails the load instead of
    // a later call.
    plugin->handle_.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (plugin->handle_ == nullptr) {
        SetError(error, "cannot load " + path + ": " + DlError());
        return nullptr;
    }
    // Destroying `plugin` closes the handle on every failure below.
    auto get_file_info = reinterpret_cast<GetFileInfoSupportFn>(dlsym(plugin->handle_.get(), "GetFileInfoSupport"));
    auto get_demux_info = reinterpret_cast<GetDemuxInfoArrayFn>(dlsym(plugin->handle_.get(), "GetDemuxInfoArray"));
    if (get_file_info == nullptr || get_demux_info == nullptr) {
        SetError(error, path + " lacks GetFileInfoSupport or GetDemuxInfoArray");
        return nullptr;
    }
    plugin->file_info_ = FindRmvb(get_file_info());
    plugin->demux_info_ = FindRmvb(get_demux_info());
    if (plugin->file_info_ == nullptr || plugin->demux_info_ == nullptr) {
        SetError(error, path + " has no RMVB descriptor");
        return nullptr;
    }
    return plugin;
}

void LoadedPlugin::HandleCloser::operator()(void* handle) const { dlclose(handle); }

std::string DefaultPluginPath(const std::string& installed_dir) {
    const std::string name = "librmvbdemux.so";
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink neither terminates the text nor reports truncation, so a result that fills all 4096
    // bytes is treated as cut off. The bare name leaves the search to dlopen.
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) {
        return name;
    }
    const std::filesystem::path exe(std::string(buffer.data(), static_cast<size_t>(length)));
    const std::filesystem::path beside = exe.parent_path() / name;
    if (installed_dir.empty() || ::access(beside.c_str(), F_OK) == 0) {
        return beside.string();
    }
    // For an executable in /opt/app/bin and `installed_dir` "../lib", this gives
    // /opt/app/lib/librmvbdemux.so. The ".." is removed textually, without resolving symbolic
    // links.
    const std::filesystem::path installed = (exe.parent_path() / installed_dir / name).lexically_normal();
    return ::access(installed.c_str(), F_OK) == 0 ? installed.string() : beside.string();
}

}  // namespace rmhost
