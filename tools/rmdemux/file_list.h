// Commands over several files (`info`, `packets`, `check`): each file is handled on its
// own, and one that fails does not stop the others.
//
// One FILE gives the same output as ever: one JSON document, one text block, and a
// failure ends the run with its message. Several give one text block per file headed by
// its name, or one JSON document {"files": [...]} whose entries are the one-file documents
// (an entry {"file", "error"} for a file that failed). The shape follows the number of
// files given, as mediainfo does, so scripts written for one file keep working.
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
// itself passes false).
int ForEachFile(const std::vector<std::string>& files, ListFormat format, bool headings,
                const std::function<int(const FileSlot& slot)>& one);

// `text` with `indent` after every line break.
std::string Indented(const std::string& text, const std::string& indent);

// One CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

}  // namespace rmdemux

#endif
