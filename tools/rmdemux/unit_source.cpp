#include "tools/rmdemux/unit_source.h"

#include "tools/rmdemux/session.h"

namespace rmdemux {

const StreamEntry* UnitSource::FindStream(uint32_t number) const {
    for (const StreamEntry& entry : streams()) {
        if (entry.number() == number) return &entry;
    }
    return nullptr;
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

std::unique_ptr<UnitSource> OpenUnitSource(const std::string& path, const std::string& plugin_path) {
    return std::make_unique<Session>(path, plugin_path);
}

}  // namespace rmdemux
