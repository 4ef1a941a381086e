// rmdemux: a command-line host of the RealMedia demuxer plug-in. It loads the plug-in
// with dlopen and talks to it only through the binary interface, as any host does.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include <CLI/CLI.hpp>

#include "host/media_info.h"
#include "host/plugin_loader.h"
#include "tools/rmdemux/commands.h"
#include "tools/rmdemux/remux_command.h"
#include "tools/rmdemux/sha1.h"
#include "tools/rmdemux/sheet_command.h"
#include "tools/rmdemux/text.h"
#include "tools/rmdemux/unit_source.h"

#ifndef RMDEMUX_VERSION
// A build that defines the version overrides this; without one the program still compiles and
// --version prints "rmdemux unknown".
#define RMDEMUX_VERSION "unknown"
#endif
#ifndef RMDEMUX_INSTALLED_PLUGIN_DIR
// Defined by the build in the same way. The value goes only to DefaultPluginPath in Run, so it
// affects the default of --plugin and nothing else.
#define RMDEMUX_INSTALLED_PLUGIN_DIR ""
#endif

namespace {

using namespace rmdemux;

// Footer for the main help and for the commands in the loop near the end of Run. `check` sets its
// own text, because there a damaged file also gives 1.
constexpr const char* kExitStatusText =
    "Exit status: 0 on success, 1 when the file cannot be opened or read, is not a RealMedia "
    "file or the work fails, 2 for a wrong command line.";

// The version on stdout and the plug-in it loads; exit 1 when that plug-in cannot be
// loaded, as every other command would fail then.
int PrintVersion(const std::string& plugin_path) {
    // Written before the load is tried, so the version is printed even when the plug-in cannot be
    // loaded.
    WriteOut(std::string("rmdemux ") + RMDEMUX_VERSION + "\n");
    std::string error;
    const auto plugin = rmhost::LoadedPlugin::Load(plugin_path, &error);
    if (!plugin) {
        // stdout may be buffered while stderr is not: without the flush, the error could appear
        // ahead of the version line when both go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "rmdemux: %s\n", error.c_str());
        return kExitFailure;
    }
    // The plug-in's name is a fixed array inside its info structure, so the length passed is that
    // of the whole array.
    WriteOut("plug-in: " + plugin_path + " (" +
             Utf16ToUtf8(plugin->demux_info()->name, std::size(plugin->demux_info()->name)) + ")\n");
    return kExitOk;
}

// A build without SHA-1 says so beside --hash and refuses the flag.
std::string HashHelp() {
    // Only the wording is chosen here. The flag is registered either way, and Run turns it down
    // after parsing, so the user gets the reason instead of an unknown-option error.
    return kHaveSha1 ? "Add the SHA-1 of each unit"
                     : std::string("Add the SHA-1 of each unit; not available: ") + kNoSha1Reason;
}

// CLI11's message on one line, with where to look for the right usage.
std::string UsageLine(const CLI::App& app, const CLI::ParseError& error) {
    // get_subcommands() without arguments gives the commands met on the command line, so a bad
    // option after `packets` yields "rmdemux packets: ... (see 'rmdemux packets --help')", while
    // an error before any command names just "rmdemux".
    std::string command = "rmdemux";
    for (const CLI::App* sub : app.get_subcommands()) command += " " + sub->get_name();
    std::string message = error.what();
    for (char& c : message) {
        if (c == '\n') c = ' ';
    }
    while (!message.empty() && message.back() == ' ') message.pop_back();
    return command + ": " + message + " (see '" + command + " --help')";
}

// The callbacks keep a reference to `format` and run during app.parse, so the caller's options
// must outlive the parse. With neither flag given, `format` keeps the value it came with.
void AddListFormat(CLI::App* command, ListFormat& format, const std::string& csv_rows) {
    auto* json = command->add_flag_callback(
        "--json", [&format] { format = ListFormat::kJson; }, "Write JSON");
    auto* csv = command->add_flag_callback(
        "--csv", [&format] { format = ListFormat::kCsv; }, "Write CSV: " + csv_rows);
    // Giving both flags is a parse error and ends in exit status 2, so the order of the two never
    // decides the format.
    json->excludes(csv);
}

// --brief, -r and --report of the commands that list files; returns --brief.
CLI::Option* AddManyFileOptions(CLI::App* command, bool& brief, bool& recursive, std::string& report,
                                const std::string& brief_help) {
    // Returned because the --json flag it must exclude belongs to the caller, which adds that rule
    // itself.
    auto* option = command->add_flag("--brief", brief, brief_help);
    command->add_flag("-r,--recursive", recursive, "Also take the files of directories inside directories");
    command->add_option("--report", report, "Also write the JSON entries of the files into FILE.json")
        ->type_name("FILE.json");
    return option;
}

// Works in three stages: declare all options, parse once, then check and dispatch. CLI11 writes
// through references into the local option structures, so these have to stay in scope until the
// parse is over. Errors thrown by the commands pass through to main.
int Run(int argc, char** argv) {
    CLI::App app("Describes and demultiplexes RealMedia files through the RMVB demuxer plug-in.", "rmdemux");
    app.footer(kHaveSha1 ? std::string(kExitStatusText)
                         : std::string(kExitStatusText) + "\nNo --hash: " + kNoSha1Reason + ".");
    // Zero commands are allowed so that `rmdemux --version` parses; the missing command is
    // reported at the end of this function. The maximum of one lets the dispatch test the commands
    // in any order.
    app.require_subcommand(0, 1);
    // Lets `rmdemux info a.rm --plugin PATH` work: an option the command does not know is offered
    // to the app. Subcommands copy this setting when they are created, so it has to come before
    // the first add_subcommand.
    app.fallthrough();

    // The default is in place before the option is bound to it; parsing replaces it only when
    // --plugin is given.
    std::string plugin = rmhost::DefaultPluginPath(RMDEMUX_INSTALLED_PLUGIN_DIR);
    app.add_option(
           "--plugin", plugin,
           "The demuxer plug-in to load (default: librmvbdemux.so next to rmdemux, else where cmake --install puts it)")
        ->type_name("PATH");
    bool version = false;
    app.add_flag("--version", version, "Print the version and the plug-in used, then exit");

    InfoOptions info;
    CLI::App* info_command =
        app.add_subcommand("info", "Describe each file: what it says about itself, duration, streams, codec data");
    info_command->add_option("FILE", info.files, "RealMedia files and directories of them")->type_name("")->required();
    auto* info_json = info_command->add_flag("--json", info.json, "Write JSON");
    info_command->add_flag("-v,--verbose", info.verbose, "Also show each stream's codec data in hex");
    AddManyFileOptions(info_command, info.brief, info.recursive, info.report,
                       "One line per file: duration, streams, index, damage by the declared sizes")
        ->excludes(info_json);

    PacketsOptions packets;
    // Kept apart from packets.stream, which is set after parsing and only if the option was given.
    uint32_t packets_stream = 0;
    CLI::App* packets_command =
        app.add_subcommand("packets", "List every unit in delivery order, then a summary per stream");
    packets_command->add_option("FILE", packets.files, "RealMedia files")->type_name("")->required();
    auto* packets_stream_option = packets_command->add_option(
        "--stream", packets_stream, "Only this stream, read in the plug-in's one-stream mode");
    packets_stream_option->type_name("N");
    AddListFormat(packets_command, packets.format,
                  "'packet,STREAM,TIME,TIME_100NS,KEYFRAME,SIZE[,SHA1]' rows, then "
                  "'summary,STREAM,KIND,UNITS,BYTES,FIRST,LAST,KEYFRAMES' rows");
    packets_command->add_flag("--hash", packets.hash, HashHelp());
    packets_command->add_flag("--strict", packets.strict, "Exit 1 when reading passed over damage");

    SeekOptions seek;
    uint32_t seek_stream = 0;
    CLI::App* seek_command = app.add_subcommand("seek", "Seek, print the time reached and the next units");
    seek_command->add_option("FILE", seek.file, "RealMedia file")->type_name("")->required();
    seek_command->add_option("TIME", seek.time, "Seconds (2.5) or [HH:]MM:SS[.fraction]")->type_name("")->required();
    auto* seek_stream_option =
        seek_command->add_option("--stream", seek_stream, "Seek on this stream's keyframes and read only it");
    seek_stream_option->type_name("N");
    seek_command->add_option("--count", seek.count, "Units to print after the seek (default 5)")->type_name("K");
    AddListFormat(seek_command, seek.format,
                  "a 'seek,REQUESTED,REQUESTED_100NS,REACHED,REACHED_100NS' row, then "
                  "'packet,STREAM,TIME,TIME_100NS,KEYFRAME,SIZE[,SHA1]' rows");
    seek_command->add_flag("--hash", seek.hash, HashHelp());

    ExtractOptions extract;
    CLI::App* extract_command =
        app.add_subcommand("extract", "Write one audio stream: AAC as ADTS, AC-3 as raw .ac3, other audio as stored");
    extract_command->add_option("FILE", extract.file, "RealMedia file")->type_name("")->required();
    extract_command->add_option("--stream", extract.stream, "The stream to write")->type_name("N")->required();
    extract_command
        ->add_option("-o,--output", extract.output,
                     "Output file, replaced only on success (a device or FIFO is written straight); '-' for stdout")
        ->type_name("OUT")
        ->required();
    extract_command->add_flag("--strict", extract.strict,
                              "When reading passed over damage, write nothing (OUT stays as it was) and exit 1");

    // Both take the app before app.parse, as a command has to be known by then to be recognised.
    const RemuxCommand remux(app);
    const SheetCommand sheet(app);

    CheckOptions check;
    CLI::App* check_command = app.add_subcommand(
        "check", "Read every unit and say per file 'ok' or each problem with its byte offset and time");
    check_command->add_option("FILE", check.files, "RealMedia files and directories of them")
        ->type_name("")
        ->required();
    auto* check_json = check_command->add_flag("--json", check.json, "Write JSON");
    AddManyFileOptions(check_command, check.brief, check.recursive, check.report, "One verdict line per file")
        ->excludes(check_json);

    // A subcommand starts with a copy of the app's footer, which may carry the "No --hash" line;
    // this replaces it with the exit statuses alone.
    for (CLI::App* command : {info_command, packets_command, seek_command, extract_command}) {
        command->footer(kExitStatusText);
    }
    check_command->footer(
        "Exit status: 0 when every file is intact, 1 when any is damaged or cannot be read, 2 for a wrong "
        "command line.");

    // --help also arrives as an exception. CLI::Success derives from CLI::ParseError, so it must
    // be caught first, or asking for help would be reported as a usage error with status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s\n", UsageLine(app, e).c_str());
        return kExitUsage;
    }

    // Refused before any plug-in is loaded. Only one command can be parsed, so packets.hash is
    // enough to tell which name to print.
    if (!kHaveSha1 && (packets.hash || seek.hash)) {
        std::fprintf(stderr, "rmdemux %s: --hash: %s\n", packets.hash ? "packets" : "seek", kNoSha1Reason);
        return kExitUsage;
    }
    // Comes ahead of the dispatch, so --version wins over a command on the same line, provided
    // that command's own arguments parsed.
    if (version) return PrintVersion(plugin);
    // The count, not the value, shows whether --stream was given: `--stream 0` selects stream 0,
    // while leaving it out leaves packets.stream as it was.
    if (packets_stream_option->count() > 0) packets.stream = packets_stream;
    if (seek_stream_option->count() > 0) seek.stream = seek_stream;

    if (info_command->parsed()) return RunInfo(info, plugin);
    if (packets_command->parsed()) return RunPackets(packets, plugin);
    if (seek_command->parsed()) return RunSeek(seek, plugin);
    if (extract_command->parsed()) return RunExtract(extract, plugin);
    if (remux.parsed()) return remux.Run(plugin);
    if (sheet.parsed()) return sheet.Run(plugin);
    if (check_command->parsed()) return RunCheck(check, plugin);
    // Reached only when no command was given.
    std::fprintf(
        stderr,
        "rmdemux: a command is required: info, packets, seek, extract, remux, sheet or check (see 'rmdemux --help')\n");
    return kExitUsage;
}

}  // namespace

// Turns every outcome into an exit status. The handlers go from specific to general, since
// std::bad_alloc is also a std::exception and would otherwise lose its own message.
int main(int argc, char** argv) {
    // A file may declare thousands of streams; the host library's stream arrays then grow
    // geometrically instead of moving on every add.
    MFISetMoveOnEveryChange(0);
    int status = kExitFailure;
    try {
        status = Run(argc, argv);
    } catch (const ToolError& e) {
        // Messages name files; their bytes reach the terminal escaped.
        std::fprintf(stderr, "%s\n", TerminalText(e.what()).c_str());
        // The error carries its own status, so code deep in a command can choose it.
        status = e.exit_code();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "rmdemux: out of memory\n");
        status = kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rmdemux: %s\n", e.what());
        status = kExitFailure;
    }
    // A write error met earlier has been reported already; say it once.
    const bool reported = std::ferror(stdout) != 0;
    // Buffered output may fail only at this flush, for instance on a full disk, and a truncated
    // listing must not end with status 0.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && !reported) {
        std::fprintf(stderr, "rmdemux: cannot write the output: %s\n", std::strerror(errno));
        // Only success is changed: a status such as 2 for a usage error is kept.
        if (status == kExitOk) status = kExitFailure;
    }
    return status;
}
