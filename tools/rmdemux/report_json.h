// The one JSON shape every command writes (`info`, `packets`, `check` with --json, and
// reports written to a file): a document
//
//   {"format_version": 1, "files": [ENTRY, ...]}
//
// whatever the number of files, so that a script reads one file's output as it reads
// many. Every ENTRY has "file" (the path as given, valid UTF-8) and either the command's
// members or "error" (one line, why the file could not be handled). Members that more
// than one writer fills use the names below, so that a report and a listing agree.
//
// Streaming (a listing may be larger than memory):
//   WriteOut(FilesDocumentHead());
//   for each file: WriteOut(FilesEntrySeparator(first) + Indented(entry text, kEntryIndent));
//   WriteOut(FilesDocumentTail());
// Whole (a report of a batch): FilesDocument doc; doc.Add(entry); doc.Text().
#ifndef RMDEMUX_REPORT_JSON_H
#define RMDEMUX_REPORT_JSON_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace rmdemux {

struct DamageReport;

namespace report_json {

using Json = nlohmann::ordered_json;

// Raised when a member changes meaning or goes; new members keep the version.
constexpr int kFormatVersion = 1;

// Top-level members.
constexpr const char* kFormatVersionKey = "format_version";
constexpr const char* kFiles = "files";

// Entry members shared by the writers.
constexpr const char* kFile = "file";  // the input path
constexpr const char* kError = "error";  // why the file could not be handled
constexpr const char* kStatus = "status";  // "ok", "damaged" ("partial" for written outputs), "failed", "skipped"
constexpr const char* kOutput = "output";  // the file written, where a command writes one
constexpr const char* kTracks = "tracks";  // streams written to the output
constexpr const char* kDuration = "duration";  // seconds
constexpr const char* kDamage = "damage";  // DamageJson below
constexpr const char* kWarnings = "warnings";  // one line per problem passed over, at most the listed ones

// Each entry's text sits two levels deep: this follows every line break of it.
constexpr const char* kEntryIndent = "    ";

// An entry with only its "file".
Json FileEntry(const std::string& file);
// An entry for a file that could not be handled.
Json ErrorEntry(const std::string& file, const std::string& error);

// {"problems": N, "listed": K, "by_kind": {"skipped_range": n, ...}, "bytes_skipped": B}:
// what a damage report counted, however many problems it kept.
Json DamageJson(const DamageReport& report);

// The streaming pieces: the document up to the opening of "files", what goes before an
// entry, and the closing after the last one (with its line break).
std::string FilesDocumentHead();
std::string FilesEntrySeparator(bool first);
std::string FilesDocumentTail();

// A whole document held in memory.
class FilesDocument {
public:
    void Add(Json entry) { entries_.push_back(std::move(entry)); }
    const std::vector<Json>& entries() const { return entries_; }
    // The document, two-space indented, ending in a line break; the same text the
    // streaming pieces give for the same entries.
    std::string Text() const;

private:
    std::vector<Json> entries_;
};

// Writes `document` to `path` through the safe output (what was there survives a
// failure); one of `inputs` is never written over. Throws ToolError.
void WriteReport(const std::string& path, const FilesDocument& document, const std::vector<std::string>& inputs);

}  // namespace report_json
}  // namespace rmdemux

#endif
