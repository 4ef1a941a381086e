// The per-file figures of a conformance run, printed as a table when the run ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace conformance {

struct ReportRow {
    std::string file;
    size_t units_compared = 0;
    size_t units_identical = 0;
    size_t frames_compared = 0;
    size_t frames_identical = 0;
    size_t seeks = 0;
    bool seeks_vs_ffmpeg = true;  // false where FFmpeg cannot seek in the file
    size_t seeks_agreeing = 0;  // landed where FFmpeg's av_seek_frame lands
    size_t seeks_right = 0;  // on the last keyframe at or before the target, by FFmpeg's packets
    std::vector<std::string> notes;  // disagreements that are explained, one line each
};

void AddReportRow(ReportRow row);
// The table of every row added in this process, with the totals.
std::string FormatReport();

}  // namespace conformance
