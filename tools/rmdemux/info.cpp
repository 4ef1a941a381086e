// `rmdemux info`: the description the plug-in's probe gives, the plug-in's buffer-size
// hint and each stream's codec data, with what the file says about itself read through
// the container library: content description, logical-fileinfo properties, index,
// stored codec tags and the streams the plug-in does not describe.
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/rmdemux/codec_names.h"
#include "tools/rmdemux/commands.h"
#include "tools/rmdemux/container_view.h"
#include "tools/rmdemux/damage.h"
#include "tools/rmdemux/directory_inputs.h"
#include "tools/rmdemux/file_list.h"
#include "tools/rmdemux/report_json.h"
#include "tools/rmdemux/text.h"
#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

namespace {

using Json = report_json::Json;

// What the container library found; empty when it cannot read the file (the plug-in
// accepted it, so this does not happen with the same code, but a file can change).
struct FileFacts {
    StoredDescription description;
    std::vector<StoredStream> streams;
    // Derived from the number of entries: an index without entries counts as none.
    bool has_index = false;
    size_t index_entries = 0;
    // The stream the index entries belong to (the main one), when there are entries.
    std::optional<uint32_t> indexed_stream;
};

// Takes the facts from the container view when there is one, and otherwise from the tags and codec
// tags the unit source offers. In the second case the index fields keep their defaults, so the
// output reports no index.
FileFacts ReadFacts(const UnitSource& source, const ContainerView* view) {
    FileFacts facts;
    if (view == nullptr) {
        // Not a RealMedia file: what its own reader knows.
        SourceTags tags = source.Tags();
        facts.description.title = std::move(tags.title);
        facts.description.author = std::move(tags.author);
        facts.description.copyright = std::move(tags.copyright);
        facts.description.comment = std::move(tags.comment);
        for (const StreamEntry& entry : source.streams()) {
            StoredStream stored;
            stored.number = static_cast<uint16_t>(entry.number());
            stored.codec_tag = source.StoredCodecTag(entry.number());
            // A tag of 0 counts as nothing stored. The stream then stays out of the list, and the
            // output names its codec from the fourcc of the source's own stream entry.
            if (stored.codec_tag != 0) facts.streams.push_back(stored);
        }
        return facts;
    }
    facts.description = view->Description();
    facts.streams = view->Streams();
    facts.index_entries = view->file().index_entries.size();
    facts.has_index = facts.index_entries > 0;
    const std::optional<uint16_t> main_stream = view->file().FindMainStream();
    // Left empty when there are no entries or no main stream; IndexedKeyframes then has no count
    // for any stream.
    if (facts.has_index && main_stream) facts.indexed_stream = *main_stream;
    return facts;
}

// Callers take null to mean that nothing is stored under this number, and fall back to what the
// unit source says of the stream.
const StoredStream* StoredOf(const FileFacts& facts, uint32_t number) {
    return ContainerView::FindStream(facts.streams, number);
}

// A property's value as text: integers in decimal, text from Windows-1252, other bytes in hex.
std::string PropertyText(const rmvb::FileInfoProperty& p) {
    // The type alone is not enough: an integer property whose value is, say, 2 bytes long fails
    // this test and ends up as hex below, without p.integer being used.
    if (p.type == static_cast<int32_t>(rmvb::PropertyType::kInteger) && p.value.size() == 4) {
        return std::to_string(p.integer);
    }
    if (p.type == static_cast<int32_t>(rmvb::PropertyType::kText)) return Windows1252ToUtf8(p.value);
    return HexText({reinterpret_cast<const uint8_t*>(p.value.data()), p.value.size()});
}

// Makes the same test as PropertyText, so that a value is a JSON number exactly where the text
// output shows a decimal one. The two conditions have to change together.
Json PropertyJson(const rmvb::FileInfoProperty& p) {
    Json j;
    j["name"] = Windows1252ToUtf8(p.name);
    if (p.type == static_cast<int32_t>(rmvb::PropertyType::kInteger) && p.value.size() == 4) {
        j["value"] = p.integer;
    } else {
        j["value"] = PropertyText(p);
    }
    return j;
}

// The number of index entries of the stream (its keyframes as the index lists them), when
// the index belongs to it.
std::optional<size_t> IndexedKeyframes(const FileFacts& facts, uint32_t stream) {
    // An empty optional is unequal to every number, so this also covers a file without an index.
    // With indexed_stream 1 and 40 entries, stream 1 gets 40 and stream 0 gets nothing.
    if (facts.indexed_stream != stream) return std::nullopt;
    return facts.index_entries;
}

// Joins the source's description of the stream with the stored record. When stored is null,
// codec_tag, mime_type and max_bit_rate are still written, as "" or 0, so that their keys do not
// come and go. The declared size, the index count and the codec bytes are left out when they do
// not apply.
Json StreamJson(const StreamEntry& entry, const StoredStream* stored, const std::vector<uint8_t>& extra, bool verbose,
                std::optional<size_t> indexed_keyframes) {
    const StreamInfo& s = *entry.info;
    Json j;
    j["stream"] = s.stream_number;
    j["kind"] = entry.kind_name();
    j["codec_name"] = stored != nullptr ? CodecName(stored->codec_tag) : FourCCLabel(s.fourcc);
    j["codec_tag"] = stored != nullptr ? FourCCText(stored->codec_tag) : "";
    j["fourcc"] = FourCCText(s.fourcc);
    j["name"] = ValidUtf8(Utf16ToUtf8(s.name, std::size(s.name)));
    j["mime_type"] = stored != nullptr ? ValidUtf8(stored->mime_type) : "";
    j["bit_rate"] = s.bit_rate;
    j["max_bit_rate"] = stored != nullptr ? stored->max_bit_rate : 0;
    j["duration"] = s.duration;
    if (entry.video) {
        j["width"] = s.width;
        j["height"] = s.height;
        // One nonzero value is enough to write the pair; when both are zero neither key appears.
        if (s.declared_width != 0 || s.declared_height != 0) {
            j["declared_width"] = s.declared_width;
            j["declared_height"] = s.declared_height;
        }
        j["frame_rate"] = s.frame_rate;
        // The plug-in's count is duration × frame rate, not a count of frames.
        j["frame_count"] = s.frame_count;
        // Goes with the count in every video entry, so that a consumer of the JSON need not know
        // how the number was made.
        j["frame_count_estimated"] = true;
        if (indexed_keyframes) j["indexed_keyframes"] = *indexed_keyframes;
    } else {
        j["sample_rate"] = s.sample_rate;
        j["channels"] = s.channels;
        j["bits_per_sample"] = s.bits_per_sample;
        j["pcm_bytes_per_second"] = s.bytes_per_second;
        j["frame_size"] = s.frame_size;
    }
    // The size is given in any case, the bytes themselves only on request, since as hex they take
    // two digits or more each.
    j["extradata_size"] = extra.size();
    if (verbose) j["extradata"] = HexText(extra);
    return j;
}

// The entry for a stream that is in the stored list but not among the source's streams. Its kind
// is "data" whatever the MIME type says, and it has no codec, duration or extradata keys.
Json DataStreamJson(const StoredStream& stored) {
    Json j;
    j["stream"] = stored.number;
    j["kind"] = "data";
    j["mime_type"] = ValidUtf8(stored.mime_type);
    j["name"] = ValidUtf8(stored.name);
    j["bit_rate"] = stored.avg_bit_rate;
    return j;
}

// Sixteen bytes a line: offset, hex, printable characters.
std::string HexDump(const std::vector<uint8_t>& bytes, const char* indent) {
    std::string text;
    // Twenty bytes make two lines, at offsets 0000 and 0010, the second with 4 bytes. Empty input
    // gives an empty text.
    for (size_t line = 0; line < bytes.size(); line += 16) {
        std::string hex;
        std::string chars;
        for (size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                hex += Format("%02x ", bytes[i]);
                // Only printable ASCII is shown as itself. Control codes, 0x7F and bytes from 0x80
                // up become a dot, so that codec data cannot disturb the terminal and each byte
                // takes one column.
                chars.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.');
            } else {
                // As wide as one "%02x " group, so that the character column of a short last line
                // stays under the others.
                hex += "   ";
            }
        }
        text += Format("%s%04zx  ", indent, line) + hex + " " + chars + "\n";
    }
    return text;
}

// The text counterpart of StreamJson, with the same fallback to the fourcc when nothing is stored.
// `reader` is the name printed as the origin of that fourcc.
std::string StreamText(const StreamEntry& entry, const StoredStream* stored, const std::vector<uint8_t>& extra,
                       bool verbose, std::optional<size_t> indexed_keyframes, const std::string& reader) {
    const StreamInfo& s = *entry.info;
    const std::string codec = stored != nullptr ? CodecName(stored->codec_tag) : FourCCLabel(s.fourcc);
    std::string text = Format("Stream %u: %s, ", s.stream_number, entry.kind_name()) + codec + " \"" +
                       TerminalText(Utf16ToUtf8(s.name, std::size(s.name))) + "\"\n";
    if (stored != nullptr) {
        // Both tags are shown because the stored one and the one the reader gives can differ, as
        // they come from separate sources.
        text += "    codec tag:        " + FourCCLabel(stored->codec_tag) + " as stored, " + FourCCLabel(s.fourcc) +
                " from " + reader + "\n";
    }
    text += Format("    bit rate:         %u b/s (stored average)\n", s.bit_rate);
    text += Format("    duration:         %s (%.3f s)\n", ClockText(s.duration).c_str(), s.duration);
    if (entry.video) {
        text += Format("    size:             %ux%u", s.width, s.height);
        if (s.declared_width != 0 || s.declared_height != 0) {
            text += Format(" (declared %ux%u)", s.declared_width, s.declared_height);
        }
        text += "\n";
        text += Format("    frame rate:       %.3f fps\n", s.frame_rate);
        text += Format("    frames:           about %d (estimated: duration x frame rate; 'packets' counts them)\n",
                       s.frame_count);
        if (indexed_keyframes) text += Format("    keyframes:        %zu (in the index)\n", *indexed_keyframes);
    } else {
        text += Format("    sample rate:      %u Hz\n", s.sample_rate);
        text += Format("    channels:         %u\n", s.channels);
        text += Format("    bits per sample:  %u\n", s.bits_per_sample);
        // The two rates are in different units, hence the explicit labels: 176400 bytes/s of
        // decoded sound is 1411200 b/s, to be held against a stored rate of, for example, 64000
        // b/s.
        text += Format("    decoded PCM rate: %d bytes/s (the stream stores %u b/s)\n", s.bytes_per_second, s.bit_rate);
        text += Format("    frame size:       %u bytes\n", s.frame_size);
    }
    text += Format("    codec data:       %zu bytes\n", extra.size());
    if (verbose) text += HexDump(extra, "      ");
    return text;
}

std::string DataStreamText(const StoredStream& stored) {
    return Format("Stream %u: data, ", stored.number) + TerminalText(stored.mime_type) + " \"" +
           TerminalText(stored.name) + "\" (the plug-in does not describe it)\n";
}

// Stream numbers of the plug-in's streams and the stored ones together, in order.
std::set<uint32_t> AllStreamNumbers(const UnitSource& session, const FileFacts& facts) {
    // The set both sorts the numbers and merges those found in the two lists: source streams 0 and
    // 1 with stored streams 0, 1 and 2 give 0, 1, 2. A number from here is therefore in at least
    // one of the lists, which the loops in InfoOne rely on.
    std::set<uint32_t> numbers;
    for (const StreamEntry& entry : session.streams()) numbers.insert(entry.number());
    for (const StoredStream& s : facts.streams) numbers.insert(s.number);
    return numbers;
}

// Paired by position with the content array in InfoOne, whose length drives the loop, so the two
// must keep the same order and number of items.
constexpr const char* kContentLabels[] = {"Title:        ", "Author:       ", "Copyright:    ", "Comment:      "};

// The one line of --brief: name, duration, streams with codec and size, index, and the
// verdict of the declared sizes.
std::string BriefLine(const std::string& file, const UnitSource& session, const FileFacts& facts,
                      const DamageReport& damage) {
    std::string line = TerminalText(file) + ": " + ClockText(session.duration());
    // Only the source's streams are named here. A stream known from the stored list alone is not
    // mentioned, and "no streams" below can stand for a file that has such streams.
    for (const StreamEntry& entry : session.streams()) {
        const StreamInfo& s = *entry.info;
        const StoredStream* stored = StoredOf(facts, entry.number());
        line += std::string(", ") + entry.kind_name() + " " +
                (stored != nullptr ? CodecName(stored->codec_tag) : FourCCLabel(s.fourcc));
        line += entry.video ? Format(" %ux%u", s.width, s.height) : Format(" %u Hz %u ch", s.sample_rate, s.channels);
    }
    if (session.streams().empty()) line += ", no streams";
    line += facts.has_index ? Format(", index of %zu entries", facts.index_entries) : std::string(", no index");
    // The verdict covers what the declared sizes show and the findings the reader itself added, as
    // InfoOne merges both into this report.
    line += damage.clean() ? std::string(", intact") : ", damaged (" + damage.Summary() + ")";
    return line + "\n";
}

// Describes one file. The source, the facts and the damage are gathered before the first write,
// because ForEachFile expects a ToolError to come before any output for the file. Damage leads to
// warnings or a verdict but not to a failure status: the result is kExitOk on each path that
// returns. When both are set, --json wins over --brief.
int InfoOne(const FileSlot& slot, const InfoOptions& options, const std::string& plugin,
            report_json::FilesDocument* report) {
    const std::string& file = slot.file;
    const std::unique_ptr<UnitSource> source = OpenUnitSource(file, plugin);
    UnitSource& session = *source;
    // One header walk for the facts and the damage.
    const std::unique_ptr<ContainerView> view = ContainerView::Open(file);
    const FileFacts facts = ReadFacts(session, view.get());
    // What the headers declare and the file lacks; info reads no units, so only that.
    DamageReport damage =
        view ? AnalyseDamage(*view, file, ReadingObserved{}, DamageWalk::kDeclaredOnly) : DamageReport{};
    // Merged before any output is made, so that the JSON, the brief verdict and the warnings rest
    // on the same list. Without a container view these are the only findings.
    AddReaderFindings(session.OwnFindings(), damage);
    const StoredDescription& d = facts.description;
    const std::string* content[] = {&d.title, &d.author, &d.copyright, &d.comment};

    // Built only when called, for the report and for --json, so a plain text run without a report
    // does not pay for it. It captures by reference and must not outlive this function.
    const auto entry_json = [&] {
        Json j = report_json::FileEntry(file);
        j["size"] = session.file_size();
        j["format"] = FourCCText(session.format());
        j["format_name"] = session.format_name();
        j["duration"] = session.duration();
        j["title"] = Windows1252ToUtf8(d.title);
        j["author"] = Windows1252ToUtf8(d.author);
        j["copyright"] = Windows1252ToUtf8(d.copyright);
        j["comment"] = Windows1252ToUtf8(d.comment);
        // Set to an array explicitly, since a value that nothing is pushed to would otherwise be
        // written as null or be missing, not as [].
        j["file_info"] = Json::array();
        for (const auto& p : d.properties) j["file_info"].push_back(PropertyJson(p));
        j["file_info_omitted"] = d.omitted_properties;
        j["has_index"] = facts.has_index;
        j["index_entries"] = facts.index_entries;
        j["buffer_size_hint"] = session.max_unit_size();
        j["streams"] = Json::array();
        for (const uint32_t number : AllStreamNumbers(session, facts)) {
            const StoredStream* stored = StoredOf(facts, number);
            // The source's entry comes first and is completed with the stored record; a number
            // that only the stored list has becomes a data stream. The text output below makes the
            // same choice, so both forms list the same streams.
            if (const StreamEntry* entry = session.FindStream(number)) {
                j["streams"].push_back(StreamJson(*entry, stored, session.ExtraData(number), options.verbose,
                                                  IndexedKeyframes(facts, number)));
            } else if (stored != nullptr) {
                j["streams"].push_back(DataStreamJson(*stored));
            }
        }
        j[report_json::kWarnings] = Json::array();
        for (const DamageProblem& p : damage.problems) j[report_json::kWarnings].push_back(ValidUtf8(p.message));
        j[report_json::kDamage] = report_json::DamageJson(damage);
        return j;
    };
    // Added whatever the visible format is, so the report holds the full entry even when the
    // terminal gets one brief line.
    if (report != nullptr) report->Add(entry_json());
    if (options.json) {
        // dump(2) indents the document from column 0; slot.indent then shifts its later lines to
        // where the entry sits in the "files" array.
        WriteOut(Indented(entry_json().dump(2), slot.indent));
        WarnDamage(file, damage);
        return kExitOk;
    }
    // The line carries the verdict: no warnings beside it.
    if (options.brief) {
        WriteOut(BriefLine(file, session, facts, damage));
        return kExitOk;
    }

    std::string text =
        "File:         " + TerminalText(file) + Format(" (%lld bytes)\n", static_cast<long long>(session.file_size()));
    text += "Format:       " + session.format_name() + " (" + FourCCText(session.format()) + ")\n";
    text += Format("Duration:     %s (%.3f s)\n", ClockText(session.duration()).c_str(), session.duration());
    for (size_t i = 0; i < std::size(content); ++i) {
        // An empty field has no line here, while the JSON writes it as an empty string.
        if (!content[i]->empty()) text += kContentLabels[i] + TerminalText(Windows1252ToUtf8(*content[i])) + "\n";
    }
    text += facts.has_index ? Format("Index:        yes, %zu entries\n", facts.index_entries)
                            : std::string("Index:        no\n");
    text += Format("Buffer hint:  %u bytes (%s's unit buffer size; 'packets' shows the largest unit)\n",
                   session.max_unit_size(), session.reader_name().c_str());
    if (!d.properties.empty()) {
        text += "File info:\n";
        for (const auto& p : d.properties) {
            text += "    " + TerminalText(Windows1252ToUtf8(p.name)) + ": " + TerminalText(PropertyText(p)) + "\n";
        }
        if (d.omitted_properties > 0) {
            // The limits named are those of a default PropertyLimits, so this text is right only
            // while the properties are read with the defaults.
            text += Format("    (%llu more not shown: at most %zu a stream, %zu in all)\n",
                           static_cast<unsigned long long>(d.omitted_properties), PropertyLimits{}.per_stream,
                           PropertyLimits{}.total);
        }
    }
    const std::set<uint32_t> numbers = AllStreamNumbers(session, facts);
    // Counts the data streams too, so the number can be higher than the count of streams in the
    // --brief line.
    text += Format("Streams:      %zu\n", numbers.size());
    WriteOut(text);
    // A stream at a time: a file may declare tens of thousands.
    for (const uint32_t number : numbers) {
        const StoredStream* stored = StoredOf(facts, number);
        if (const StreamEntry* entry = session.FindStream(number)) {
            WriteOut(StreamText(*entry, stored, session.ExtraData(number), options.verbose,
                                IndexedKeyframes(facts, number), session.reader_name()));
        } else if (stored != nullptr) {
            WriteOut(DataStreamText(*stored));
        }
    }
    WarnDamage(file, damage);
    return kExitOk;
}

}  // namespace

// Expands the arguments to a list of paths, hands each to InfoOne through ForEachFile and, if a
// report was asked for, writes it after the loop. `reporting` is null without a report, which is
// how InfoOne and the handler below know to collect nothing.
int RunInfo(const InfoOptions& options, const std::string& plugin) {
    const FileArguments files = ExpandFileArguments(options.files, options.recursive);
    report_json::FilesDocument report;
    report_json::FilesDocument* reporting = options.report.empty() ? nullptr : &report;
    // With --brief each line names its file, so headings are off and a failure line is set. That
    // failure line also keeps ForEachFile from its shortcut for a single file: one unreadable file
    // then gives a line of its own instead of ending the run with an exception.
    const int status = ForEachFile(
        files.paths, options.json ? ListFormat::kJson : ListFormat::kText, !options.brief,
        [&](const FileSlot& slot) {
            try {
                // Inside the try, so that a ToolError from the check is recorded against this file
                // just as one from InfoOne is.
                files.Check(slot.file);
                return InfoOne(slot, options, plugin, reporting);
            } catch (const ToolError& e) {
                // Recorded for the report and then thrown on, because ForEachFile still has to
                // write the visible entry or line, print the message and take the exit status from
                // the exception.
                if (reporting != nullptr) report.Add(report_json::ErrorEntry(slot.file, e.what()));
                throw;
            }
        },
        options.brief ? FailureLine([](const std::string& file, const std::string& reason) {
            return TerminalText(file) + ": cannot be read (" + TerminalText(reason) + ")";
        })
                      : FailureLine{});
    if (reporting != nullptr) report_json::WriteReport(options.report, report, files.paths);
    return status;
}

}  // namespace rmdemux
