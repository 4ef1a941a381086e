// 64-bit file offsets in the 32-bit build as well.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "tools/rmdemux/unit_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/rmdemux/bare_audio_source.h"
#include "tools/rmdemux/session.h"

namespace rmdemux {

const StreamEntry* UnitSource::FindStream(uint32_t number) const {
    // streams() is in stream-number order: a file may declare tens of thousands.
    const std::vector<StreamEntry>& all = streams();
    const auto found = std::lower_bound(all.begin(), all.end(), number,
                                        [](const StreamEntry& entry, uint32_t n) { return entry.number() < n; });
    return found != all.end() && found->number() == number ? &*found : nullptr;
}

const StreamEntry& UnitSource::RequireStream(uint32_t number) const {
    if (const StreamEntry* entry = FindStream(number)) return *entry;
    std::string known;
    for (const StreamEntry& entry : streams()) known += (known.empty() ? "" : ", ") + std::to_string(entry.number());
    throw ToolError(kExitUsage, path() + ": no stream " + std::to_string(number) +
                                    (known.empty() ? " (the file has no streams)" : " (streams: " + known + ")"));
}

std::string UnitSource::StoppedEarlyWarning() const {
    if (UnreadBytesAfterLastRead() <= kStoppedEarlySlack) return {};
    return "warning: reading stopped at byte " + std::to_string(position()) + " of " + std::to_string(file_size()) +
           "; the file may be damaged";
}

void RequireRegularFile(const std::string& path) {
    // The host's own open first, for the system's wording of why a file cannot be used.
    // O_NONBLOCK: a FIFO without a writer must not hang the open; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw ToolError(kExitFailure, path + ": " + std::strerror(errno));
    struct stat status {};
    const bool stated = ::fstat(fd, &status) == 0;
    const int stat_error = errno;
    ::close(fd);
    if (!stated) throw ToolError(kExitFailure, path + ": " + std::strerror(stat_error));
    if (S_ISDIR(status.st_mode)) throw ToolError(kExitFailure, path + ": " + std::strerror(EISDIR));
    if (!S_ISREG(status.st_mode)) throw ToolError(kExitFailure, path + ": not a regular file");
}

std::unique_ptr<UnitSource> OpenUnitSource(const std::string& path, const std::string& plugin_path) {
    RequireRegularFile(path);
    if (IsBareAudioFile(path)) return std::make_unique<BareAudioSource>(path);
    return std::make_unique<Session>(path, plugin_path);
}

}  // namespace rmdemux
