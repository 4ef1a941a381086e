// Unit listings shared by `packets` and `seek`: one row per unit as a table, JSON or
// CSV (ffprobe-style rows that start with their section name), then a per-stream tally.
#ifndef RMDEMUX_LISTING_H
#define RMDEMUX_LISTING_H

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/rmdemux/commands.h"
#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

class Progress;

struct StreamTally {
    uint64_t units = 0;
    uint64_t bytes = 0;
    uint64_t keyframes = 0;
    int64_t first_time = 0;
    int64_t last_time = 0;
};

class UnitListing {
public:
    // `progress` (may be null) is cleared before each line goes to stdout. JSON: `indent`
    // follows every line break, and a non-empty one leaves the closing brace without a
    // line break after it (the document sits inside another).
    UnitListing(ListFormat format, bool hash, Progress* progress, std::string indent = "");

    // JSON: opens the document with these members, then the "packets" array.
    // Text: the column headings.
    void Begin(const nlohmann::ordered_json& members);
    void Add(const UnitView& unit);
    // Closes the unit rows; with `streams`, adds the tally of each (in the order given).
    // JSON: `members` go after the arrays and the document is closed.
    void End(const std::vector<StreamEntry>* streams, const nlohmann::ordered_json& members);

    const std::map<uint32_t, StreamTally>& tallies() const { return tallies_; }

private:
    void Emit(const std::string& text);
    StreamTally TallyOf(const StreamEntry& entry) const;
    static std::string SummaryRow(const char* format, const char* none, const StreamEntry& entry,
                                  const StreamTally& tally);

    ListFormat format_;
    bool hash_;
    std::string indent_;
    Progress* progress_;
    bool first_unit_ = true;
    std::map<uint32_t, StreamTally> tallies_;
};

}  // namespace rmdemux

#endif
