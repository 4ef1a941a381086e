#include "tools/rmdemux/file_list.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tools/rmdemux/commands.h"
#include "tools/rmdemux/text.h"
#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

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
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

int ForEachFile(const std::vector<std::string>& files, ListFormat format, bool headings,
                const std::function<int(const FileSlot& slot)>& one) {
    if (files.size() == 1) return one(FileSlot{files.front(), false, ""});

    const bool json = format == ListFormat::kJson;
    const std::string indent = "\n    ";
    int status = kExitOk;
    if (json) WriteOut("{\n  \"files\": [");
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        if (json) {
            WriteOut(i == 0 ? indent : "," + indent);
        } else if (format == ListFormat::kCsv) {
            std::string row = "file,";
            row.append(CsvField(ValidUtf8(file))).append("\n");
            WriteOut(row);
        } else if (headings) {
            std::string heading = i == 0 ? "" : "\n";
            heading.append("==> ").append(TerminalText(file)).append(" <==\n");
            WriteOut(heading);
        }
        int file_status = kExitOk;
        try {
            file_status = one(FileSlot{file, true, json ? indent.substr(1) : ""});
        } catch (const ToolError& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", TerminalText(e.what()).c_str());
            file_status = e.exit_code();
            if (json) {
                nlohmann::ordered_json entry;
                entry["file"] = ValidUtf8(file);
                entry["error"] = ValidUtf8(e.what());
                WriteOut(Indented(entry.dump(2), indent.substr(1)));
            }
        }
        status = std::max(status, file_status);
    }
    if (json) WriteOut("\n  ]\n}\n");
    return status;
}

}  // namespace rmdemux
