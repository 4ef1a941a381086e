/*
 * Keeps the rows of a run in one process-wide list and turns them into a text table. Adding and
 * formatting take the same mutex, so rows may come from several threads. Formatting sums the
 * totals while it prints the rows and leaves the list as it is, so a second call prints the same
 * rows again.
 */
#include "tests/conformance/report.h"

#include <cstdio>
#include <mutex>

namespace conformance {

namespace {

std::mutex& ReportMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers hold the mutex from ReportMutex for as long as they use the returned reference.
std::vector<ReportRow>& Rows() {
    static std::vector<ReportRow> rows;
    return rows;
}

// `ffmpeg_seeks`: the seeks compared with FFmpeg's, of which `seeks_agreeing` agreed.
std::string Line(const ReportRow& row, bool vs_ffmpeg, size_t ffmpeg_seeks) {
    // Stays a dash for a row whose seeks were not compared.
    char agree[48] = "-";
    if (vs_ffmpeg) std::snprintf(agree, sizeof agree, "%zu/%zu", row.seeks_agreeing, ffmpeg_seeks);
    char text[256];
    std::snprintf(text, sizeof text, "%-44s %9zu %9zu %9zu %9zu %6zu %11s %6zu\n", row.file.c_str(), row.units_compared,
                  row.units_identical, row.frames_compared, row.frames_identical, row.seeks, agree, row.seeks_right);
    return text;
}

}  // namespace

void AddReportRow(ReportRow row) {
    const std::lock_guard<std::mutex> lock(ReportMutex());
    Rows().push_back(std::move(row));
}

std::string FormatReport() {
    const std::lock_guard<std::mutex> lock(ReportMutex());
    // Without rows there is no heading either.
    if (Rows().empty()) return {};
    char head[256];
    std::snprintf(head, sizeof head, "%-44s %9s %9s %9s %9s %6s %11s %6s\n", "file", "units", "identical", "frames",
                  "identical", "seeks", "agree", "right");
    std::string text =
        "\nConformance with FFmpeg. units, frames: compared and identical. seeks: made; agree: landing where\n"
        "FFmpeg's av_seek_frame(BACKWARD) lands; right: on the last keyframe at or before the target.\n";
    text += head;
    ReportRow total;
    total.file = "TOTAL";
    // Rows without an FFmpeg comparison add to the seeks total but not to this count: 10 seeks
    // with 9 agreeing, plus 5 uncompared, give 15 seeks and 9/10.
    size_t ffmpeg_seeks = 0;
    for (const ReportRow& row : Rows()) {
        text += Line(row, row.seeks_vs_ffmpeg, row.seeks);
        total.units_compared += row.units_compared;
        total.units_identical += row.units_identical;
        total.frames_compared += row.frames_compared;
        total.frames_identical += row.frames_identical;
        total.seeks += row.seeks;
        total.seeks_right += row.seeks_right;
        if (row.seeks_vs_ffmpeg) {
            total.seeks_agreeing += row.seeks_agreeing;
            ffmpeg_seeks += row.seeks;
        }
    }
    text += Line(total, true, ffmpeg_seeks);
    // The heading goes out once, before the first note, and not at all without notes.
    bool any_note = false;
    for (const ReportRow& row : Rows()) {
        for (const std::string& note : row.notes) {
            if (!any_note) text += "Explained differences:\n";
            any_note = true;
            text += "  " + row.file + ": " + note + "\n";
        }
    }
    return text;
}

}  // namespace conformance
