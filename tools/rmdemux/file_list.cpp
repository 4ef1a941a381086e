/*
 * Runs one callback over a list of files and merges the outcomes into one exit status. In the
 * loop, a ToolError becomes a JSON entry or a text line for the file that failed, plus a message
 * on stderr, and the next file follows. ForEachFile writes what stands between and around the
 * files, so the callback writes only its own body, which Indented and CsvField help to fit the
 * surrounding format.
 */
#include "tools/rmdemux/file_list.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tools/rmdemux/commands.h"
#include "tools/rmdemux/report_json.h"
#include "tools/rmdemux/text.h"
#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

// The first line gets no indent, as its place is the caller's business: "a\nb" with two spaces
// gives "a\n  b".
std::string Indented(const std::string& text, const std::string& indent) {
    if (indent.empty()) return text;
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out.push_back(c);
        if (c == '\n') out += indent;
    }
    return out;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        // A quote inside the field is doubled, so a"b comes out as "a""b".
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

std::string ErrorReason(const std::string& file, const std::string& error) {
    const std::string prefix = file + ": ";
    // compare stops at the end of a short string, so an error shorter than the prefix is merely
    // unequal and comes back whole.
    return error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
}

int ForEachFile(const std::vector<std::string>& files, ListFormat format, bool headings,
                const std::function<int(const FileSlot& slot)>& one, const FailureLine& failure_line) {
    const bool json = format == ListFormat::kJson;
    // Text and CSV of one file keep their plain shape: no heading, a failure is the run's.
    if (!json && files.size() == 1 && !failure_line) return one(FileSlot{files.front(), false, ""});

    const bool several = files.size() > 1;
    int status = kExitOk;
    if (json) WriteOut(report_json::FilesDocumentHead());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        if (json) {
            // Written before the file is tried, so that its document and an error entry fit the
            // same place in the array.
            WriteOut(report_json::FilesEntrySeparator(i == 0));
        } else if (several && format == ListFormat::kCsv) {
            std::string row = "file,";
            row.append(CsvField(ValidUtf8(file))).append("\n");
            WriteOut(row);
        } else if (several && headings) {
            std::string heading = i == 0 ? "" : "\n";
            heading.append("==> ").append(TerminalText(file)).append(" <==\n");
            WriteOut(heading);
        }
        int file_status = kExitOk;
        try {
            file_status = one(FileSlot{file, several, json ? report_json::kEntryIndent : ""});
        } catch (const ToolError& e) {
            if (json) {
                WriteOut(Indented(report_json::ErrorEntry(file, e.what()).dump(2), report_json::kEntryIndent));
            } else if (failure_line) {
                WriteOut(failure_line(file, ErrorReason(file, e.what())) + "\n");
            }
            // Flushed first so that the message follows the output already written when both
            // streams go to one terminal.
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", TerminalText(e.what()).c_str());
            file_status = e.exit_code();
        }
        status = std::max(status, file_status);
    }
    if (json) WriteOut(report_json::FilesDocumentTail());
    return status;
}

}  // namespace rmdemux
