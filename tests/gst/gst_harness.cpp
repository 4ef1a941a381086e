/*
 * Runs short-lived GStreamer pipelines over one file and records what leaves the demuxer and its
 * decoders, and reads the same file through the plug-in or ffmpeg for comparison. Run links
 * filesrc to the demuxer; a pad that appears gets a probe, a queue and then a decodebin or a
 * fakesink, and decoded output ends in appsinks. Those callbacks run on streaming threads and
 * share one Context under its mutex, while WaitFor follows the bus on the calling thread.
 * InitGStreamer has to come before any pipeline is made.
 */
#include "tests/gst/gst_harness.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>

#include "host/file_io.h"
#include "host/media_info.h"
#include "host/plugin_loader.h"

namespace gsttest {

void InitGStreamer() {
    // The build's element and a registry of this test's own, never the user's.
    setenv("GST_PLUGIN_PATH", RMVB_GST_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY", RMVB_GST_REGISTRY, 1);
    // Scanning in this process: the sanitizer build's element cannot load into the
    // uninstrumented scanner helper.
    setenv("GST_REGISTRY_FORK", "no", 1);
    // Comes last because GStreamer reads these variables while it initialises and loads the
    // registry; set later they would have no effect on this process.
    gst_init(nullptr, nullptr);
}

namespace {

struct Context;

// User data for the probe and the decoder callbacks. It carries the demuxer's pad name through
// decodebin, so decoded frames are filed under "video_0" and not under decodebin's own pad name.
struct PadContext {
    Context* context = nullptr;
    std::string name;
};

// The state of one run. It lives on the stack of Run or PlayWithPlaybin, so the pipeline has to be
// stopped before that function returns. The mutex guards what streaming threads touch: the pad
// list, the buffer count and result.pads.
struct Context {
    std::mutex mutex;
    RunResult result;
    // Counts the buffers of all pads and is not reset by a seek, unlike
    // RunResult::total_buffers(), which adds up the per-pad counts that a flush clears.
    uint64_t total_buffers = 0;
    GstElement* pipeline = nullptr;
    bool decode = true;
    // Held by pointer because the callbacks keep the raw addresses, which must stay put when a
    // second pad makes the vector grow.
    std::vector<std::unique_ptr<PadContext>> pads;
};

PadContext* NewPad(Context* context, const std::string& name) {
    std::lock_guard lock(context->mutex);
    context->pads.push_back(std::make_unique<PadContext>(PadContext{context, name}));
    return context->pads.back().get();
}

std::string Md5(const std::vector<uint8_t>& bytes) {
    gchar* text = g_compute_checksum_for_data(G_CHECKSUM_MD5, bytes.data(), bytes.size());
    std::string md5 = text;
    g_free(text);
    return md5;
}

// Runs on the appsink's streaming thread for each decoded buffer. The bytes are copied out before
// the lock is taken, so the streams hold each other up as little as possible.
GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
    auto* pad = static_cast<PadContext*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return GST_FLOW_ERROR;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    std::vector<uint8_t> bytes;
    const bool video = g_str_has_prefix(gst_structure_get_name(s), "video/");
    if (video) {
        GstVideoInfo info;
        GstVideoFrame frame;
        if (gst_video_info_from_caps(&info, caps) && gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
            for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&frame); ++p) {
                const auto* plane = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
                const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
                const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, p);
                const int width = GST_VIDEO_FRAME_COMP_WIDTH(&frame, p);
                // Copies only the visible width of each row, since the padding up to the stride is
                // undefined and would change the checksum. A 176x144 I420 frame gives 25344 + 6336
                // + 6336 = 38016 bytes. Using the plane index as a component index works because
                // I420 has one component per plane.
                for (int y = 0; y < rows; ++y)
                    bytes.insert(bytes.end(), plane + y * stride, plane + y * stride + width);
            }
            gst_video_frame_unmap(&frame);
        }
    } else {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            bytes.assign(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
        }
    }
    gst_sample_unref(sample);
    std::lock_guard lock(pad->context->mutex);
    PadOutput& out = pad->context->result.pads[pad->name];
    // Video keeps one checksum per frame, so frames can be compared one by one; audio is joined
    // into one run of bytes, so where the decoder cuts its buffers does not matter.
    if (video) {
        out.frame_md5.push_back(Md5(bytes));
    } else {
        out.audio.insert(out.audio.end(), bytes.begin(), bytes.end());
    }
    return GST_FLOW_OK;
}

GstElement* Make(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (element == nullptr) std::fprintf(stderr, "no GStreamer element %s\n", factory);
    return element;
}

// Completes the chain behind a decodebin: converter, caps filter and appsink, added to the
// pipeline while it is already running.
void OnDecodedPad(GstElement* decodebin, GstPad* pad, gpointer data) {
    auto* context_pad = static_cast<PadContext*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // A pad can appear before its caps are fixed; the caps it could produce are then enough to
    // tell video from audio.
    if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
    const bool video = g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/");
    gst_caps_unref(caps);
    GstElement* bin = GST_ELEMENT(gst_element_get_parent(decodebin));
    GstElement* convert = Make(video ? "videoconvert" : "audioconvert");
    GstElement* filter = Make("capsfilter");
    GstElement* sink = Make("appsink");
    // One fixed format for each kind of stream makes the output independent of the decoder chosen,
    // and matches the yuv420p and f32le asked of ffmpeg below.
    GstCaps* wanted = gst_caps_from_string(video ? "video/x-raw,format=I420" : "audio/x-raw,format=F32LE");
    g_object_set(filter, "caps", wanted, nullptr);
    gst_caps_unref(wanted);
    g_object_set(sink, "sync", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, context_pad, nullptr);
    gst_bin_add_many(GST_BIN(bin), convert, filter, sink, nullptr);
    gst_element_link_many(convert, filter, sink, nullptr);
    // Started from the sink upwards, and linked to decodebin only afterwards, so no buffer reaches
    // an element that is not yet ready for it.
    for (GstElement* e : {sink, filter, convert}) gst_element_sync_state_with_parent(e);
    GstPad* sinkpad = gst_element_get_static_pad(convert, "sink");
    gst_pad_link(pad, sinkpad);
    gst_object_unref(sinkpad);
    gst_object_unref(bin);
}

// Sits on the demuxer's own source pad, ahead of the queue, so its counts are what the demuxer
// pushed, whatever the decoders make of it.
GstPadProbeReturn OnDemuxData(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* pad = static_cast<PadContext*>(data);
    std::lock_guard lock(pad->context->mutex);
    PadOutput& out = pad->context->result.pads[pad->name];
    if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        // GStreamer marks frames that depend on others with this flag, so a buffer without it
        // counts as a keyframe.
        const bool delta = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        if (!out.first_is_keyframe) out.first_is_keyframe = !delta;
        ++out.buffers;
        if (delta) ++out.delta_buffers;
        ++pad->context->total_buffers;
    } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_TAG) {
        GstTagList* tags = nullptr;
        gst_event_parse_tag(GST_PAD_PROBE_INFO_EVENT(info), &tags);
        gchar* text = gst_tag_list_to_string(tags);
        out.tags = text;
        g_free(text);
    } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) {
        // What a seek flushed is forgotten: the output from here on is the seek's.
        PadOutput fresh;
        // Caps and tags were stored when the pad appeared and describe the stream, not the flushed
        // data, so they outlive the reset of counts, checksums and audio.
        fresh.caps = out.caps;
        fresh.tags = out.tags;
        out = fresh;
    }
    return GST_PAD_PROBE_OK;
}

// Called on a streaming thread for each pad the demuxer adds. It records the pad's caps and tags
// first, then installs the probe, and links the pad last, so the first buffer is already counted.
void OnDemuxPad(GstElement* demux, GstPad* pad, gpointer data) {
    auto* context = static_cast<Context*>(data);
    gchar* name = gst_pad_get_name(pad);
    PadContext* pad_context = NewPad(context, name);
    g_free(name);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    {
        std::lock_guard lock(context->mutex);
        gchar* text = caps != nullptr ? gst_caps_to_string(caps) : g_strdup("");
        context->result.pads[pad_context->name].caps = text;
        g_free(text);
    }
    if (caps != nullptr) gst_caps_unref(caps);
    // The tags went out before the pad was added: they are the pad's sticky event.
    if (GstEvent* tag = gst_pad_get_sticky_event(pad, GST_EVENT_TAG, 0)) {
        GstTagList* tags = nullptr;
        gst_event_parse_tag(tag, &tags);
        gchar* text = gst_tag_list_to_string(tags);
        std::lock_guard lock(context->mutex);
        context->result.pads[pad_context->name].tags = text;
        g_free(text);
        gst_event_unref(tag);
    }
    // Flush events have to be named here: GStreamer does not show them to probes that ask only for
    // other kinds of events.
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                      OnDemuxData, pad_context, nullptr);
    GstElement* bin = GST_ELEMENT(gst_element_get_parent(demux));
    // The queue gives each stream a thread of its own. Without it, a sink waiting in preroll would
    // block the demuxer before it could feed the other stream, and the pipeline would never reach
    // PAUSED.
    GstElement* queue = Make("queue");
    GstElement* next = context->decode ? Make("decodebin") : Make("fakesink");
    if (context->decode) {
        g_signal_connect(next, "pad-added", G_CALLBACK(OnDecodedPad), pad_context);
    } else {
        g_object_set(next, "sync", FALSE, nullptr);
    }
    gst_bin_add_many(GST_BIN(bin), queue, next, nullptr);
    gst_element_link(queue, next);
    gst_element_sync_state_with_parent(next);
    gst_element_sync_state_with_parent(queue);
    GstPad* sinkpad = gst_element_get_static_pad(queue, "sink");
    gst_pad_link(pad, sinkpad);
    gst_object_unref(sinkpad);
    gst_object_unref(bin);
}

// Takes only error and warning messages, since anything that is not an error is parsed as a
// warning. The result reads "element: message (debug details)"; the caller keeps the message.
std::string MessageText(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        gst_message_parse_error(message, &error, &debug);
    } else {
        gst_message_parse_warning(message, &error, &debug);
    }
    std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": " +
                       (error != nullptr ? error->message : "") + " (" + (debug != nullptr ? debug : "") + ")";
    if (error != nullptr) g_error_free(error);
    g_free(debug);
    return text;
}

// Pops messages until `until` or an error, for at most `seconds`; false on timeout or error.
bool WaitFor(Context& context, GstBus* bus, GstMessageType until, int seconds,
             const std::optional<uint64_t>& stop_after = std::nullopt) {
    // Monotonic time, in microseconds, so a change of the system clock can neither shorten nor
    // stretch the wait.
    const gint64 deadline = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < deadline) {
        // The count is raised on streaming threads and posts no message, so it has to be polled,
        // under the lock. More buffers than asked for may have passed by the time it is seen.
        if (stop_after) {
            std::lock_guard lock(context.mutex);
            if (context.total_buffers >= *stop_after) return true;
        }
        // The short wait of 10 ms keeps both the buffer count and the deadline checked while the
        // bus is silent.
        GstMessage* message = gst_bus_timed_pop(bus, 10 * GST_MSECOND);
        if (message == nullptr) continue;
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        bool done = false;
        bool failed = false;
        if (type == GST_MESSAGE_ERROR) {
            context.result.errors.push_back(MessageText(message));
            failed = true;
        } else if (type == GST_MESSAGE_WARNING) {
            context.result.warnings.push_back(MessageText(message));
        } else if (type == until &&
                   (type != GST_MESSAGE_ASYNC_DONE || GST_MESSAGE_SRC(message) == GST_OBJECT(context.pipeline))) {
            // ASYNC_DONE is accepted from the pipeline alone: one from an element inside it would
            // not mean that every sink has prerolled. Warnings are recorded above without ending
            // the wait.
            done = true;
        }
        gst_message_unref(message);
        if (failed) return false;
        if (done) return true;
    }
    // Tests look for this exact text to tell a hang from an element's own error.
    context.result.errors.push_back("timed out");
    return false;
}

}  // namespace

// Plays one file from start to finish, or from a seek, or up to a number of buffers. Failures are
// not thrown but listed in the result's errors, so a caller has to look at both errors and eos.
RunResult Run(const std::string& path, const RunOptions& options) {
    Context context;
    context.decode = options.decode;
    context.pipeline = gst_pipeline_new(nullptr);
    GstElement* source = Make("filesrc");
    GstElement* demux = Make(options.demuxer.c_str());
    if (source == nullptr || demux == nullptr) {
        context.result.errors.push_back("missing element");
        gst_object_unref(context.pipeline);
        return context.result;
    }
    g_object_set(source, "location", path.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(context.pipeline), source, demux, nullptr);
    gst_element_link(source, demux);
    g_signal_connect(demux, "pad-added", G_CALLBACK(OnDemuxPad), &context);
    GstBus* bus = gst_element_get_bus(context.pipeline);

    bool ok = true;
    if (options.seek_to) {
        // A seek needs a prerolled pipeline, because the demuxer's pads and their sinks exist only
        // after it has read the headers.
        gst_element_set_state(context.pipeline, GST_STATE_PAUSED);
        ok = WaitFor(context, bus, GST_MESSAGE_ASYNC_DONE, 60);
        if (ok && !gst_element_seek_simple(context.pipeline, GST_FORMAT_TIME, options.seek_flags,
                                           static_cast<gint64>(*options.seek_to))) {
            context.result.errors.push_back("seek refused");
            ok = false;
        }
        // The flushing seek makes the sinks preroll again, and this second ASYNC_DONE tells that
        // data from the new position has arrived.
        if (ok) ok = WaitFor(context, bus, GST_MESSAGE_ASYNC_DONE, 60);
    }
    if (ok) {
        gst_element_set_state(context.pipeline, GST_STATE_PLAYING);
        if (options.stop_after_buffers) {
            // Reaching the count leaves eos false, even though the run went as asked.
            ok = WaitFor(context, bus, GST_MESSAGE_EOS, 60, options.stop_after_buffers);
        } else {
            context.result.eos = WaitFor(context, bus, GST_MESSAGE_EOS, 120);
        }
        gint64 duration = 0;
        if (gst_element_query_duration(demux, GST_FORMAT_TIME, &duration)) {
            context.result.duration = static_cast<GstClockTime>(duration);
        }
    }
    // Going to NULL ends the streaming threads, so from here on no callback touches the context
    // and the result can be read and copied without the lock.
    gst_element_set_state(context.pipeline, GST_STATE_NULL);
    // Messages posted until the pipeline stopped.
    while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        context.result.errors.push_back(MessageText(message));
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    gst_object_unref(context.pipeline);
    return context.result;
}

uint64_t RunResult::total_buffers() const {
    uint64_t total = 0;
    for (const auto& [name, pad] : pads) total += pad.buffers;
    return total;
}

namespace {

// Notes the factory name of an element added at any depth inside playbin, which is how a test sees
// the demuxer that was chosen.
void OnDeepElement(GstBin*, GstBin*, GstElement* element, gpointer data) {
    auto* factories = static_cast<std::vector<std::string>*>(data);
    if (GstElementFactory* factory = gst_element_get_factory(element)) {
        factories->push_back(GST_OBJECT_NAME(factory));
    }
}

}  // namespace

// Returns true only when EOS was reached. The error text is set from the first recorded error, a
// timeout included, and is otherwise left as it was.
bool PlayWithPlaybin(const std::string& path, std::vector<std::string>& factories, std::string& error) {
    GstElement* playbin = Make("playbin");
    if (playbin == nullptr) return false;
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    GstElement* video = Make("fakesink");
    GstElement* audio = Make("fakesink");
    g_object_set(video, "sync", FALSE, nullptr);
    g_object_set(audio, "sync", FALSE, nullptr);
    g_object_set(playbin, "uri", uri, "video-sink", video, "audio-sink", audio, nullptr);
    g_free(uri);
    // Connected before playback starts, because playbin builds its inner elements during the state
    // change and while typefinding.
    g_signal_connect(playbin, "deep-element-added", G_CALLBACK(OnDeepElement), &factories);
    Context context;
    context.pipeline = playbin;
    GstBus* bus = gst_element_get_bus(playbin);
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    const bool eos = WaitFor(context, bus, GST_MESSAGE_EOS, 120);
    gst_element_set_state(playbin, GST_STATE_NULL);
    if (!context.result.errors.empty()) error = context.result.errors.front();
    gst_object_unref(bus);
    gst_object_unref(playbin);
    return eos;
}

// Reads the file through the plug-in's own function table, without GStreamer, and counts packets
// per stream number. An empty map covers each failure alike: no plug-in, an unreadable file, a
// probe or create that refuses it, or no packets at all.
std::map<uint32_t, uint64_t> PluginUnitCounts(const std::string& path) {
    std::map<uint32_t, uint64_t> counts;
    std::string error;
    auto plugin = rmhost::LoadedPlugin::Load(RMVB_PLUGIN_PATH, &error);
    rmhost::FileSource source;
    if (!plugin || !source.Open(path)) return counts;
    MediaFileInfo* info = plugin->probe()(source.io());
    if (info == nullptr) return counts;
    // Only the fact that the probe accepted the file matters here, so its record goes straight
    // back.
    MFIRelease(info);
    const DemuxFunctionTable& table = plugin->table();
    void* handle = table.create(source.io(), rmhost::kRmvbFourcc, 0, 0);
    if (handle == nullptr) return counts;
    // One buffer of the largest packet size serves every read. Should that size be zero, the loop
    // below does not start.
    std::vector<uint8_t> buffer(table.get_max_packet_size(handle));
    DemuxPacket packet{};
    packet.data = buffer.data();
    while (!buffer.empty() && table.read_packet(handle, &packet, 0) != 0) {
        ++counts[packet.stream_number];
        // The packet is cleared after each read so no field carries over to the next one, which
        // also clears the data pointer and makes it necessary to set it again.
        packet = DemuxPacket{};
        packet.data = buffer.data();
    }
    table.destroy(handle);
    return counts;
}

namespace {

// Returns what the command wrote to standard output, binary data included. A non-zero exit status
// gives nullopt even if there was output, so a partial decode is not taken for a full one.
std::optional<std::string> Capture(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    if (pclose(pipe) != 0) return std::nullopt;
    return out;
}

bool HaveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

}  // namespace

// Gives one checksum per frame of the first video stream. Passthrough keeps ffmpeg from repeating
// or dropping frames to even out the rate, which would upset a frame by frame comparison. Nullopt
// means that ffmpeg is absent or failed.
std::optional<std::vector<std::string>> FfmpegFrameMd5(const std::string& path) {
    if (!HaveFfmpeg()) return std::nullopt;
    const std::optional<std::string> out =
        Capture("ffmpeg -v error -i '" + path + "' -map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p -f framemd5 -");
    if (!out) return std::nullopt;
    std::vector<std::string> frames;
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The checksum is the last field of a framemd5 line. find_last_of looks for either a comma
        // or a space, so from "0, 0, 0, 1, 38016, ab12" it keeps "ab12".
        frames.push_back(line.substr(line.find_last_of(", ") + 1));
    }
    return frames;
}

// Counts bytes, not samples: each sample of each channel takes 4 bytes as f32le, the same layout
// as the F32LE audio collected by OnSample.
std::optional<uint64_t> FfmpegAudioBytes(const std::string& path) {
    if (!HaveFfmpeg()) return std::nullopt;
    const std::optional<std::string> out = Capture("ffmpeg -v error -i '" + path + "' -map 0:a:0 -f f32le -");
    if (!out) return std::nullopt;
    return out->size();
}

}  // namespace gsttest
