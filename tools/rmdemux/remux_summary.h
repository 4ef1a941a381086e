// What a batch remux says at the end: the summary table on stdout and the report entries.
#ifndef RMDEMUX_REMUX_SUMMARY_H
#define RMDEMUX_REMUX_SUMMARY_H

#include <vector>

#include "tools/rmdemux/remux_batch.h"
#include "tools/rmdemux/report_json.h"

namespace rmdemux {

// One row per file (result, file, output, notes), then the totals.
void PrintSummary(const std::vector<FileJob>& jobs);

// The file's entry in the --report document.
report_json::Json ReportEntry(const FileJob& job);

}  // namespace rmdemux

#endif
