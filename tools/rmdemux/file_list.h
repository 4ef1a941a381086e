// Commands over several files (`info`, `packets`, `check`): each file is handled on its
// own, and one that fails does not stop the others.
//
// JSON is one document {"format_version", "files": [...]} whatever the number of files
// (see report_json.h), with an entry {"file", "error"} for a file that failed. Text and
// CSV of one file are as they have always been (no heading; a failure ends the run with
// its message); several give one block per file headed by its name.
#ifndef RMDEMUX_FILE_LIST_H
#define RMDEMUX_FILE_LIST_H

#include <functional>
#include <string>
#include <vector>

namespace rmdemux {

enum class ListFormat;

// Where one file's output goes.
struct FileSlot {
    const std::string& file;
    bool several = false;
    // JSON: the text that follows every line break of the file's document, so that it
    // sits indented inside the "files" array ("" for one file).
    std::string indent;
};

// Runs `one` for every file and returns the exit status: the highest status of any file
// (0 when every file succeeded). `one` returns the file's status, or throws ToolError
// before it has written anything for the file. Writes the separators, the per-file
// headings of text and CSV, and the "files" document around the entries.
// `headings`: text blocks start with "==> FILE <==" (a command whose lines name the file
// itself passes false). `failure_line`, when set, gives the text line written to stdout
// for a file that failed, from its name and the reason (the message without "FILE: "),
// so that the listing names every file; the message goes to stderr in any case.
using FailureLine = std::function<std::string(const std::string& file, const std::string& reason)>;
int ForEachFile(const std::vector<std::string>& files, ListFormat format, bool headings,
                const std::function<int(const FileSlot& slot)>& one, const FailureLine& failure_line = {});

// `error` without its leading "FILE: ", where it has one.
std::string ErrorReason(const std::string& file, const std::string& error);

// `text` with `indent` after every line break.
std::string Indented(const std::string& text, const std::string& indent);

// One CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

}  // namespace rmdemux

#endif
