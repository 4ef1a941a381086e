/*
 * Turns settled jobs into the two closing forms of a batch: an aligned text table with totals, and
 * one JSON object per job. PrintSummary goes over the jobs once to collect rows and counts, over
 * the rows to measure the columns, and over them again to build one string that is written in a
 * single call. ReportEntry works on one job alone and shares no state with the table. Both branch
 * on the job's outcome, since it decides which fields of the result are shown.
 */
#include "tools/rmdemux/remux_summary.h"

#include <algorithm>
#include <string>

#include "tools/rmdemux/commands.h"
#include "tools/rmdemux/text.h"

namespace rmdemux {

namespace {

using Json = report_json::Json;

// Counts one track per codec id and divides by 1000.0, not 1000, to keep the fraction: 90500 ms
// reaches ClockText as 90.5 seconds.
std::string TrackText(const RemuxResult& r) {
    const size_t tracks = r.codec_ids.size();
    return std::to_string(tracks) + (tracks == 1 ? " track, " : " tracks, ") + ClockText(r.duration_ms / 1000.0);
}

// Failed and skipped jobs return early with their reason; the other two outcomes share the track
// text, and partial adds its damage count, as in ", 2 damage problems passed over".
std::string Notes(const FileJob& job) {
    const RemuxResult& r = job.result;
    switch (job.outcome) {
        case Outcome::kFailed: return job.error;
        case Outcome::kSkipped: return "the output exists";
        case Outcome::kOk:
        case Outcome::kPartial: break;
    }
    std::string notes = TrackText(r);
    if (job.outcome == Outcome::kPartial) {
        notes += ", " + std::to_string(r.damage_problems) + " damage problem" + (r.damage_problems == 1 ? "" : "s") +
                 " passed over";
    }
    if (r.replaced) notes += ", replaced the existing file";
    return notes;
}

// The width is in bytes. Text already that long comes back whole, not cut.
std::string Padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

void PrintSummary(const std::vector<FileJob>& jobs) {
    struct Row {
        std::string result, file, output, notes;
    };
    // The headings are an ordinary row, so they take part in the column widths.
    std::vector<Row> rows = {{"result", "file", "output", "notes"}};
    // Indexed by the numeric value of Outcome, which must therefore stay within 0 to 3; the same
    // values set the order of the totals.
    size_t counts[4] = {};
    size_t replaced = 0;
    for (const FileJob& job : jobs) {
        ++counts[static_cast<size_t>(job.outcome)];
        if (job.outcome == Outcome::kOk || job.outcome == Outcome::kPartial) replaced += job.result.replaced ? 1 : 0;
        // A skipped job still shows its output path, the file that was already there.
        const bool has_output = job.outcome != Outcome::kFailed && !job.result.output.empty();
        rows.push_back({OutcomeName(job.outcome), TerminalText(job.input.path),
                        has_output ? TerminalText(job.result.output) : "-", TerminalText(Notes(job))});
    }
    size_t widths[3] = {};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.result.size());
        widths[1] = std::max(widths[1], row.file.size());
        widths[2] = std::max(widths[2], row.output.size());
    }
    std::string text;
    for (const Row& row : rows) {
        text += Padded(row.result, widths[0] + 2) + Padded(row.file, widths[1] + 2) +
                Padded(row.output, widths[2] + 2) + row.notes;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        text += "\n";
    }
    text += std::to_string(jobs.size()) + (jobs.size() == 1 ? " file: " : " files: ");
    // Outcomes that did not occur are listed too, with 0.
    for (size_t i = 0; i < 4; ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(counts[i]) + " " + OutcomeName(static_cast<Outcome>(i));
    if (replaced > 0) {
        text += "; " + std::to_string(replaced) + " existing output" + (replaced == 1 ? "" : "s") + " replaced";
    }
    WriteOut(text + "\n");
}

Json ReportEntry(const FileJob& job) {
    namespace rj = report_json;
    const RemuxResult& r = job.result;
    // The error as the listings write it: the message with the file's name.
    const std::string message = job.message.empty() ? job.input.path + ": " + job.error : job.message;
    // Json keeps insertion order, so the order of the assignments below is the order of members in
    // the report.
    Json j = job.outcome == Outcome::kFailed ? rj::ErrorEntry(job.input.path, message) : rj::FileEntry(job.input.path);
    j[rj::kStatus] = OutcomeName(job.outcome);
    j["exit_status"] = job.status;
    j["size"] = job.size;
    // Null rather than left out, so a reader finds the member in every entry.
    j[rj::kOutput] = job.outcome == Outcome::kFailed || r.output.empty() ? Json(nullptr) : Json(ValidUtf8(r.output));
    // The members below describe a written file, so failed and skipped entries end here.
    if (job.outcome == Outcome::kFailed || job.outcome == Outcome::kSkipped) return j;
    j["replaced"] = r.replaced;
    // Set to an array first, so that no codec ids give [] and not a missing member.
    j[rj::kTracks] = Json::array();
    for (const std::string& id : r.codec_ids) j[rj::kTracks].push_back({{"codec_id", id}});
    j[rj::kDuration] = static_cast<double>(r.duration_ms) / 1000.0;
    j["blocks"] = r.blocks;
    j["bytes_written"] = r.bytes;
    j[rj::kDamage] = r.damage;
    j[rj::kWarnings] = Json::array();
    for (const std::string& warning : r.warnings) j[rj::kWarnings].push_back(ValidUtf8(warning));
    return j;
}

}  // namespace rmdemux
