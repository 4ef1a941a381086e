/*
 * Prints units as JSON, text or CSV while they arrive, and counts them per stream for a closing
 * summary. Begin comes first, then Add for each unit, then End: in JSON, Begin opens the document
 * and its "packets" array, Add appends the elements and End closes both. The units are not kept;
 * what carries over between calls is the tallies and first_unit_. Output goes through Emit to
 * WriteOut, which turns a failed write into a ToolError.
 */
#include "tools/rmdemux/listing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/rmdemux/file_list.h"
#include "tools/rmdemux/progress.h"
#include "tools/rmdemux/sha1.h"
#include "tools/rmdemux/text.h"

namespace rmdemux {

namespace {

using Json = nlohmann::ordered_json;

// Top-level members of a JSON document, two-space indented, each preceded by ",\n".
std::string Members(const Json& members) {
    std::string text;
    // Each value is dumped on one line, even a nested one. No members give an empty text, which
    // Begin tests for.
    for (const auto& [key, value] : members.items()) text += ",\n  " + Json(key).dump() + ": " + value.dump();
    return text;
}

Json TallyJson(const StreamEntry& entry, const StreamTally* tally) {
    Json j;
    j["stream"] = entry.number();
    j["kind"] = entry.kind_name();
    j["units"] = tally != nullptr ? tally->units : 0;
    j["bytes"] = tally != nullptr ? tally->bytes : 0;
    j["keyframes"] = tally != nullptr ? tally->keyframes : 0;
    // Without a tally the counts are 0 but the times are null, because 0 is a valid time.
    if (tally != nullptr) {
        j["first_time"] = Seconds(tally->first_time);
        j["first_time_100ns"] = tally->first_time;
        j["last_time"] = Seconds(tally->last_time);
        j["last_time_100ns"] = tally->last_time;
    } else {
        j["first_time"] = nullptr;
        j["first_time_100ns"] = nullptr;
        j["last_time"] = nullptr;
        j["last_time_100ns"] = nullptr;
    }
    return j;
}

}  // namespace

void WriteOut(const std::string& text) {
    // Anything short of the full size is a failure, for instance on a full disk.
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        throw ToolError(kExitFailure, std::string("rmdemux: cannot write the output: ") + std::strerror(errno));
    }
}

UnitListing::UnitListing(ListFormat format, bool hash, Progress* progress, std::string indent)
    : format_(format), hash_(hash), indent_(std::move(indent)), progress_(progress) {}

void UnitListing::Emit(const std::string& text) {
    // A progress display, if there is one, is told before each write, so that it can make way for
    // the output.
    if (progress_ != nullptr) progress_->BeforeStdout();
    // Indenting piece by piece works because the indent depends only on the line breaks within a
    // piece, not on what was written before.
    WriteOut(format_ == ListFormat::kJson ? Indented(text, indent_) : text);
}

void UnitListing::Begin(const Json& members) {
    switch (format_) {
        case ListFormat::kJson: {
            // Members() leads with a comma; the first member follows the brace directly.
            std::string text = "{";
            const std::string rest = Members(members);
            if (!rest.empty()) {
                // Copying from index 1 drops the leading comma: ",\n  \"a\": 1" follows the brace
                // as "\n  \"a\": 1", and the comma added next leads on to "packets".
                text.append(rest, 1, std::string::npos);
                text.append(",");
            }
            text.append("\n  \"packets\": [");
            Emit(text);
            break;
        }
        case ListFormat::kText:
            // The column widths are those of the row format in Add: 6, 11, 3 and 9 characters, two
            // spaces apart. Change both together.
            Emit(std::string("stream         time  key       size") + (hash_ ? "  sha1" : "") + "\n");
            break;
        case ListFormat::kCsv: break;
    }
}

void UnitListing::Add(const UnitView& unit) {
    StreamTally& tally = tallies_[unit.stream];
    // Must come before the count goes up, as zero units is what marks the first one. The times
    // follow arrival, not size: units at 0, 80 and 40 leave last_time at 40.
    if (tally.units == 0) tally.first_time = unit.time;
    tally.last_time = unit.time;
    ++tally.units;
    tally.bytes += unit.bytes.size();
    if (unit.keyframe) ++tally.keyframes;

    const std::string digest = hash_ ? Sha1::Hex(Sha1::Of(unit.bytes)) : std::string();
    const auto size = static_cast<unsigned long>(unit.bytes.size());
    switch (format_) {
        case ListFormat::kJson: {
            Json j;
            j["stream"] = unit.stream;
            j["time"] = Seconds(unit.time);
            j["time_100ns"] = unit.time;
            j["keyframe"] = unit.keyframe;
            j["size"] = unit.bytes.size();
            if (hash_) j["sha1"] = digest;
            // The comma goes in front of each element but the first, since it is not known here
            // whether another unit will follow.
            Emit((first_unit_ ? "\n    " : ",\n    ") + j.dump());
            break;
        }
        case ListFormat::kText:
            Emit(Format("%6u  %11s  %3s  %9lu", unit.stream, SecondsText(unit.time).c_str(), unit.keyframe ? "K" : "-",
                        size) +
                 (hash_ ? "  " + digest : "") + "\n");
            break;
        case ListFormat::kCsv:
            // The first column tells the kinds of row apart: "packet" here, "summary" from End and
            // "file" from ForEachFile.
            Emit(Format("packet,%u,%s,%lld,%d,%lu", unit.stream, SecondsText(unit.time).c_str(),
                        static_cast<long long>(unit.time), unit.keyframe ? 1 : 0, size) +
                 (hash_ ? "," + digest : "") + "\n");
            break;
    }
    first_unit_ = false;
}

StreamTally UnitListing::TallyOf(const StreamEntry& entry) const {
    const auto found = tallies_.find(entry.number());
    // A stream that gave no unit gets a tally of zeros, which SummaryRow recognises by units being
    // 0.
    return found != tallies_.end() ? found->second : StreamTally{};
}

// One stream's summary: number, kind, units, bytes, first and last time (`none` when the
// stream gave no unit), keyframes.
std::string UnitListing::SummaryRow(const char* format, const char* none, const StreamEntry& entry,
                                    const StreamTally& tally) {
    const bool any = tally.units > 0;
    // The SecondsText temporaries live until this whole expression ends, so their c_str() pointers
    // hold during the call. The order and casts of the arguments must match both format strings in
    // End.
    return Format(format, entry.number(), entry.kind_name(), static_cast<unsigned long long>(tally.units),
                  static_cast<unsigned long long>(tally.bytes), any ? SecondsText(tally.first_time).c_str() : none,
                  any ? SecondsText(tally.last_time).c_str() : none, static_cast<unsigned long long>(tally.keyframes));
}

void UnitListing::End(const std::vector<StreamEntry>* streams, const Json& members) {
    std::string text;
    switch (format_) {
        case ListFormat::kJson: {
            // With no units the bracket closes on the same line and gives "[]".
            text = first_unit_ ? "]" : "\n  ]";
            if (streams != nullptr) {
                text += ",\n  \"streams\": [";
                bool first = true;
                for (const StreamEntry& entry : *streams) {
                    const auto found = tallies_.find(entry.number());
                    text += (first ? "\n    " : ",\n    ") +
                            TallyJson(entry, found != tallies_.end() ? &found->second : nullptr).dump();
                    first = false;
                }
                text += first ? "]" : "\n  ]";
            }
            // A document inside the "files" array ends without a line break, because the text
            // around it is written by ForEachFile; one that stands alone ends its last line
            // itself.
            text += Members(members) + (indent_.empty() ? "\n}\n" : "\n}");
            break;
        }
        case ListFormat::kText:
            // Without a stream list there is no summary, and the empty text makes WriteOut do
            // nothing.
            if (streams == nullptr) break;
            text = "\nstream  kind    units       bytes        first         last  keyframes\n";
            for (const StreamEntry& entry : *streams) {
                text += SummaryRow("%6u  %-5s  %7llu  %10llu  %11s  %11s  %9llu\n", "-", entry, TallyOf(entry));
            }
            break;
        case ListFormat::kCsv:
            if (streams == nullptr) break;
            for (const StreamEntry& entry : *streams) {
                text += SummaryRow("summary,%u,%s,%llu,%llu,%s,%s,%llu\n", "", entry, TallyOf(entry));
            }
            break;
    }
    Emit(text);
}

}  // namespace rmdemux
