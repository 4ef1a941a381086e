// `rmdemux packets` and `rmdemux seek`: the units the plug-in delivers, in order.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/rmdemux/commands.h"
#include "tools/rmdemux/listing.h"
#include "tools/rmdemux/progress.h"
#include "tools/rmdemux/session.h"
#include "tools/rmdemux/text.h"

namespace rmdemux {

namespace {

using Json = nlohmann::ordered_json;

void Warn(const std::string& line) {
    if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

int RunPackets(const PacketsOptions& options, const std::string& plugin) {
    Session session(options.file, plugin);
    std::vector<StreamEntry> listed = session.streams();
    if (options.stream) listed = {session.RequireStream(*options.stream)};

    Progress progress(session.file_size(), Progress::ShouldShow(session.file_size()));
    UnitListing listing(options.format, options.hash, &progress);
    Json head;
    head["file"] = options.file;
    head["stream"] = options.stream ? Json(*options.stream) : Json(nullptr);
    listing.Begin(head);
    UnitView unit;
    while (session.Next(unit, options.stream)) {
        listing.Add(unit);
        progress.Update(session.position());
    }
    progress.Finish();
    const std::string warning = session.StoppedEarlyWarning();
    Json tail;
    tail["stopped_early"] = !warning.empty();
    listing.End(&listed, tail);
    std::fflush(stdout);
    Warn(warning);
    return kExitOk;
}

int RunSeek(const SeekOptions& options, const std::string& plugin) {
    const auto requested = ParseTime(options.time);
    if (!requested) {
        throw ToolError(kExitUsage, "rmdemux seek: invalid time '" + options.time +
                                        "': give seconds (2.5) or [HH:]MM:SS[.fraction] (00:01:02.5)");
    }
    Session session(options.file, plugin);
    if (options.stream) session.RequireStream(*options.stream);

    const int64_t reached = session.Seek(*requested, options.stream);
    UnitListing listing(options.format, options.hash, nullptr);
    if (options.format == ListFormat::kText) {
        WriteOut("seek to " + SecondsText(*requested) + " s: reached " + SecondsText(reached) + " s\n");
    } else if (options.format == ListFormat::kCsv) {
        WriteOut("seek," + SecondsText(*requested) + "," + std::to_string(*requested) + "," + SecondsText(reached) +
                 "," + std::to_string(reached) + "\n");
    }
    Json head;
    head["file"] = options.file;
    head["stream"] = options.stream ? Json(*options.stream) : Json(nullptr);
    head["requested"] = Seconds(*requested);
    head["requested_100ns"] = *requested;
    head["reached"] = Seconds(reached);
    head["reached_100ns"] = reached;
    listing.Begin(head);
    UnitView unit;
    for (uint32_t i = 0; i < options.count && session.Next(unit, options.stream); ++i) listing.Add(unit);
    listing.End(nullptr, Json::object());
    return kExitOk;
}

}  // namespace rmdemux
