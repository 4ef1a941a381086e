// `rmdemux packets` and `rmdemux seek`: the units the plug-in delivers, in order.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/rmdemux/commands.h"
#include "tools/rmdemux/damage.h"
#include "tools/rmdemux/file_list.h"
#include "tools/rmdemux/listing.h"
#include "tools/rmdemux/progress.h"
#include "tools/rmdemux/report_json.h"
#include "tools/rmdemux/text.h"
#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

namespace {

using Json = nlohmann::ordered_json;

// Lists one file's units in the order they come, then adds what the reading says about damage. An
// error inside the loop still closes the listing and returns that error's own exit code; one
// thrown before the loop goes up to the caller.
int PacketsOne(const FileSlot& slot, const PacketsOptions& options, const std::string& plugin) {
    const std::string& file = slot.file;
    const std::unique_ptr<UnitSource> source = OpenUnitSource(file, plugin);
    UnitSource& session = *source;
    std::vector<StreamEntry> listed = session.streams();
    // Narrowing the copy here also narrows what follows: the closing part of the listing and the
    // set of stream numbers given to the damage analysis are both built from it.
    if (options.stream) listed = {session.RequireStream(*options.stream)};
    std::set<uint32_t> read_streams;
    for (const StreamEntry& entry : listed) read_streams.insert(entry.number());

    Progress progress(session.file_size(), Progress::ShouldShow(session.file_size()));
    UnitListing listing(options.format, options.hash, &progress, slot.indent);
    Json head = report_json::FileEntry(file);
    head["stream"] = options.stream ? Json(*options.stream) : Json(nullptr);
    listing.Begin(head);
    UnitView unit;
    UnitRuns runs;
    try {
        while (session.Next(unit, options.stream)) {
            listing.Add(unit);
            // Collected during the reading because ObserveReading needs the runs afterwards, and
            // the units themselves are not kept.
            runs.Add(unit.stream, unit.time);
            progress.Update(session.position());
        }
    } catch (const ToolError& e) {
        // The listing so far stays a whole document, with what ended it.
        progress.Finish();
        Json tail;
        tail[report_json::kError] = ValidUtf8(e.what());
        listing.End(&listed, tail);
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", TerminalText(e.what()).c_str());
        return e.exit_code();
    }
    // Turns the bar off for good, so it cannot be redrawn over the tail or the warnings below.
    progress.Finish();
    DamageReport damage = AnalyseDamage(file, ObserveReading(session, runs, read_streams), DamageWalk::kWhenSuspect);
    // The reader's own findings go in before anything is derived from the report: the tail, the
    // warnings and the exit code below all read it.
    AddReaderFindings(session.OwnFindings(), damage);
    Json tail;
    tail["stopped_early"] = std::any_of(damage.problems.begin(), damage.problems.end(),
                                        [](const DamageProblem& p) { return p.kind == DamageKind::kStoppedEarly; });
    tail[report_json::kWarnings] = Json::array();
    for (const DamageProblem& p : damage.problems) tail[report_json::kWarnings].push_back(ValidUtf8(p.message));
    tail[report_json::kDamage] = report_json::DamageJson(damage);
    listing.End(&listed, tail);
    WarnDamage(file, damage);
    // Damage alone still exits with success; strict turns it into a failure, after the whole
    // listing has been written.
    return options.strict && !damage.clean() ? kExitFailure : kExitOk;
}

// Seeks once, reports where the seek landed, then lists at most `count` units from there. Times
// are in 100 ns units, so a request for 2.5 s arrives as 25000000.
int SeekOne(const FileSlot& slot, const SeekOptions& options, int64_t requested, const std::string& plugin) {
    const std::unique_ptr<UnitSource> source = OpenUnitSource(slot.file, plugin);
    UnitSource& session = *source;
    // Called ahead of the seek for its check alone; the entry it returns is not used.
    if (options.stream) session.RequireStream(*options.stream);

    const int64_t reached = session.Seek(requested, options.stream);
    UnitListing listing(options.format, options.hash, nullptr, slot.indent);
    // These two formats get the seek result as a line of its own, which has to go out before Begin
    // starts the listing.
    if (options.format == ListFormat::kText) {
        WriteOut("seek to " + SecondsText(requested) + " s: reached " + SecondsText(reached) + " s\n");
    } else if (options.format == ListFormat::kCsv) {
        // Each time appears twice, in seconds and as the raw 100 ns count, so no precision is lost
        // to the decimal form.
        WriteOut("seek," + SecondsText(requested) + "," + std::to_string(requested) + "," + SecondsText(reached) + "," +
                 std::to_string(reached) + "\n");
    }
    Json head = report_json::FileEntry(slot.file);
    head["stream"] = options.stream ? Json(*options.stream) : Json(nullptr);
    head["requested"] = Seconds(requested);
    head["requested_100ns"] = requested;
    head["reached"] = Seconds(reached);
    head["reached_100ns"] = reached;
    listing.Begin(head);
    UnitView unit;
    // The count is tested before Next, so no unit beyond the last one listed is read, and a count
    // of 0 reads none.
    for (uint32_t i = 0; i < options.count && session.Next(unit, options.stream); ++i) listing.Add(unit);
    listing.End(nullptr, Json::object());
    return kExitOk;
}

}  // namespace

int RunPackets(const PacketsOptions& options, const std::string& plugin) {
    return ForEachFile(options.files, options.format, true,
                       [&](const FileSlot& slot) { return PacketsOne(slot, options, plugin); });
}

int RunSeek(const SeekOptions& options, const std::string& plugin) {
    // Parsed once, before the file is opened, so a bad time is a usage error whatever the state of
    // the file.
    const auto requested = ParseTime(options.time);
    if (!requested) {
        throw ToolError(kExitUsage, "rmdemux seek: invalid time '" + options.time +
                                        "': give seconds (2.5) or [HH:]MM:SS[.fraction] (00:01:02.5)");
    }
    return ForEachFile({options.file}, options.format, false,
                       [&](const FileSlot& slot) { return SeekOne(slot, options, *requested, plugin); });
}

}  // namespace rmdemux
