#include "gst/plugin_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "host/media_info.h"

namespace rmvbgst {

namespace {

struct Loaded {
    std::unique_ptr<rmhost::LoadedPlugin> plugin;
    std::string error;
};

std::filesystem::path DirectoryOf(const void* address) {
    Dl_info where{};
    if (dladdr(address, &where) == 0 || where.dli_fname == nullptr) return {};
    return std::filesystem::path(where.dli_fname).parent_path();
}

// GStreamer opens element libraries with local binding, which keeps the host library this
// one links out of the symbols the plug-in's imports bind to: open it again, globally.
bool MakeHostLibraryGlobal(std::string& error) {
    Dl_info where{};
    const auto address = reinterpret_cast<const void*>(&MFICreate);
    if (dladdr(address, &where) == 0 || where.dli_fname == nullptr) {
        error = "cannot find the media-information library";
        return false;
    }
    // Never closed: the plug-in's bindings need it for the life of the process.
    if (dlopen(where.dli_fname, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD) == nullptr) {
        error = std::string("cannot make the media-information library global: ") + dlerror();
        return false;
    }
    return true;
}

// RMVBDEMUX_PLUGIN names the plug-in; else it is found from this library's own place: an
// install puts it in ../rmvbdemux, the build tree in ../../bin.
std::vector<std::string> Candidates() {
    if (const char* named = std::getenv("RMVBDEMUX_PLUGIN"); named != nullptr && *named != '\0') return {named};
    const std::filesystem::path here = DirectoryOf(reinterpret_cast<const void*>(&DemuxerPlugin));
    std::vector<std::string> paths;
    for (const char* relative : {"../rmvbdemux", "../../bin"}) {
        paths.push_back((here / relative / "librmvbdemux.so").lexically_normal().string());
    }
    return paths;
}

Loaded LoadOnce() {
    Loaded loaded;
    if (!MakeHostLibraryGlobal(loaded.error)) return loaded;
    // Files of thousands of streams need the stream arrays to grow geometrically.
    MFISetMoveOnEveryChange(0);
    const std::vector<std::string> paths = Candidates();
    for (const std::string& path : paths) {
        if (paths.size() > 1 && ::access(path.c_str(), F_OK) != 0) continue;
        loaded.plugin = rmhost::LoadedPlugin::Load(path, &loaded.error);
        return loaded;
    }
    loaded.error = "librmvbdemux.so not found (looked for " + paths.front() + " and " + paths.back() + ")";
    return loaded;
}

}  // namespace

const rmhost::LoadedPlugin* DemuxerPlugin(std::string* error) {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = LoadOnce(); });
    if (!loaded.plugin && error != nullptr) *error = loaded.error;
    return loaded.plugin.get();
}

}  // namespace rmvbgst
