#include "tools/rmdemux/unit_source.h"

#include <algorithm>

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

std::unique_ptr<UnitSource> OpenUnitSource(const std::string& path, const std::string& plugin_path) {
    return std::make_unique<Session>(path, plugin_path);
}

}  // namespace rmdemux
