// `rmdemux info`: the description the plug-in's probe gives, with the demuxer's largest
// unit size and each stream's codec initialisation data.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/rmdemux/commands.h"
#include "tools/rmdemux/session.h"
#include "tools/rmdemux/text.h"

namespace rmdemux {

namespace {

using Json = nlohmann::ordered_json;

Json StreamJson(const StreamEntry& entry, const std::vector<uint8_t>& extra, bool verbose) {
    const StreamInfo& s = *entry.info;
    Json j;
    j["stream"] = s.stream_number;
    j["kind"] = entry.kind_name();
    j["fourcc"] = FourCCText(s.fourcc);
    j["name"] = Utf16ToUtf8(s.name, std::size(s.name));
    j["bit_rate"] = s.bit_rate;
    j["duration"] = s.duration;
    if (entry.video) {
        j["width"] = s.width;
        j["height"] = s.height;
        if (s.declared_width != 0 || s.declared_height != 0) {
            j["declared_width"] = s.declared_width;
            j["declared_height"] = s.declared_height;
        }
        j["frame_rate"] = s.frame_rate;
        j["frame_count"] = s.frame_count;
    } else {
        j["sample_rate"] = s.sample_rate;
        j["channels"] = s.channels;
        j["bits_per_sample"] = s.bits_per_sample;
        j["bytes_per_second"] = s.bytes_per_second;
        j["frame_size"] = s.frame_size;
    }
    j["extradata_size"] = extra.size();
    if (verbose) j["extradata"] = HexText(extra);
    return j;
}

// Sixteen bytes a line: offset, hex, printable characters.
std::string HexDump(const std::vector<uint8_t>& bytes, const char* indent) {
    std::string text;
    for (size_t line = 0; line < bytes.size(); line += 16) {
        std::string hex;
        std::string chars;
        for (size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                hex += Format("%02x ", bytes[i]);
                chars.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.');
            } else {
                hex += "   ";
            }
        }
        text += Format("%s%04zx  ", indent, line) + hex + " " + chars + "\n";
    }
    return text;
}

std::string StreamText(const StreamEntry& entry, const std::vector<uint8_t>& extra, bool verbose) {
    const StreamInfo& s = *entry.info;
    std::string text = Format("Stream %u: %s, %s \"", s.stream_number, entry.kind_name(), FourCCLabel(s.fourcc).c_str()) +
                       Utf16ToUtf8(s.name, std::size(s.name)) + "\"\n";
    text += Format("    bit rate:         %u b/s\n", s.bit_rate);
    text += Format("    duration:         %s (%.3f s)\n", ClockText(s.duration).c_str(), s.duration);
    if (entry.video) {
        text += Format("    size:             %ux%u", s.width, s.height);
        if (s.declared_width != 0 || s.declared_height != 0) {
            text += Format(" (declared %ux%u)", s.declared_width, s.declared_height);
        }
        text += "\n";
        text += Format("    frame rate:       %.3f fps\n", s.frame_rate);
        text += Format("    frames:           %d\n", s.frame_count);
    } else {
        text += Format("    sample rate:      %u Hz\n", s.sample_rate);
        text += Format("    channels:         %u\n", s.channels);
        text += Format("    bits per sample:  %u\n", s.bits_per_sample);
        text += Format("    bytes per second: %d\n", s.bytes_per_second);
        text += Format("    frame size:       %u bytes\n", s.frame_size);
    }
    text += Format("    codec data:       %zu bytes\n", extra.size());
    if (verbose) text += HexDump(extra, "      ");
    return text;
}

}  // namespace

int RunInfo(const InfoOptions& options, const std::string& plugin) {
    Session session(options.file, plugin);
    const MediaFileInfo& info = session.info();

    if (options.json) {
        Json j;
        j["file"] = options.file;
        j["size"] = session.file_size();
        j["format"] = FourCCText(info.fourcc);
        j["format_name"] = Utf16ToUtf8(info.name, std::size(info.name));
        j["duration"] = info.duration;
        j["max_unit_size"] = session.max_unit_size();
        j["streams"] = Json::array();
        for (const StreamEntry& entry : session.streams()) {
            j["streams"].push_back(StreamJson(entry, session.ExtraData(entry.number()), options.verbose));
        }
        WriteOut(j.dump(2) + "\n");
        return kExitOk;
    }

    std::string text = "File:         " + options.file + Format(" (%lld bytes)\n", static_cast<long long>(session.file_size()));
    text += "Format:       " + Utf16ToUtf8(info.name, std::size(info.name)) + " (" + FourCCText(info.fourcc) + ")\n";
    text += Format("Duration:     %s (%.3f s)\n", ClockText(info.duration).c_str(), info.duration);
    text += Format("Largest unit: %u bytes\n", session.max_unit_size());
    text += Format("Streams:      %zu\n", session.streams().size());
    for (const StreamEntry& entry : session.streams()) {
        text += StreamText(entry, session.ExtraData(entry.number()), options.verbose);
    }
    WriteOut(text);
    return kExitOk;
}

}  // namespace rmdemux
