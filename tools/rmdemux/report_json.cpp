/*
 * Builds the entries and the text of a files document. FileEntry starts an entry and ErrorEntry
 * extends it; FilesDocument::Text joins finished entries with the head, separator and tail
 * functions that a streaming writer calls itself. WriteReport renders that text in memory and
 * passes it to an OutputFile.
 */
#include "tools/rmdemux/report_json.h"

#include <cstdint>
#include <span>

#include "tools/rmdemux/damage.h"
#include "tools/rmdemux/file_list.h"
#include "tools/rmdemux/output_file.h"
#include "tools/rmdemux/text.h"

namespace rmdemux::report_json {

Json FileEntry(const std::string& file) {
    Json entry;
    // Made valid first because dump() throws on a string that is not UTF-8.
    entry[kFile] = ValidUtf8(file);
    return entry;
}

Json ErrorEntry(const std::string& file, const std::string& error) {
    Json entry = FileEntry(file);
    entry[kError] = ValidUtf8(error);
    return entry;
}

Json DamageJson(const DamageReport& report) {
    Json j;
    j["problems"] = report.problem_count;
    j["listed"] = report.problems.size();
    // Starts as an object so that a report without damage gives {} and not null.
    Json by_kind = Json::object();
    for (size_t i = 0; i < kDamageKinds; ++i) {
        if (report.counts[i] != 0) by_kind[DamageKindName(static_cast<DamageKind>(i))] = report.counts[i];
    }
    j["by_kind"] = std::move(by_kind);
    j["bytes_skipped"] = report.skipped_bytes;
    return j;
}

std::string FilesDocumentHead() {
    return std::string("{\n  \"") + kFormatVersionKey + "\": " + std::to_string(kFormatVersion) + ",\n  \"" + kFiles +
           "\": [";
}

// The comma goes before an entry, so a streaming writer need not know which entry is the last.
std::string FilesEntrySeparator(bool first) { return std::string(first ? "" : ",") + "\n" + kEntryIndent; }

std::string FilesDocumentTail() { return "\n  ]\n}\n"; }

std::string FilesDocument::Text() const {
    if (entries_.empty())
        return std::string("{\n  \"") + kFormatVersionKey + "\": " + std::to_string(kFormatVersion) + ",\n  \"" +
               kFiles + "\": []\n}\n";
    std::string text = FilesDocumentHead();
    for (size_t i = 0; i < entries_.size(); ++i) {
        // The separator indents the entry's first line; Indented takes care of the lines after it.
        text += FilesEntrySeparator(i == 0) + Indented(entries_[i].dump(2), kEntryIndent);
    }
    return text + FilesDocumentTail();
}

void WriteReport(const std::string& path, const FilesDocument& document, const std::vector<std::string>& inputs) {
    OutputFile output(path, inputs);
    const std::string text = document.Text();
    output.Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    // Comes last, so an exception while rendering or writing leaves the output uncommitted.
    output.Commit();
}

}  // namespace rmdemux::report_json
