// `rmdemux check FILE...`: reads every unit as `packets` does, then says per file "ok" or
// each problem with its byte offset and time (see damage.h).
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/rmdemux/commands.h"
#include "tools/rmdemux/damage.h"
#include "tools/rmdemux/directory_inputs.h"
#include "tools/rmdemux/file_list.h"
#include "tools/rmdemux/progress.h"
#include "tools/rmdemux/report_json.h"
#include "tools/rmdemux/text.h"
#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

namespace {

using Json = report_json::Json;

// Reads the file to its end first, then lets AnalyseDamage compare what was read with the stored
// headers. A null report_entries means no report file is wanted. Exceptions pass through to
// RunCheck, which records them.
int CheckOne(const FileSlot& slot, const CheckOptions& options, const std::string& plugin,
             report_json::FilesDocument* report_entries) {
    const std::string& file = slot.file;
    const std::unique_ptr<UnitSource> source = OpenUnitSource(file, plugin);
    UnitSource& session = *source;
    // AddDroppedUnits skips streams outside this set, so packets of a stream the source does not
    // offer are not counted as lost units.
    std::set<uint32_t> streams;
    for (const StreamEntry& entry : session.streams()) streams.insert(entry.number());

    Progress progress(session.file_size(), Progress::ShouldShow(session.file_size()));
    UnitView unit;
    // Counts changes of time per stream, not units: times 0, 0, 40, 40, 80 on one stream make 3
    // runs. The packets are counted the same way, so a unit spread over several packets of one
    // time still compares as one.
    UnitRuns runs;
    uint64_t units = 0;
    while (session.Next(unit, std::nullopt)) {
        runs.Add(unit.stream, unit.time);
        ++units;
        progress.Update(session.position());
    }
    progress.Finish();
    // Has to follow the loop, since ObserveReading takes the stop position and the skipped ranges
    // from the session as reading left them. kAlways has the packet headers stepped through even
    // when nothing looks suspect, which gives the packet counts and can show dropped units in a
    // file that seems intact.
    DamageReport report = AnalyseDamage(file, ObserveReading(session, runs, streams), DamageWalk::kAlways);
    // Findings of the source itself replace both packet counts and append their problems, so this
    // comes before the report is read for output.
    AddReaderFindings(session.OwnFindings(), report);

    // Built on demand: brief and text output without a report file need no JSON at all.
    const auto entry_json = [&] {
        Json j = report_json::FileEntry(file);
        j[report_json::kStatus] = report.clean() ? "ok" : "damaged";
        j["units"] = units;
        j["declared_packets"] = report.declared_packets;
        j["present_packets"] = report.present_packets;
        j["problems"] = Json::array();
        for (const DamageProblem& p : report.problems) {
            Json problem;
            problem["kind"] = DamageKindName(p.kind);
            problem["offset"] = p.offset;
            problem["end"] = p.end ? Json(*p.end) : Json(nullptr);
            // Milliseconds become seconds, 1500 giving 1.5; a problem without a known time gets
            // null rather than 0, which would be a real time.
            problem["time"] = p.time_ms ? Json(static_cast<double>(*p.time_ms) / 1000.0) : Json(nullptr);
            // dump() throws on strings that are not valid UTF-8, so the message is made valid
            // first.
            problem["message"] = ValidUtf8(p.message);
            j["problems"].push_back(problem);
        }
        j[report_json::kDamage] = report_json::DamageJson(report);
        return j;
    };
    if (report_entries != nullptr) report_entries->Add(entry_json());
    if (options.json) {
        WriteOut(Indented(entry_json().dump(2), slot.indent));
    } else if (options.brief) {
        WriteOut(TerminalText(file) + (report.clean() ? ": ok\n" : ": damaged (" + report.Summary() + ")\n"));
    } else {
        std::string text = TerminalText(file) + ": ";
        if (report.clean()) {
            text += "ok (" + Counted(units, "unit") + " from " + Counted(report.present_packets, "packet") + ")\n";
        } else {
            text += "damaged (" + Counted(units, "unit") + " from " + std::to_string(report.present_packets) + " of " +
                    Counted(report.declared_packets, "declared packet") + ")\n";
            for (const DamageProblem& p : report.problems) text += "  " + p.message + "\n";
            // The problem list is capped while the counts go on, so the summary here covers the
            // listed problems and the rest alike.
            if (report.unlisted() > 0) {
                text += Format("  %llu more not listed; ", static_cast<unsigned long long>(report.unlisted())) +
                        report.Summary() + "\n";
            }
        }
        WriteOut(text);
    }
    // A damaged file gives the failure code even though it was read and reported normally.
    return report.clean() ? kExitOk : kExitFailure;
}

}  // namespace

int RunCheck(const CheckOptions& options, const std::string& plugin) {
    const FileArguments files = ExpandFileArguments(options.files, options.recursive);
    report_json::FilesDocument report;
    report_json::FilesDocument* reporting = options.report.empty() ? nullptr : &report;
    const int status = ForEachFile(
        files.paths, options.json ? ListFormat::kJson : ListFormat::kText, false,
        [&](const FileSlot& slot) {
            try {
                files.Check(slot.file);
                return CheckOne(slot, options, plugin, reporting);
            } catch (const ToolError& e) {
                // The report gets an entry for the failed file too; the rethrow then leaves the
                // error to ForEachFile.
                if (reporting != nullptr) report.Add(report_json::ErrorEntry(slot.file, e.what()));
                throw;
            }
        },
        [](const std::string& file, const std::string& reason) {
            return TerminalText(file) + ": cannot be read (" + TerminalText(reason) + ")";
        });
    // Written once the loop is over, when the entries have been gathered.
    if (reporting != nullptr) report_json::WriteReport(options.report, report, files.paths);
    return status;
}

}  // namespace rmdemux
