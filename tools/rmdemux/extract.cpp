// `rmdemux extract`: one audio stream's units into a file players read. The output
// appears under its name only once everything has been written (see output_file.h).

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/rmdemux/adts.h"
#include "tools/rmdemux/commands.h"
#include "tools/rmdemux/damage.h"
#include "tools/rmdemux/output_file.h"
#include "tools/rmdemux/progress.h"
#include "tools/rmdemux/text.h"
#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

namespace {

// The values index `kWhat` in RunExtract, so the order here and there must agree.
enum class Container { kAdts, kAc3, kStored };

#ifdef RMDEMUX_HAVE_REMUX
constexpr bool kHaveRemux = true;
#else
constexpr bool kHaveRemux = false;
#endif

// `text` as one shell word: as it is when it has only safe characters, else in single quotes.
std::string ShellWord(const std::string& text) {
    // An empty text is not plain: it has to become '' or the shell would drop the word.
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_./,:+=@%-") == std::string::npos;
    if (plain) return text;
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened: it's becomes 'it'\''s'.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The remux command line that writes the stream to Matroska, where this build has remux.
std::string RemuxHint(const std::string& file, uint32_t stream, bool video) {
    // Callers append the hint unconditionally, so without remux it is empty and their message ends
    // cleanly; otherwise it brings its own "; ".
    if (!kHaveRemux) return {};
    return "; 'rmdemux remux " + TerminalText(ShellWord(file)) + " --stream " + std::to_string(stream) + " -o " +
           (video ? "OUT.mkv" : "OUT.mka") + "' writes it to Matroska, which players read";
}

}  // namespace

// Settles the output form from the stream's fourcc, copies the units, then judges damage before
// committing. Every refusal is thrown ahead of Commit, so a failed run does not publish a file
// under the output name.
int RunExtract(const ExtractOptions& options, const std::string& plugin) {
    const std::unique_ptr<UnitSource> source = OpenUnitSource(options.file, plugin);
    UnitSource& session = *source;
    const StreamEntry& entry = session.RequireStream(options.stream);
    const std::string fourcc = FourCCText(entry.info->fourcc);
    const std::string label = FourCCLabel(entry.info->fourcc);
    const std::string which = options.file + ": stream " + std::to_string(options.stream);
    if (entry.video) {
        throw ToolError(kExitFailure, which + " is RealVideo (" + label + "); extract writes audio only" +
                                          RemuxHint(options.file, options.stream, true));
    }
    Container container = Container::kStored;
    AdtsFields adts;
    if (fourcc == "RAAC" || fourcc == "RACP") {
        const std::vector<uint8_t> config = session.ExtraData(options.stream);
        // Shared by both steps below: whichever one fails leaves its reason here for the message.
        std::string error;
        const auto parsed = ParseAudioSpecificConfig(config, &error);
        const auto fields = parsed ? AdtsFieldsFor(*parsed, &error) : std::nullopt;
        if (!fields) throw ToolError(kExitFailure, which + " (AAC): " + error);
        adts = *fields;
        container = Container::kAdts;
    } else if (fourcc == "AC3 ") {
        container = Container::kAc3;
    } else {
        std::fprintf(
            stderr,
            "warning: stream %u (%s) is written as the raw units stored in the file; most players cannot read them%s\n",
            options.stream, label.c_str(), RemuxHint(options.file, options.stream, false).c_str());
    }

    // Opened only after the stream has been accepted, so a video stream or an unusable AAC
    // configuration is refused before any output exists.
    OutputFile output(options.output, {options.file});
    Progress progress(session.file_size(), Progress::ShouldShow(session.file_size()));
    UnitView unit;
    UnitRuns runs;
    uint64_t units = 0;
    while (session.Next(unit, options.stream)) {
        if (container == Container::kAdts) {
            // The frame length in an ADTS header is a 13-bit field that also counts the header, so
            // a longer unit cannot be described. The whole extraction fails rather than leaving
            // the unit out.
            if (unit.bytes.size() > kMaxAdtsPayload) {
                throw ToolError(kExitFailure, which + ": an AAC unit of " + std::to_string(unit.bytes.size()) +
                                                  " bytes at " + SecondsText(unit.time) +
                                                  " s does not fit an ADTS frame");
            }
            const AdtsHeader header = MakeAdtsHeader(adts, static_cast<uint32_t>(unit.bytes.size()));
            output.Write(header);
        }
        output.Write(unit.bytes);
        // Collected for ObserveReading, which needs the runs of every unit read to compare them
        // with the stream's packets.
        runs.Add(unit.stream, unit.time);
        ++units;
        progress.Update(session.position());
    }
    progress.Finish();
    // Fails even without --strict, and before the damage analysis, so no damage warnings accompany
    // this error.
    if (units == 0) throw ToolError(kExitFailure, which + " delivered no units; nothing was written");
    // Has to follow the loop, as the observations describe a session read to its end, and precede
    // Commit, so that --strict can still abandon the output.
    DamageReport damage =
        AnalyseDamage(options.file, ObserveReading(session, runs, {options.stream}), DamageWalk::kWhenSuspect);
    // Must join the report before partial() is asked, since these problems count towards it too.
    AddReaderFindings(session.OwnFindings(), damage);
    if (options.strict && damage.partial()) {
        // The output is abandoned: whatever was at OUT stays.
        WarnDamage(options.file, damage);
        // Units sent to standard output cannot be taken back, so that message calls them partial
        // instead of saying nothing was written.
        throw ToolError(kExitFailure,
                        output.to_stdout()
                            ? "the units written to standard output are partial: reading passed "
                              "over damage (--strict)"
                            : TerminalText(output.name()) + " was not written: reading passed over damage (--strict)");
    }
    // A damaged or cut file still gives what could be read: it is kept, and said to be partial.
    output.Commit();

    // In the order of Container: kAc3 is 1 and picks "raw AC-3".
    static constexpr const char* kWhat[] = {"ADTS", "raw AC-3", "the stored units"};
    const std::string summary = "stream " + std::to_string(options.stream) + " (" + label +
                                "): " + Counted(units, "unit") + ", " + Counted(output.written(), "byte") +
                                " written to " + TerminalText(output.name()) + " as " +
                                kWhat[static_cast<int>(container)] + (damage.partial() ? " (partial)" : "");
    // With the data on stdout, every status line goes to stderr.
    if (output.to_stdout()) {
        std::fprintf(stderr, "%s\n", summary.c_str());
    } else {
        WriteOut(summary + "\n");
    }
    // Comes after the summary, so the warnings follow it. The --strict branch prints its own and
    // throws, so they never appear twice.
    WarnDamage(options.file, damage);
    if (damage.partial()) {
        std::fprintf(stderr,
                     "warning: %s is partial: it holds the units that could be read, not all the file declares\n",
                     TerminalText(output.name()).c_str());
    }
    // Partial output still counts as success here; only --strict turns damage into a failure exit.
    return kExitOk;
}

}  // namespace rmdemux
