/*
 * Plays a RealMedia file from a seekable upstream element. A task on the sink pad runs Loop: its
 * first pass opens the plug-in, probes the file and adds a source pad for each playable stream,
 * and every pass reads one unit and pushes it on the pad of its stream. Seek events come in
 * through the source pads on other threads; Seek makes the task let go of the sink pad's stream
 * lock, moves the demuxer while holding it, and starts the task again. Both sides work on one
 * DemuxState, which ResetState empties when the element enters or leaves PAUSED.
 */
#include "gst/rmvb_demux.h"

#include <gst/base/gstflowcombiner.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "abi/abi.h"
#include "gst/plugin_library.h"
#include "gst/pull_source.h"
#include "gst/stream_caps.h"
#include "host/media_info.h"
#include "host/realvideo_time.h"
#include "io/results.h"
#include "rm/realmedia_file.h"

GST_DEBUG_CATEGORY_STATIC(rmvb_demux_debug);
#define GST_CAT_DEFAULT rmvb_demux_debug

namespace {

constexpr int64_t kNsPer100Ns = 100;
constexpr int64_t k100NsPerMs = 10000;

struct InfoRelease {
    void operator()(MediaFileInfo* info) const { MFIRelease(info); }
};

// The handle has to go back to the table that created it, so the deleter carries that table. A
// default-built deleter has none and goes with a null handle.
struct HandleDestroy {
    const DemuxFunctionTable* table = nullptr;
    void operator()(void* handle) const {
        if (table != nullptr) table->destroy(handle);
    }
};

struct TagsUnref {
    void operator()(GstTagList* tags) const { gst_tag_list_unref(tags); }
};
using TagsPtr = std::unique_ptr<GstTagList, TagsUnref>;

struct OutStream {
    uint32_t number = 0;
    GstPad* pad = nullptr;  // owned by the element once added
    rmvbgst::StreamPlan plan;
    // Set for a new stream and again by each seek; PushBuffer marks the next buffer with it and
    // clears it.
    bool discont = true;
    // RealVideo: presentation times recovered from the frame headers.
    std::optional<rmhost::RealVideoTimes> times;
};

// Everything the element keeps between the loop's iterations.
struct DemuxState {
    explicit DemuxState(GstPad* sinkpad) : source(sinkpad) {}

    // Declared ahead of the handle so that it is destroyed after it: the handle was created over
    // callbacks that point to this source.
    rmvbgst::PullSource source;
    const rmhost::LoadedPlugin* plugin = nullptr;
    std::unique_ptr<MediaFileInfo, InfoRelease> info;
    std::unique_ptr<void, HandleDestroy> handle;
    // Holds one unit, sized from get_max_packet_size. The next read overwrites it, so the buffers
    // pushed downstream are copies.
    std::vector<uint8_t> buffer;
    std::vector<OutStream> streams;
    TagsPtr tags;
    // Owned. Merges the push results of the single pads into the one result that decides whether
    // Loop goes on.
    GstFlowCombiner* combiner = nullptr;
    GstSegment segment{};
    bool opened = false;
    // Makes Loop send the segment ahead of the next unit: true at the start and after each seek.
    bool need_segment = true;
    // Sequence number of the last seek carried out, 0 before the first. Seek compares against it,
    // and the segment and end-of-stream events that follow carry it.
    guint32 seek_seqnum = 0;
    bool pull_mode = false;

    ~DemuxState() {
        if (combiner != nullptr) gst_flow_combiner_free(combiner);
    }
};

}  // namespace

// GObject hands out this struct as zeroed memory and runs no C++ constructor, so everything with a
// constructor lives behind the state pointer.
struct _GstRmvbDemux {
    GstElement parent;
    GstPad* sinkpad;
    DemuxState* state;  // owned; created in init, destroyed in finalize
};

G_DEFINE_TYPE(GstRmvbDemux, gst_rmvb_demux, GST_TYPE_ELEMENT)

namespace {

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("application/vnd.rn-realmedia"));
// AddStreamPad looks the two source templates up by these exact names, so a rename has to be made
// in both places.
GstStaticPadTemplate video_template =
    GST_STATIC_PAD_TEMPLATE("video_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS("video/x-pn-realvideo"));
GstStaticPadTemplate audio_template =
    GST_STATIC_PAD_TEMPLATE("audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
                            GST_STATIC_CAPS("audio/x-ac3; audio/mpeg, mpegversion=(int)4, stream-format=(string)raw; "
                                            "audio/x-pn-realaudio; audio/x-vnd.sony.atrac3"));

DemuxState& StateOf(GstRmvbDemux* self) { return *self->state; }

gboolean SrcEvent(GstPad* pad, GstObject* parent, GstEvent* event);
gboolean SrcQuery(GstPad* pad, GstObject* parent, GstQuery* query);

// Times of 0 and below become 0, because GstClockTime is unsigned and a negative value would turn
// into a huge one. 15000000 units of 100 ns give 1500000000 ns, that is 1.5 s.
GstClockTime NsOf(int64_t time_100ns) {
    return time_100ns <= 0 ? 0 : static_cast<GstClockTime>(time_100ns) * kNsPer100Ns;
}

// ---- Opening ------------------------------------------------------------------------

// Title, author, copyright and comment of the content description, read with the
// container library (the binary interface does not carry them). Stored in Windows-1252.
void AddDescriptionTags(DemuxState& state, GstPad* sinkpad, GstTagList* tags) {
    // A separate source with its own position and block, so that parsing here does not move the
    // one the demuxer handle reads from.
    rmvbgst::PullSource source(sinkpad);
    HostIo io = source.io();
    rmvb::Status status = rmvb::Status::kOk;
    rmvb::CRealMediaFile file(&io, status);
    // The tags are optional: on a parse error the list stays as it was and opening goes on.
    if (rmvb::IsError(status)) return;
    const std::pair<const char*, const std::string*> texts[] = {
        {GST_TAG_TITLE, &file.title},
        {GST_TAG_ARTIST, &file.author},
        {GST_TAG_COPYRIGHT, &file.rights},
        {GST_TAG_COMMENT, &file.comment},
    };
    for (const auto& [tag, stored] : texts) {
        // Cuts the text at its first NUL; without one, find returns npos and substr keeps the
        // whole string.
        const std::string text = stored->substr(0, stored->find('\0'));
        if (text.empty()) continue;
        gchar* utf8 = g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-8", "WINDOWS-1252", nullptr,
                                nullptr, nullptr);
        // A failed conversion gives null and leaves out this tag alone; g_free accepts the null.
        if (utf8 != nullptr) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, tag, utf8, nullptr);
        g_free(utf8);
    }
    (void)state;
}

// Copies the bytes so that the plug-in's record can be released right here. A null record, null
// data and a size of 0 all give an empty vector.
std::vector<uint8_t> ExtraDataOf(const DemuxState& state, uint32_t stream) {
    ExtraData* extra = state.plugin->table().get_extra_data(state.handle.get(), stream);
    std::vector<uint8_t> bytes;
    if (extra != nullptr && extra->data != nullptr && extra->size > 0) {
        const auto* data = static_cast<const uint8_t*>(extra->data);
        bytes.assign(data, data + extra->size);
    }
    MFIFreeExtraData(extra);
    return bytes;
}

// Turns one described stream into a source pad. The pad is created only once the plan has caps, so
// a refused stream leaves a warning and nothing to undo. The stream enters state.streams last, and
// from then on Loop can deliver to it.
void AddStreamPad(GstRmvbDemux* self, const StreamInfo& info, bool video) {
    DemuxState& state = StateOf(self);
    // Units name their stream by number only: a second stream of the same number could not
    // be told apart from the first.
    for (const OutStream& existing : state.streams) {
        if (existing.number == info.stream_number) {
            GST_ELEMENT_WARNING(self, STREAM, DEMUX, (nullptr),
                                ("stream %u left out: its number is described twice", info.stream_number));
            return;
        }
    }
    OutStream out;
    out.number = info.stream_number;
    out.plan = rmvbgst::PlanStream(info, video, ExtraDataOf(state, info.stream_number));
    // Audio streams keep this empty, which makes PresentationTime return the stored time
    // unchanged.
    if (video) out.times.emplace(out.plan.realvideo);
    if (!out.plan.caps) {
        GST_ELEMENT_WARNING(self, STREAM, CODEC_NOT_FOUND, (nullptr),
                            ("stream %u left out: %s", info.stream_number, out.plan.refusal.c_str()));
        return;
    }
    GstElementClass* klass = GST_ELEMENT_GET_CLASS(self);
    gchar* name = g_strdup_printf(video ? "video_%u" : "audio_%u", info.stream_number);
    out.pad =
        gst_pad_new_from_template(gst_element_class_get_pad_template(klass, video ? "video_%u" : "audio_%u"), name);
    g_free(name);
    // Caps queries are then answered with the caps set below instead of the wider template.
    gst_pad_use_fixed_caps(out.pad);
    gst_pad_set_event_function(out.pad, SrcEvent);
    gst_pad_set_query_function(out.pad, SrcQuery);
    // An inactive pad refuses events, so activation has to precede the pushes below.
    gst_pad_set_active(out.pad, TRUE);

    gchar* stream_id = gst_pad_create_stream_id_printf(out.pad, GST_ELEMENT(self), "%u", info.stream_number);
    GstEvent* start = gst_event_new_stream_start(stream_id);
    g_free(stream_id);
    gst_event_set_group_id(start, gst_util_group_id_next());
    // Stream-start has to be the first event on a pad, ahead of the caps. These events are sticky:
    // pushed before the pad is linked, they stay on it and reach the peer once there is one.
    gst_pad_push_event(out.pad, start);
    gst_pad_set_caps(out.pad, out.plan.caps.get());

    // A copy, because codec and bit rate differ from stream to stream and gst_event_new_tag takes
    // over the list it is given.
    GstTagList* tags = gst_tag_list_copy(state.tags.get());
    gst_pb_utils_add_codec_description_to_tag_list(tags, video ? GST_TAG_VIDEO_CODEC : GST_TAG_AUDIO_CODEC,
                                                   out.plan.caps.get());
    if (info.bit_rate > 0) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_BITRATE, info.bit_rate, nullptr);
    gst_pad_push_event(out.pad, gst_event_new_tag(tags));

    // The pad is shown to the application only now, with stream-start, caps and tags already
    // stored on it. The element takes ownership of it here.
    gst_element_add_pad(GST_ELEMENT(self), out.pad);
    gst_flow_combiner_add_pad(state.combiner, out.pad);
    state.streams.push_back(std::move(out));
}

// Runs on the streaming thread from Loop's first pass. Each failure posts an element error and
// returns false with opened still unset, whereupon Loop pauses the task.
bool Open(GstRmvbDemux* self) {
    DemuxState& state = StateOf(self);
    std::string error;
    state.plugin = rmvbgst::DemuxerPlugin(&error);
    if (state.plugin == nullptr) {
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("cannot load the RealMedia demuxer plug-in"), ("%s", error.c_str()));
        return false;
    }
    state.info.reset(state.plugin->probe()(state.source.io()));
    if (!state.info) {
        GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("not a RealMedia file"), (nullptr));
        return false;
    }
    const DemuxFunctionTable& table = state.plugin->table();
    state.handle = std::unique_ptr<void, HandleDestroy>(table.create(state.source.io(), rmhost::kRmvbFourcc, 0, 0),
                                                        HandleDestroy{&table});
    // A missing handle and a packet size of 0 are treated alike, since neither can deliver a unit.
    const uint32_t max_unit = state.handle ? table.get_max_packet_size(state.handle.get()) : 0;
    if (max_unit == 0) {
        GST_ELEMENT_ERROR(self, STREAM, DEMUX, ("the RealMedia file cannot be read"), (nullptr));
        return false;
    }
    state.buffer.resize(max_unit);

    state.tags.reset(gst_tag_list_new_empty());
    gst_tag_list_set_scope(state.tags.get(), GST_TAG_SCOPE_GLOBAL);
    // Has to come before the pads are added: AddStreamPad copies this list for each stream.
    AddDescriptionTags(state, self->sinkpad, state.tags.get());

    std::vector<std::pair<const StreamInfo*, bool>> described;
    if (const ProgramInfo* program = state.info->program; program != nullptr) {
        // The flag beside each entry records which array it came from: true makes a video pad,
        // false an audio pad.
        for (int32_t i = 0; i < program->stream_count_a; ++i) described.emplace_back(&program->streams_a[i], true);
        for (int32_t i = 0; i < program->stream_count_b; ++i) described.emplace_back(&program->streams_b[i], false);
    }
    // Pads then appear in order of stream number. The sort is stable, so if a video and an audio
    // entry share number 2, the video entry stays first and AddStreamPad leaves out the audio one.
    std::stable_sort(described.begin(), described.end(),
                     [](const auto& a, const auto& b) { return a.first->stream_number < b.first->stream_number; });
    for (const auto& [info, video] : described) AddStreamPad(self, *info, video);
    // Tells auto-plugging elements that the set of pads is complete, so that they can finish
    // linking.
    gst_element_no_more_pads(GST_ELEMENT(self));
    if (state.streams.empty()) {
        GST_ELEMENT_ERROR(self, STREAM, CODEC_NOT_FOUND, ("the file has no stream that can be played"), (nullptr));
        return false;
    }
    gst_segment_init(&state.segment, GST_FORMAT_TIME);
    // Converting an infinity or NaN to an integer is undefined, hence the test. Without a usable
    // duration the segment keeps the unknown one from gst_segment_init.
    if (state.info->duration > 0 && std::isfinite(state.info->duration)) {
        state.segment.duration = static_cast<guint64>(state.info->duration * GST_SECOND);
    }
    // Set last: until this point Seek refuses, because the handle and the streams may not be
    // ready.
    state.opened = true;
    state.need_segment = true;
    return true;
}

// ---- Delivery -----------------------------------------------------------------------

void PushEventAll(DemuxState& state, GstEvent* event) {
    // Takes over the caller's reference: each pad receives one of its own, and the original is
    // dropped at the end. Push results are ignored, so an unlinked pad does not keep the event
    // from the others.
    for (const OutStream& out : state.streams) gst_pad_push_event(out.pad, gst_event_ref(event));
    gst_event_unref(event);
}

GstFlowReturn PushBuffer(OutStream& out, GstBuffer* buffer) {
    // Tells the decoder that this buffer does not continue the previous one.
    if (out.discont) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        out.discont = false;
    }
    // gst_pad_push takes the buffer over whatever it returns, so callers must not touch or release
    // it afterwards.
    return gst_pad_push(out.pad, buffer);
}

// RealVideo 3 and 4 show B-frames before frames stored ahead of them: their presentation
// time comes from the frame header, as every host recovers it.
GstClockTime PresentationTime(OutStream& out, std::span<const uint8_t> frame, int64_t time_100ns, bool keyframe) {
    if (!out.times) return NsOf(time_100ns);
    const int64_t time = std::max<int64_t>(time_100ns, 0);
    // Rounds to the nearest millisecond: 12345678 is 1234 ms with 5678 left over, which is at
    // least 5000 and gives 1235. Working on the remainder avoids adding to the full value, which
    // could overflow near its maximum.
    const int64_t unit_ms = time / k100NsPerMs + (time % k100NsPerMs >= k100NsPerMs / 2 ? 1 : 0);
    const int64_t shown_ms = out.times->PresentationMs(frame, unit_ms, keyframe);
    // Frames the header does not move keep their own time, to the 100 ns.
    if (shown_ms == unit_ms) return NsOf(time_100ns);
    // A recovered time below zero is shown at 0, as GstClockTime has no negative values.
    return static_cast<GstClockTime>(std::max<int64_t>(shown_ms, 0)) * GST_MSECOND;
}

// Turns one unit into no buffer, one, or many. With reordering, packets are collected until a
// super-block is complete and its frames then go out together; other units are pushed at once. The
// result is that of the last push, or OK if nothing was pushed, and feeds the flow combiner.
GstFlowReturn PushUnit(OutStream& out, std::span<const uint8_t> bytes, int64_t time_100ns, bool keyframe) {
    if (out.plan.reorder) {
        using Step = rmvbgst::SuperBlockReorder::Step;
        const Step step = out.plan.reorder->Add(bytes, time_100ns, keyframe);
        // Packets before the first super-block start (after a seek, after damage) play
        // nothing: a gap tells downstream so that sinks preroll without waiting for them.
        if (step == Step::kDropped) gst_pad_push_event(out.pad, gst_event_new_gap(NsOf(time_100ns), 0));
        if (step != Step::kComplete) return GST_FLOW_OK;
        const rmvbgst::SuperBlockReorder& block = *out.plan.reorder;
        GstFlowReturn result = GST_FLOW_OK;
        // Stops at the first push that fails; the rest of the block is not sent, and the failure
        // goes back to Loop.
        for (size_t i = 0; i < block.frame_count() && result == GST_FLOW_OK; ++i) {
            const std::span<const uint8_t> frame = block.frame(i);
            GstBuffer* buffer = gst_buffer_new_memdup(frame.data(), frame.size());
            // The block has a single time, so only its first frame is stamped. The others keep
            // GST_CLOCK_TIME_NONE, leaving downstream to continue from the first.
            if (i == 0) {
                GST_BUFFER_PTS(buffer) = NsOf(block.block_time());
                GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
            }
            result = PushBuffer(out, buffer);
        }
        return result;
    }
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    // The decoding time is the stored time of the unit; the presentation time of a video frame may
    // differ from it where B-frames are reordered.
    GST_BUFFER_DTS(buffer) = NsOf(time_100ns);
    GST_BUFFER_PTS(buffer) = out.plan.video ? PresentationTime(out, bytes, time_100ns, keyframe) : NsOf(time_100ns);
    // Marks a frame that needs earlier ones, so that downstream does not start decoding at it.
    if (!keyframe) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    return PushBuffer(out, buffer);
}

// Stops the task and tells downstream why. GST_FLOW_FLUSHING matches neither branch: pausing is
// enough, because whoever started the flush also handles what comes next.
void PauseWithFlow(GstRmvbDemux* self, GstFlowReturn flow) {
    DemuxState& state = StateOf(self);
    GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(flow));
    gst_pad_pause_task(self->sinkpad);
    if (flow == GST_FLOW_EOS) {
        GstEvent* eos = gst_event_new_eos();
        // Carries the number of the seek that led here, so that the application can match this end
        // to its request.
        if (state.seek_seqnum != 0) gst_event_set_seqnum(eos, state.seek_seqnum);
        PushEventAll(state, eos);
    } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
        // Flow values below GST_FLOW_EOS are the fatal errors. NOT_LINKED joins them because the
        // combiner reports it only when no pad is linked. The end-of-stream that follows lets
        // downstream finish as well.
        GST_ELEMENT_FLOW_ERROR(self, flow);
        PushEventAll(state, gst_event_new_eos());
    }
}

// One iteration of the sink pad's task, run with that pad's stream lock held. Returning means
// being called again, so each path that has to stop must pause the task first.
void Loop(GstPad* sinkpad) {
    auto* self = GST_RMVB_DEMUX(GST_PAD_PARENT(sinkpad));
    DemuxState& state = StateOf(self);
    if (!state.opened && !Open(self)) {
        gst_pad_pause_task(sinkpad);
        return;
    }
    // Sent here rather than in Open or Seek, so that it comes from the streaming thread and ahead
    // of the first buffer it applies to.
    if (state.need_segment) {
        GstEvent* segment = gst_event_new_segment(&state.segment);
        if (state.seek_seqnum != 0) gst_event_set_seqnum(segment, state.seek_seqnum);
        PushEventAll(state, segment);
        state.need_segment = false;
    }
    DemuxPacket packet{};
    packet.data = state.buffer.data();
    const int32_t got = state.plugin->table().read_packet(state.handle.get(), &packet, 0);
    // A size beyond the buffer ends reading just as 0 does, which keeps the span built below
    // inside the buffer.
    if (got == 0 || packet.data_size > state.buffer.size()) {
        // A result of 0 means the end of the file as well as a failed pull; the flow kept by the
        // source tells them apart.
        const GstFlowReturn pulled = state.source.flow();
        // A flush (a seek) cut the reading short: the seek restarts the loop.
        if (pulled == GST_FLOW_FLUSHING) {
            gst_pad_pause_task(sinkpad);
            return;
        }
        // A clean end and an upstream EOS both finish as EOS, while another pull result is passed
        // on as it is.
        PauseWithFlow(self, pulled != GST_FLOW_OK && pulled != GST_FLOW_EOS ? pulled : GST_FLOW_EOS);
        return;
    }
    const auto found = std::find_if(state.streams.begin(), state.streams.end(),
                                    [&](const OutStream& s) { return s.number == packet.stream_number; });
    // Units of streams that AddStreamPad left out are dropped here and the task goes on with the
    // next.
    if (found == state.streams.end()) return;
    // The first unit past the stop, whichever stream it belongs to, ends all of them; a unit
    // exactly at the stop is still pushed.
    if (GST_CLOCK_TIME_IS_VALID(state.segment.stop) && NsOf(packet.time1) > state.segment.stop) {
        PauseWithFlow(self, GST_FLOW_EOS);
        return;
    }
    const std::span<const uint8_t> bytes(state.buffer.data(), packet.data_size);
    const GstFlowReturn pushed = PushUnit(*found, bytes, packet.time1, packet.keyframe != 0);
    // One unlinked pad does not end playback: with video linked and audio not, the combined result
    // is still OK. An error on a single pad is returned at once.
    const GstFlowReturn combined = gst_flow_combiner_update_pad_flow(state.combiner, found->pad, pushed);
    if (combined != GST_FLOW_OK) PauseWithFlow(self, combined);
}

// ---- Seeking and queries ------------------------------------------------------------

bool Seek(GstRmvbDemux* self, GstEvent* event) {
    // The order of steps matters: get the task out of its iteration, take the stream lock, move
    // the demuxer, store the new segment, then restart the task. Returns false for a seek that
    // cannot be carried out.
    DemuxState& state = StateOf(self);
    gdouble rate = 1.0;
    GstFormat format = GST_FORMAT_UNDEFINED;
    GstSeekFlags flags = GST_SEEK_FLAG_NONE;
    GstSeekType start_type = GST_SEEK_TYPE_NONE;
    GstSeekType stop_type = GST_SEEK_TYPE_NONE;
    gint64 start = 0;
    gint64 stop = 0;
    gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
    // Only forward playback in time format is supported, and only in pull mode, where the file can
    // be repositioned.
    if (format != GST_FORMAT_TIME || rate <= 0 || !state.pull_mode) return false;
    const guint32 seqnum = gst_event_get_seqnum(event);
    // A pipeline's seek reaches every source pad, once through each sink: do it once.
    if (seqnum == state.seek_seqnum) return true;
    const bool flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
    if (flush) {
        // Goes both ways. Upstream it makes a waiting pull return, downstream a waiting push, so
        // that the task leaves its iteration and frees the stream lock taken below.
        GstEvent* flush_start = gst_event_new_flush_start();
        gst_event_set_seqnum(flush_start, seqnum);
        gst_pad_push_event(self->sinkpad, gst_event_ref(flush_start));
        PushEventAll(state, flush_start);
    } else {
        // Without a flush the current iteration runs to its end, and the lock below waits for it.
        gst_pad_pause_task(self->sinkpad);
    }
    GST_PAD_STREAM_LOCK(self->sinkpad);
    if (!state.opened) {
        GST_PAD_STREAM_UNLOCK(self->sinkpad);
        return false;
    }
    // Worked out on a copy and stored only after the demuxer's real position is known.
    GstSegment segment = state.segment;
    gst_segment_do_seek(&segment, rate, format, flags, start_type, static_cast<guint64>(start), stop_type,
                        static_cast<guint64>(stop), nullptr);
    // The interrupted pull may have left FLUSHING here. If it stayed, Loop would take the next end
    // of file for another flush and pause without sending end-of-stream.
    state.source.ClearFlow();
    state.source.DropBlock();
    if (flush) {
        // Sent before the demuxer is moved, so that reads it makes are not refused by pads still
        // flushing. TRUE lets running time start again from zero.
        GstEvent* flush_stop = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(flush_stop, seqnum);
        gst_pad_push_event(self->sinkpad, gst_event_ref(flush_stop));
        PushEventAll(state, flush_stop);
    }
    // From nanoseconds to the plug-in's 100 ns units: 1500000000 becomes 15000000.
    const auto target = static_cast<int64_t>(segment.position / kNsPer100Ns);
    const int64_t reached = state.plugin->table().seek(state.handle.get(), target, 0, -1);
    GST_DEBUG_OBJECT(self, "seek to %" G_GINT64_FORMAT " reached %" G_GINT64_FORMAT, target, reached);
    // The segment starts where the demuxer arrived, not where the seek pointed: asked for 10 s and
    // landing at 8.4 s, playback starts at 8.4 s. Setting time to the same value keeps the
    // reported position equal to the file's timestamps.
    segment.start = NsOf(reached);
    segment.position = segment.start;
    segment.time = segment.start;
    state.segment = segment;
    state.need_segment = true;
    state.seek_seqnum = seqnum;
    for (OutStream& out : state.streams) {
        out.discont = true;
        // A super-block half collected before the seek must not be completed with packets from the
        // new position.
        if (out.plan.reorder) out.plan.reorder->Reset();
    }
    // Forgets the pads' earlier results; otherwise an EOS from before the seek would still count.
    gst_flow_combiner_reset(state.combiner);
    // Resumes the paused task, or starts it if it is not running. Its first iteration waits until
    // the stream lock is released on the next line.
    gst_pad_start_task(self->sinkpad, reinterpret_cast<GstTaskFunction>(Loop), self->sinkpad, nullptr);
    GST_PAD_STREAM_UNLOCK(self->sinkpad);
    return true;
}

// The handler owns the event: a seek is released here, while the default handler takes over
// whatever it is given.
gboolean SrcEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
    auto* self = GST_RMVB_DEMUX(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        const bool done = Seek(self, event);
        gst_event_unref(event);
        return done ? TRUE : FALSE;
    }
    return gst_pad_event_default(pad, parent, event);
}

GstClockTime DurationOf(const DemuxState& state) {
    // Unknown until the file is probed, and for a duration that is zero, negative or not finite.
    // Writing the test as !(x > 0) also catches NaN.
    if (!state.info || !(state.info->duration > 0) || !std::isfinite(state.info->duration)) return GST_CLOCK_TIME_NONE;
    return static_cast<GstClockTime>(std::llround(state.info->duration * GST_SECOND));
}

gboolean SrcQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
    auto* self = GST_RMVB_DEMUX(parent);
    const DemuxState& state = StateOf(self);
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_DURATION: {
            GstFormat format = GST_FORMAT_UNDEFINED;
            gst_query_parse_duration(query, &format, nullptr);
            const GstClockTime duration = DurationOf(state);
            // FALSE tells the asker that the duration is not known, which differs from answering
            // 0.
            if (format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(duration)) return FALSE;
            gst_query_set_duration(query, GST_FORMAT_TIME, static_cast<gint64>(duration));
            return TRUE;
        }
        case GST_QUERY_SEEKING: {
            GstFormat format = GST_FORMAT_UNDEFINED;
            gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
            if (format != GST_FORMAT_TIME) return FALSE;
            const GstClockTime duration = DurationOf(state);
            // An unknown duration is reported as an open end of -1, and seeking stays possible.
            gst_query_set_seeking(query, GST_FORMAT_TIME, state.pull_mode ? TRUE : FALSE, 0,
                                  GST_CLOCK_TIME_IS_VALID(duration) ? static_cast<gint64>(duration) : -1);
            return TRUE;
        }
        default: return gst_pad_query_default(pad, parent, query);
    }
}

// ---- Sink pad: pull mode only -------------------------------------------------------

gboolean SinkActivate(GstPad* sinkpad, GstObject*) {
    // Asks upstream whether it can be pulled from and is seekable. If not, push mode is still
    // activated, so that data or an end-of-stream arrives and RefusePush can post a clear error.
    GstQuery* query = gst_query_new_scheduling();
    bool pull = false;
    if (gst_pad_peer_query(sinkpad, query)) {
        pull = gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL, GST_SCHEDULING_FLAG_SEEKABLE);
    }
    gst_query_unref(query);
    return gst_pad_activate_mode(sinkpad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

gboolean SinkActivateMode(GstPad* sinkpad, GstObject* parent, GstPadMode mode, gboolean active) {
    auto* self = GST_RMVB_DEMUX(parent);
    // Push mode has no task to start or stop, so switching it on or off simply succeeds.
    if (mode != GST_PAD_MODE_PULL) return TRUE;
    StateOf(self).pull_mode = active != FALSE;
    if (active) return gst_pad_start_task(sinkpad, reinterpret_cast<GstTaskFunction>(Loop), sinkpad, nullptr);
    // Waits for the running iteration to end, so that no Loop is active once this returns.
    return gst_pad_stop_task(sinkpad);
}

void RefusePush(GstRmvbDemux* self) {
    GST_ELEMENT_ERROR(self, STREAM, DEMUX, ("rmvbdemux needs a seekable source"),
                      ("the upstream element can only push data; RealMedia is read in pull mode"));
}

GstFlowReturn SinkChain(GstPad*, GstObject* parent, GstBuffer* buffer) {
    // A chain function owns its buffer and has to release it even when refusing.
    gst_buffer_unref(buffer);
    RefusePush(GST_RMVB_DEMUX(parent));
    return GST_FLOW_ERROR;
}

gboolean SinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
    auto* self = GST_RMVB_DEMUX(parent);
    // A push source without data sends end-of-stream and no buffer, so SinkChain would never run;
    // the refusal is posted from here instead.
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS && !StateOf(self).pull_mode) {
        gst_event_unref(event);
        RefusePush(self);
        return TRUE;
    }
    // Caps and segments of upstream are not ours to forward.
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS || GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT ||
        GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
        // The source pads have stream-start, caps and segment events of their own; upstream's
        // describe the file's bytes.
        gst_event_unref(event);
        return TRUE;
    }
    return gst_pad_event_default(pad, parent, event);
}

// ---- Life cycle ---------------------------------------------------------------------

void ResetState(GstRmvbDemux* self) {
    // Returns the element to its unopened state, and must run while the task is stopped. The pads
    // are taken from the combiner and the element first, while state.streams still names them.
    // Resetting an element that has no streams yet does no harm.
    DemuxState& state = StateOf(self);
    for (OutStream& out : state.streams) {
        gst_flow_combiner_remove_pad(state.combiner, out.pad);
        gst_element_remove_pad(GST_ELEMENT(self), out.pad);
    }
    state.streams.clear();
    state.handle.reset();
    state.info.reset();
    state.tags.reset();
    state.buffer = {};
    state.opened = false;
    state.need_segment = true;
    state.seek_seqnum = 0;
    state.source.ClearFlow();
    state.source.DropBlock();
    gst_segment_init(&state.segment, GST_FORMAT_TIME);
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
    auto* self = GST_RMVB_DEMUX(element);
    // Going up, the reset comes before the parent's call, because that call activates the pads and
    // thereby starts Loop.
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) ResetState(self);
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(gst_rmvb_demux_parent_class)->change_state(element, transition);
    // Going down it comes after, once the parent has deactivated the pads and so stopped the task
    // that uses this state.
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) ResetState(self);
    return result;
}

void Finalize(GObject* object) {
    auto* self = GST_RMVB_DEMUX(object);
    // GObject frees the instance without running C++ destructors, so the state is taken back into
    // a unique_ptr and destroyed here, before the parent's finalize.
    std::unique_ptr<DemuxState> owned(self->state);
    self->state = nullptr;
    owned.reset();
    G_OBJECT_CLASS(gst_rmvb_demux_parent_class)->finalize(object);
}

}  // namespace

static void gst_rmvb_demux_class_init(GstRmvbDemuxClass* klass) {
    GST_DEBUG_CATEGORY_INIT(rmvb_demux_debug, "rmvbdemux", 0, "RealMedia demuxer over the rmvbdemux plug-in");
    G_OBJECT_CLASS(klass)->finalize = Finalize;
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    element_class->change_state = ChangeState;
    // Registered on the class, since AddStreamPad fetches the source templates from there.
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &video_template);
    gst_element_class_add_static_pad_template(element_class, &audio_template);
    gst_element_class_set_static_metadata(element_class, "RealMedia demuxer (rmvbdemux plug-in)", "Codec/Demuxer",
                                          "Demultiplexes RealMedia files through the rmvbdemux plug-in, "
                                          "reading on past damaged packets",
                                          "rmvb_demux project");
}

// Builds the sink pad with its handlers in place before the element gets it. The element then owns
// the pad; sinkpad is only a borrowed pointer.
static void gst_rmvb_demux_init(GstRmvbDemux* self) {
    self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_activate_function(self->sinkpad, SinkActivate);
    gst_pad_set_activatemode_function(self->sinkpad, SinkActivateMode);
    gst_pad_set_chain_function(self->sinkpad, SinkChain);
    gst_pad_set_event_function(self->sinkpad, SinkEvent);
    gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
    // Created after the pad, because the PullSource inside keeps the pad's pointer.
    auto state = std::make_unique<DemuxState>(self->sinkpad);
    state->combiner = gst_flow_combiner_new();
    gst_segment_init(&state->segment, GST_FORMAT_TIME);
    // Ownership passes to the plain struct field until Finalize takes it back.
    self->state = state.release();
}
