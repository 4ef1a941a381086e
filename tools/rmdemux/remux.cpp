// `rmdemux remux`: every stream (or the chosen ones) of a RealMedia file into Matroska,
// the units exactly as the plug-in delivers them. A regular output is written in one
// reading; a pipe or a device takes two (see matroska_writer.h).
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "host/realvideo_time.h"
#include "tools/rmdemux/block_order.h"
#include "tools/rmdemux/commands.h"
#include "tools/rmdemux/container_view.h"
#include "tools/rmdemux/damage.h"
#include "tools/rmdemux/matroska_writer.h"
#include "tools/rmdemux/output_file.h"
#include "tools/rmdemux/progress.h"
#include "tools/rmdemux/remux_batch.h"
#include "tools/rmdemux/remux_command.h"
#include "tools/rmdemux/report_json.h"
#include "tools/rmdemux/superblock_filter.h"
#include "tools/rmdemux/text.h"
#include "tools/rmdemux/unit_source.h"

#ifndef RMDEMUX_VERSION
#define RMDEMUX_VERSION "unknown"
#endif

namespace rmdemux {

namespace {

using rmhost::RealVideoTimes;
using rmhost::RealVideoVersion;
using rmhost::RealVideoVersionOf;

// Unit times count in steps of 100 ns.
constexpr int64_t kUnitsPerMs = 10000;

// How the units of one stream become blocks of one track.
struct TrackSource {
    uint32_t stream = 0;
    // Stays kOther for audio tracks, whose times go through a RealVideoTimes as well.
    RealVideoVersion video = RealVideoVersion::kOther;
    bool is_video = false;
    // Interleaved RealAudio: only whole super-blocks are written.
    std::optional<SuperBlockGeometry> super_blocks;
};

// Changes ASCII letters only, independent of the locale; other bytes pass through.
std::string UpperCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Maps one stream description to a Matroska track; `entry.info` must be set. Video returns early,
// without the audio fields. The codec ID of an AC-3 track is provisional: Ac3VariantId may extend
// it once the first unit has been read.
MatroskaTrack DescribeTrack(const UnitSource& session, const StreamEntry& entry) {
    const StreamInfo& info = *entry.info;
    const std::string fourcc = FourCCText(info.fourcc);
    MatroskaTrack track;
    track.video = entry.video;
    // Stream numbers are unique in a file; the UID only has to be unique in this one.
    track.uid = uint64_t{entry.number()} + 1;
    if (entry.video) {
        track.codec_id = "V_REAL/" + FourCCLabel(info.fourcc);
        track.codec_private = session.ExtraData(entry.number());
        track.pixel_width = info.width;
        track.pixel_height = info.height;
        // A rate that is not finite, or is 0.1 or less, leaves the default duration unset. 25
        // frames a second give 40000000 ns.
        if (std::isfinite(info.frame_rate) && info.frame_rate > 0.1) {
            track.default_duration_ns = static_cast<uint64_t>(std::llround(1e9 / info.frame_rate));
        }
        return track;
    }
    if (fourcc == "AC3 ") {
        track.codec_id = "A_AC3";
    } else if (fourcc == "RAAC" || fourcc == "RACP") {
        track.codec_id = "A_AAC";
        track.codec_private = session.ExtraData(entry.number());
    } else {
        // Matroska's RealAudio tracks keep the packets as stored; readers de-interleave
        // them with the codec data.
        // 14.4 is stored as "lpcJ"; Matroska names it by its rate.
        const std::string name = fourcc == "LPCJ" ? "14_4" : UpperCase(FourCCLabel(info.fourcc));
        track.codec_id = "A_REAL/" + name;
        track.codec_private = session.ExtraData(entry.number());
    }
    track.sampling_frequency = info.sample_rate;
    track.channels = info.channels;
    track.bit_depth = info.bits_per_sample;
    return track;
}

// `view`: the file through the container library, null when its header walk fails.
MatroskaHeader DescribeFile(const UnitSource& session, const std::vector<const StreamEntry*>& chosen,
                            const ContainerView* view) {
    MatroskaHeader header;
    // Tracks follow the order of `chosen`, and RemuxFile builds its sources from the same list. An
    // index therefore means the same stream in the header, the sources and the writer; reordering
    // one of them alone would put units into the wrong track.
    for (const StreamEntry* entry : chosen) header.tracks.push_back(DescribeTrack(session, *entry));
    // The content description is not part of the binary interface: read it through the
    // container library. A file whose header walk fails has none.
    StoredDescription content;
    if (view != nullptr) {
        content = view->Description();
    } else {
        // Not a RealMedia file: its own reader has the texts.
        SourceTags tags = session.Tags();
        content.title = std::move(tags.title);
        content.author = std::move(tags.author);
        content.copyright = std::move(tags.copyright);
        content.comment = std::move(tags.comment);
    }
    header.title = Windows1252ToUtf8(content.title);
    // The table points into `content`, so it is built after both branches above have filled it.
    // The title is used twice, as the header's title and as a tag.
    const std::pair<const char*, const std::string*> tags[] = {
        {"TITLE", &content.title},
        {"ARTIST", &content.author},
        {"COPYRIGHT", &content.copyright},
        {"COMMENT", &content.comment},
    };
    for (const auto& [name, value] : tags) {
        // An empty text gives no tag.
        if (!value->empty()) header.tags.push_back({name, Windows1252ToUtf8(*value)});
    }
    header.writing_app = std::string("rmdemux ") + RMDEMUX_VERSION;
    return header;
}

// The first bytes of each track's first unit, where codec IDs depend on them.
using UnitStarts = std::vector<std::vector<uint8_t>>;
// Covers the six bytes Ac3VariantId looks at.
constexpr size_t kUnitStartBytes = 8;

// The units of the chosen streams become blocks of their tracks, in time order across
// the tracks (see block_order.h).
class BlockFeed {
public:
    // Both arguments are kept by reference and must outlive the feed.
    BlockFeed(const std::vector<TrackSource>& sources, MatroskaWriter& writer)
        : sources_(sources), writer_(writer), order_(sources.size()) {
        // One time converter per track, at the track's index, because the conversion depends on
        // that stream's video version.
        for (const TrackSource& source : sources) times_.emplace_back(source.video);
    }

    // Turns one unit into a block and queues it. The block carries two times: order_ms, the unit's
    // own time, by which the tracks are interleaved, and time_ms, the presentation time that is
    // written.
    void Add(size_t track, const UnitView& unit) {
        // Times below the start (damaged files) go to 0: Matroska has no negative block time.
        const int64_t time = std::max<int64_t>(unit.time, 0);
        // Rounds to the nearest millisecond, halves up: 14999 gives 1 and 15000 gives 2. Testing
        // the remainder instead of adding half a millisecond first keeps times near the top of the
        // range from overflowing.
        const int64_t unit_ms = time / kUnitsPerMs + (time % kUnitsPerMs >= kUnitsPerMs / 2 ? 1 : 0);
        const int64_t shown = times_[track].PresentationMs(unit.bytes, unit_ms, unit.keyframe);
        OrderedBlock block;
        block.track = track;
        block.order_ms = unit_ms;
        block.time_ms = static_cast<uint64_t>(shown);
        block.keyframe = unit.keyframe;
        // Keyframe flags on audio units do not make a block lead; only those of video do.
        block.lead = unit.keyframe && sources_[track].is_video;
        order_.Add(std::move(block), unit.bytes);
        // Passes on what can be written already; blocks the order still holds back wait for a
        // later unit or for Finish.
        Drain(false);
    }

    // Must follow the last Add, or blocks still held back would not reach the writer.
    void Finish() { Drain(true); }

private:
    void Drain(bool all) {
        while (std::optional<OrderedBlock> block = order_.Next(all)) {
            writer_.AddBlock(block->track, block->time_ms, block->keyframe, block->bytes);
            // Only after AddBlock: the block is moved from here, and the writer needs its bytes
            // until then.
            order_.Recycle(std::move(*block));
        }
    }

    const std::vector<TrackSource>& sources_;
    MatroskaWriter& writer_;
    BlockOrder order_;
    std::vector<RealVideoTimes> times_;
};

// What a reading gave: units read, and units left out (packets of broken super-blocks).
struct FeedCount {
    // Units read from the chosen streams, including those a filter leaves out later. RemuxFile
    // passes this number as the limit of its second reading, so both readings must count alike.
    uint64_t units = 0;
    uint64_t dropped = 0;
};

// Reads every unit of the chosen streams into `writer`, at most `limit` of them, counting
// their runs into `runs` when given.
FeedCount Feed(UnitSource& session, const std::vector<TrackSource>& sources, MatroskaWriter& writer, uint64_t limit,
               const std::function<void(int64_t)>& progress, UnitStarts* starts, UnitRuns* runs) {
    // One entry per track; it stays empty until a unit with bytes arrives.
    if (starts != nullptr) starts->assign(sources.size(), {});
    // Stream number to track index, with -1 for streams that are not chosen. Choosing streams 0
    // and 3 gives {0, -1, -1, 1}.
    std::vector<int32_t> track_of_stream;
    for (size_t i = 0; i < sources.size(); ++i) {
        const uint32_t stream = sources[i].stream;
        if (stream >= track_of_stream.size()) track_of_stream.resize(size_t{stream} + 1, -1);
        track_of_stream[stream] = static_cast<int32_t>(i);
    }
    BlockFeed feed(sources, writer);
    // One slot per track. An empty slot sends units straight to the feed; a filled one holds them
    // back until the filter hands them to the callback.
    std::vector<std::optional<SuperBlockFilter>> filters;
    for (const TrackSource& source : sources) {
        filters.emplace_back();
        if (source.super_blocks) filters.back().emplace(*source.super_blocks);
    }
    // With a single stream the source is asked for that one alone. With several it is asked for
    // all of them, and the loop passes over those not chosen.
    const std::optional<uint32_t> only =
        sources.size() == 1 ? std::optional<uint32_t>(sources.front().stream) : std::nullopt;
    FeedCount count;
    UnitView unit;
    // The limit is tested first, so reaching it reads no further unit. Units of other streams do
    // not count towards it.
    while (count.units < limit && session.Next(unit, only)) {
        progress(session.position());
        // A number may lie past the end of the table or in a gap inside it; both mean the stream
        // was not chosen.
        if (unit.stream >= track_of_stream.size() || track_of_stream[unit.stream] < 0) continue;
        // Counted ahead of the filter: the damage analysis is about what was read, not about what
        // gets written.
        if (runs != nullptr) runs->Add(unit.stream, unit.time);
        const auto track = static_cast<size_t>(track_of_stream[unit.stream]);
        if (filters[track]) {
            filters[track]->Add(unit, [&](const UnitView& whole) { feed.Add(track, whole); });
        } else {
            feed.Add(track, unit);
        }
        // Taken from the unit as read, even when a filter is holding it back. A first unit without
        // bytes leaves the entry empty, so the next one supplies the start.
        if (starts != nullptr && (*starts)[track].empty()) {
            const auto start = unit.bytes.first(std::min(unit.bytes.size(), kUnitStartBytes));
            (*starts)[track].assign(start.begin(), start.end());
        }
        ++count.units;
    }
    for (std::optional<SuperBlockFilter>& filter : filters) {
        if (!filter) continue;
        // Called before dropped() is read, so packets of a super-block still open at the end of
        // the file can be counted too.
        filter->Finish();
        count.dropped += filter->dropped();
    }
    // Last of all, when no track can add another block.
    feed.Finish();
    return count;
}

// AC-3 with the bit-stream identification of DolbyNet (10) or of 9 has codec IDs of its
// own in Matroska; readers that check the frames drop an "A_AC3" track of those.
std::string Ac3VariantId(const MatroskaTrack& track, const std::vector<uint8_t>& first_unit) {
    // Anything but an AC-3 track whose first unit has six bytes and begins with the sync word 0B
    // 77 keeps the ID it has.
    if (track.codec_id != "A_AC3" || first_unit.size() < 6 || first_unit[0] != 0x0B || first_unit[1] != 0x77) {
        return track.codec_id;
    }
    // The identification is the upper five bits of the sixth byte: 0x50 gives 10 and the ID
    // "A_AC3/BSID10", while 0x40 gives 8 and leaves "A_AC3".
    const uint32_t bsid = first_unit[5] >> 3u;
    if (bsid == 9 || bsid == 10) return track.codec_id + "/BSID" + std::to_string(bsid);
    return track.codec_id;
}

// The streams to write, one per stream number. The plug-in keys units and codec data by
// stream number, the later description winning; so does this, and `left_out` says which
// descriptions go.
std::vector<const StreamEntry*> ChooseStreams(const UnitSource& session, const std::vector<uint32_t>& wanted,
                                              std::vector<std::string>& left_out) {
    // The pointers refer to entries of the session's own list, so they are good only while the
    // session lives.
    std::vector<const StreamEntry*> chosen;
    const std::vector<StreamEntry>& streams = session.streams();
    for (size_t i = 0; i < streams.size(); ++i) {
        // Only the last description of a number finds no later one. With streams 0, 1, 0 the first
        // entry is overridden, and the second and third are kept.
        const auto later = std::find_if(streams.begin() + static_cast<std::ptrdiff_t>(i) + 1, streams.end(),
                                        [&](const StreamEntry& e) { return e.number() == streams[i].number(); });
        const bool asked =
            wanted.empty() || std::find(wanted.begin(), wanted.end(), streams[i].number()) != wanted.end();
        if (later != streams.end()) {
            // A repeated description of a stream that was not asked for needs no note.
            if (!asked) continue;
            left_out.push_back("stream " + std::to_string(streams[i].number()) + " is described more than once: its " +
                               streams[i].kind_name() + " description (" + FourCCLabel(streams[i].info->fourcc) +
                               ") is left out for the later one (" + later->kind_name() + ", " +
                               FourCCLabel(later->info->fourcc) + "), which its units and codec data follow");
        } else if (wanted.empty()) {
            // When streams were asked for, this pass only collects the notes; the choice is made
            // below.
            chosen.push_back(&streams[i]);
        }
    }
    if (!wanted.empty()) {
        for (const uint32_t number : wanted) {
            // Has to come before the search, whose result is dereferenced without a test for "not
            // found".
            session.RequireStream(number);
            // Searching from the back finds the later description, the same one the first pass
            // keeps.
            const auto last = std::find_if(streams.rbegin(), streams.rend(),
                                           [&](const StreamEntry& e) { return e.number() == number; });
            const StreamEntry* entry = &*last;
            // Asking for the same stream twice still gives one track.
            if (std::find(chosen.begin(), chosen.end(), entry) == chosen.end()) chosen.push_back(entry);
        }
        // Tracks go by stream number, not by the order of the options. Without a choice they keep
        // the order of the file.
        std::sort(chosen.begin(), chosen.end(),
                  [](const StreamEntry* a, const StreamEntry* b) { return a->number() < b->number(); });
    }
    if (chosen.empty()) throw ToolError(kExitFailure, session.path() + ": the file describes no streams");
    return chosen;
}

// Connects the writer to the output file. Whether the output can seek decides if earlier bytes may
// be rewritten, and with that whether RemuxFile needs one reading or two.
class OutputSink : public ByteSink {
public:
    explicit OutputSink(OutputFile& output) : output_(output) {}
    void Write(std::span<const uint8_t> bytes) override { output_.Write(bytes); }
    bool rewritable() const override { return output_.seekable(); }
    void Rewrite(uint64_t offset, std::span<const uint8_t> bytes) override { output_.Rewrite(offset, bytes); }

private:
    OutputFile& output_;
};

}  // namespace

// Remuxes one file: choose the streams, settle the output's name, open the output, read and write,
// analyse the damage, commit. Each failure on the way is an exception thrown before Commit, so the
// output is committed only when all the steps before it succeeded.
RemuxResult RemuxFile(const RemuxRequest& request, const std::string& plugin) {
    const std::string& input = request.input;
    const std::unique_ptr<UnitSource> first_source = OpenUnitSource(input, plugin);
    UnitSource& first = *first_source;
    std::vector<std::string> duplicates;
    const std::vector<const StreamEntry*> chosen = ChooseStreams(first, request.streams, duplicates);
    // May be null, in which case DescribeFile takes the texts from the session instead.
    const std::unique_ptr<ContainerView> view = ContainerView::Open(input);
    std::vector<TrackSource> sources;
    for (const StreamEntry* entry : chosen) {
        TrackSource& source = sources.emplace_back();
        source.stream = entry->number();
        source.is_video = entry->video;
        if (entry->video) {
            source.video = RealVideoVersionOf(entry->info->fourcc);
        } else {
            source.super_blocks = ReadSuperBlockGeometry(entry->info->fourcc, first.ExtraData(entry->number()));
        }
    }
    RemuxResult result;
    result.has_video = std::any_of(sources.begin(), sources.end(), [](const TrackSource& s) { return s.is_video; });
    result.output = request.output;
    // The suffix is appended to the requested name, and it depends on the streams chosen: leaving
    // out the video of a film gives ".mka".
    if (request.add_extension) result.output += result.has_video ? ".mkv" : ".mka";
    // The name is tested after the extension has been added, as that is the file that would be
    // replaced. "-" is standard output, where nothing can be overwritten.
    if (request.no_clobber && result.output != "-") {
        struct stat status {};
        // lstat does not follow links, so a symbolic link counts as existing even when its target
        // is missing.
        if (::lstat(result.output.c_str(), &status) == 0) {
            // Little more than the output's name is filled in at this point, so callers have to
            // look at `skipped` before they use the other fields.
            result.skipped = true;
            return result;
        }
    }
    MatroskaHeader header = DescribeFile(first, chosen, view.get());
    // Refused outputs (the input, a directory, a terminal) are refused before any reading.
    OutputFile output(result.output, {input});
    OutputSink sink(output);
    // A regular file is written in one pass and the input read once; a pipe or a device
    // takes a measuring reading first.
    const bool one_pass = sink.rewritable();

    const int64_t size = first.file_size();
    result.input_size = size;
    // Each byte of the file counts once, also when it is read twice.
    Progress bar(size, !request.progress && Progress::ShouldShow(size));
    const int readings = one_pass ? 1 : 2;
    int64_t base = 0;
    // Captures `base` by reference; it moves from 0 to the file size between the two readings. For
    // a file of 100 bytes, byte 60 of the second reading is reported as (100 + 60) / 2 = 80.
    const auto report = [&](int64_t done) {
        const int64_t counted = (base + done) / readings;
        // A caller with its own progress display gets the numbers, and the bar here stays
        // disabled.
        if (request.progress) {
            request.progress(counted, size);
        } else {
            bar.Update(counted);
        }
    };
    UnitStarts starts;
    UnitRuns runs;
    std::set<uint32_t> numbers;
    for (const TrackSource& source : sources) numbers.insert(source.stream);
    // The damage the reading passed over, once the units are read; with --strict nothing is
    // written then.
    const auto analyse = [&]() {
        // Reads `runs` and the state of the first session, so it is called only once Feed has gone
        // through the file.
        DamageReport damage = AnalyseDamage(input, ObserveReading(first, runs, numbers), DamageWalk::kWhenSuspect);
        if (request.strict && damage.partial()) {
            // Printed here because the exception carries just its own message; the report itself
            // is lost with it.
            WarnDamage(input, damage);
            throw ToolError(kExitFailure,
                            (output.to_stdout() ? std::string("standard output") : TerminalText(output.name())) +
                                " was not written: reading passed over damage (--strict)");
        }
        return damage;
    };
    const std::string no_units = input + " delivered no units; nothing was written";

    MatroskaPlan plan;
    DamageReport damage;
    uint64_t dropped = 0;
    if (one_pass) {
        MatroskaWriter writer(header, sink, MatroskaWriter::kRewritable);
        dropped = Feed(first, sources, writer, UINT64_MAX, report, &starts, &runs).dropped;
        for (size_t i = 0; i < header.tracks.size(); ++i) {
            // The first bytes are known only after the reading, so the IDs are set afterwards,
            // before Finish completes the file. The header is changed as well, because the result
            // takes its codec IDs from there.
            header.tracks[i].codec_id = Ac3VariantId(header.tracks[i], starts[i]);
            writer.SetCodecId(i, header.tracks[i].codec_id);
        }
        plan = writer.Finish();
        // Blocks are tested, not units: a file whose audio packets were all dropped as incomplete
        // ends here too.
        if (plan.blocks == 0) throw ToolError(kExitFailure, no_units);
        damage = analyse();
    } else {
        // Has no sink: this writer takes the blocks only to work out the plan the second one
        // needs.
        MatroskaWriter measure(header);
        const FeedCount count = Feed(first, sources, measure, UINT64_MAX, report, &starts, &runs);
        dropped = count.dropped;
        plan = measure.Finish();
        // Codec IDs do not move the clusters: the measured plan stays valid.
        for (size_t i = 0; i < header.tracks.size(); ++i) {
            // Must precede the second writer, which puts this header out first and cannot correct
            // it later.
            header.tracks[i].codec_id = Ac3VariantId(header.tracks[i], starts[i]);
        }
        if (plan.blocks == 0) throw ToolError(kExitFailure, no_units);
        // Before the second reading, because bytes sent down a pipe cannot be taken back. With
        // --strict the exception leaves here with nothing written.
        damage = analyse();
        // From here on, progress counts on top of the first reading.
        base = size;
        // A fresh source starts at the beginning again; the first one has been read to its end.
        const std::unique_ptr<UnitSource> second_source = OpenUnitSource(input, plugin);
        try {
            MatroskaWriter writer(header, plan, sink);
            // A file that grows meanwhile (still being written) ends where the first reading did.
            Feed(*second_source, sources, writer, count.units, report, nullptr, nullptr);
            // Inside the try block, so a mismatch noticed only at the end is reported like one
            // found while feeding.
            writer.Finish();
        } catch (const MatroskaPlanMismatch&) {
            throw ToolError(kExitFailure, input + ": the file changed while it was read; the output is abandoned");
        }
    }
    bar.Finish();
    // The last step that can affect the output; what follows only fills in the result.
    output.Commit();

    result.output = output.name();
    result.replaced = output.replaced();
    for (const MatroskaTrack& track : header.tracks) result.codec_ids.push_back(track.codec_id);
    result.blocks = plan.blocks;
    result.bytes = output.written();
    result.duration_ms = static_cast<uint64_t>(std::llround(plan.duration_ms));
    // The number of problems may exceed those listed with a message. Run compares the two to
    // decide whether to print the summary as well.
    result.damage_problems = damage.problem_count;
    for (const DamageProblem& p : damage.problems) result.warnings.push_back(p.message);
    result.damage_listed = damage.problems.size();
    result.damage_summary = damage.Summary();
    result.damage = report_json::DamageJson(damage);
    result.dropped_units = dropped;
    if (dropped > 0) {
        result.warnings.push_back(std::to_string(dropped) + " audio packet" + (dropped == 1 ? "" : "s") +
                                  " of incomplete super-blocks left out, so that every super-block written is whole");
    }
    // Kept back until now so that the notes on repeated descriptions come after the damage.
    for (const std::string& note : duplicates) result.warnings.push_back(note);
    // Says why the duration reported can be shorter than the last block time in the file.
    if (plan.outliers > 0) {
        result.warnings.push_back(std::to_string(plan.outliers) + " block time" + (plan.outliers == 1 ? "" : "s") +
                                  " far from both neighbours (the furthest at " +
                                  ClockText(static_cast<double>(plan.furthest_outlier_ms) / 1000.0) +
                                  ") left out of the duration");
    }
    return result;
}

// The options are bound to the members of options_, which parsing fills in. The object therefore
// has to stay where it is until the command line has been parsed and Run has used it.
RemuxCommand::RemuxCommand(CLI::App& app) {
    command_ = app.add_subcommand("remux",
                                  "Write the streams into Matroska files, as they are (no re-encoding): RealVideo, "
                                  "AC-3, AAC and the other RealAudio codecs");
    command_->add_option("FILE", options_.files, "RealMedia files and directories of them")->type_name("")->required();
    // Kept in a variable so that --out-dir can exclude it; giving both is then refused during
    // parsing.
    auto* output = command_
                       ->add_option("-o,--output", options_.output,
                                    "Matroska file to write ('-': standard output), replaced only on success; "
                                    "one input file only (default: the input's name with .mkv, or .mka "
                                    "without video, beside it)")
                       ->type_name("OUT");
    command_
        ->add_option("--out-dir", options_.out_dir,
                     "Write the outputs into DIR, keeping the layout below each directory given")
        ->type_name("DIR")
        ->excludes(output);
    command_->add_flag("-r,--recursive", options_.recursive, "Also take the files of directories inside directories");
    command_->add_flag("-n,--no-clobber", options_.no_clobber, "Skip files whose output exists already");
    command_->add_option("-j,--jobs", options_.jobs, "Remux N files at once (default: one per core)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u));
    command_->add_option("--report", options_.report, "Also write what became of each file as JSON")
        ->type_name("FILE.json");
    // TakeAll is set after take_last and replaces it, so every --stream given is kept.
    command_->add_option("--stream", options_.streams, "Only this stream (repeatable; default: every stream)")
        ->type_name("N")
        ->take_last()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command_->add_flag("--strict", options_.strict,
                       "Exit 1 when reading passed over damage, and write nothing for that file");
    // Copies the application's footer as it is now, so that one has to be set before this
    // constructor runs.
    command_->footer(app.get_footer() +
                     "\nWith several files or a directory the exit status is the highest of any file's; "
                     "a file that is skipped or whose damage was passed over counts as a success.");
}

bool RemuxCommand::parsed() const { return command_ != nullptr && command_->parsed(); }

int RemuxCommand::Run(const std::string& plugin) const {
    const RemuxOptions& options = options_;
    // Without -o even a single file goes through the batch code; the rest of this method handles
    // one input and one named output.
    if (options.output.empty()) return RunRemuxBatch(options, plugin);
    std::error_code code;
    // The count is tested first, so front() is used only when there is one entry. With the error
    // code, a path that cannot be examined counts as no directory instead of throwing, and opening
    // it later reports the problem.
    if (options.files.size() != 1 || std::filesystem::is_directory(options.files.front(), code)) {
        throw ToolError(kExitUsage,
                        "rmdemux remux: -o takes one input file; with several, the outputs go beside the inputs "
                        "or into --out-dir");
    }
    if (options.recursive || options.no_clobber || !options.report.empty()) {
        throw ToolError(kExitUsage, "rmdemux remux: -r, -n and --report go with several files, not with -o");
    }
    RemuxRequest request;
    request.input = options.files.front();
    request.output = options.output;
    request.streams = options.streams;
    request.strict = options.strict;
    const RemuxResult result = RemuxFile(request, plugin);

    // Codec IDs each once, with their count where several tracks share one: a file of 200
    // tracks stays one short line.
    std::vector<std::pair<std::string, size_t>> kinds;
    // Kinds stay in the order in which they first appear among the tracks.
    for (const std::string& id : result.codec_ids) {
        const auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == id; });
        if (kind == kinds.end()) {
            kinds.emplace_back(id, 1);
        } else {
            ++kind->second;
        }
    }
    // Grouping needs both a repeated ID and more than four tracks. Five A_AAC tracks print as "5
    // A_AAC", while four print the ID four times.
    const bool grouped = kinds.size() < result.codec_ids.size() && result.codec_ids.size() > 4;
    std::string codecs;
    if (grouped) {
        for (const auto& [id, count] : kinds) {
            codecs += (codecs.empty() ? "" : ", ") + (count > 1 ? std::to_string(count) + " " : "") + id;
        }
    } else {
        for (const std::string& id : result.codec_ids) codecs += (codecs.empty() ? "" : ", ") + id;
    }
    const size_t tracks = result.codec_ids.size();
    const std::string line = TerminalText(result.output) + ": " + std::to_string(tracks) + " track" +
                             (tracks == 1 ? "" : "s") + " (" + codecs + "), " + std::to_string(result.blocks) +
                             " blocks, " + std::to_string(result.bytes) + " bytes, " +
                             ClockText(result.duration_ms / 1000.0) + "\n";
    // With "-" the Matroska data went to standard output, so the summary must not be mixed into
    // it.
    if (request.output == "-") {
        std::fputs(line.c_str(), stderr);
    } else {
        WriteOut(line);
    }
    // Brings the summary out before the warnings, which go to stderr.
    std::fflush(stdout);
    for (const std::string& warning : result.warnings) {
        std::fprintf(stderr, "warning: %s: %s\n", TerminalText(request.input).c_str(), TerminalText(warning).c_str());
    }
    // Needed only when there are more problems than the warnings above have named.
    if (result.damage_problems > result.damage_listed) {
        std::fprintf(stderr, "warning: %s: %s\n", TerminalText(request.input).c_str(), result.damage_summary.c_str());
    }
    if (result.damage_problems > 0) {
        std::fprintf(stderr,
                     "warning: %s is partial: it holds the units that could be read, not all the file declares\n",
                     TerminalText(result.output).c_str());
    }
    // Damage that was passed over still counts as success; with --strict, RemuxFile has already
    // thrown for a partial reading.
    return kExitOk;
}

}  // namespace rmdemux
