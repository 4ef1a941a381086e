/*
 * Reads media files through libavformat and decodes packets through libavcodec, reducing the
 * output to plain values that can be compared: copied packet bytes with times, and FNV-1a
 * checksums of frames. RefDemuxer::Open must succeed before Next, ReadAll or SeekBackward, which
 * share one read position. Decoder::Create and FromStream both go through Allocate and
 * OpenDecoder; packets then pass through Decode, and Flush ends the run. AVPacket and AVFrame
 * objects are reused between calls, so results are copied or hashed before the next one.
 */
#include "tests/conformance/ffmpeg_reference.h"

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

namespace conformance {

namespace {

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Checksum of the visible part of each plane of an 8-bit planar picture.
uint64_t PictureChecksum(const AVFrame& frame) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    uint64_t hash = Fnv1a(nullptr, 0);
    if (desc == nullptr) return hash;
    const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(frame.format));
    for (int plane = 0; plane < planes; ++plane) {
        const bool chroma = plane == 1 || plane == 2;
        // Subsampled chroma sizes round up: a width of 175 with log2_chroma_w 1 gives 88 columns,
        // so the last odd luma column keeps its chroma.
        const int width = chroma ? AV_CEIL_RSHIFT(frame.width, desc->log2_chroma_w) : frame.width;
        const int height = chroma ? AV_CEIL_RSHIFT(frame.height, desc->log2_chroma_h) : frame.height;
        for (int row = 0; row < height; ++row) {
            // Rows are hashed one by one because linesize may exceed the visible width; padding
            // bytes would make equal pictures differ. The signed cast keeps a negative linesize
            // working.
            hash = Fnv1a(frame.data[plane] + static_cast<ptrdiff_t>(row) * frame.linesize[plane],
                         static_cast<size_t>(width), hash);
        }
    }
    // Mixing in size and format separates pictures whose bytes match but whose shape differs. The
    // low byte comes first on every host: width 352 gives 96, then 1.
    const uint8_t dims[8] = {static_cast<uint8_t>(frame.width),
                             static_cast<uint8_t>(frame.width >> 8),
                             static_cast<uint8_t>(frame.height),
                             static_cast<uint8_t>(frame.height >> 8),
                             static_cast<uint8_t>(frame.format),
                             0,
                             0,
                             0};
    return Fnv1a(dims, sizeof dims, hash);
}

// Planar audio comes out channel after channel, interleaved audio as stored, so the same sound in
// the two layouts gives different bytes and checksums.
std::vector<uint8_t> FramePcm(const AVFrame& frame) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int channels = frame.ch_layout.nb_channels;
    const size_t sample_bytes = static_cast<size_t>(av_get_bytes_per_sample(format));
    std::vector<uint8_t> pcm;
    if (av_sample_fmt_is_planar(format) != 0) {
        // For 16-bit planar stereo with 1536 samples, each plane is 3072 bytes and the result
        // 6144.
        const size_t plane_bytes = sample_bytes * static_cast<size_t>(frame.nb_samples);
        for (int ch = 0; ch < channels; ++ch) {
            // extended_data reaches all channels, while data holds only the first eight plane
            // pointers.
            pcm.insert(pcm.end(), frame.extended_data[ch], frame.extended_data[ch] + plane_bytes);
        }
    } else {
        const size_t bytes = sample_bytes * static_cast<size_t>(frame.nb_samples) * static_cast<size_t>(channels);
        pcm.assign(frame.extended_data[0], frame.extended_data[0] + bytes);
    }
    return pcm;
}

}  // namespace

// Passing the previous result as hash continues the same checksum over split input. A size of 0
// returns hash unchanged and never reads data, so null is allowed then.
uint64_t Fnv1a(const uint8_t* data, size_t size, uint64_t hash) {
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// ---- RefDemuxer -----------------------------------------------------------------------

std::unique_ptr<RefDemuxer> RefDemuxer::Open(const std::string& path, std::string* error) {
    auto demuxer = std::make_unique<RefDemuxer>();
    int result = avformat_open_input(&demuxer->context_, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        if (error) *error = "avformat_open_input: " + AvError(result);
        return nullptr;
    }
    // Packets read ahead here are buffered by libavformat, so Next still begins with the first
    // one.
    result = avformat_find_stream_info(demuxer->context_, nullptr);
    if (result < 0) {
        if (error) *error = "avformat_find_stream_info: " + AvError(result);
        return nullptr;
    }
    demuxer->packet_ = av_packet_alloc();
    if (demuxer->packet_ == nullptr) {
        if (error) *error = "av_packet_alloc failed";
        return nullptr;
    }
    for (unsigned i = 0; i < demuxer->context_->nb_streams; ++i) {
        const AVStream* st = demuxer->context_->streams[i];
        RefStream stream;
        stream.index = static_cast<int>(i);
        stream.id = st->id;
        stream.type = st->codecpar->codec_type;
        stream.codec = st->codecpar->codec_id;
        if (st->codecpar->extradata != nullptr) {
            stream.extradata.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
        }
        demuxer->streams_.push_back(std::move(stream));
    }
    return demuxer;
}

// Also cleans up after a failed Open: both calls accept members that are still null.
RefDemuxer::~RefDemuxer() {
    av_packet_free(&packet_);
    avformat_close_input(&context_);
}

// The first match wins. The pointer refers into streams_ and must not outlive the demuxer.
const RefStream* RefDemuxer::StreamById(int id) const {
    for (const RefStream& stream : streams_) {
        if (stream.id == id) return &stream;
    }
    return nullptr;
}

bool RefDemuxer::Next(RefPacket& packet) {
    if (av_read_frame(context_, packet_) < 0) return false;
    packet.stream_index = packet_->stream_index;
    // The value is not rescaled, so it is in milliseconds only when the stream's time base is
    // 1/1000. With both times missing it stays AV_NOPTS_VALUE.
    packet.time_ms = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
    packet.keyframe = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    packet.bytes.assign(packet_->data, packet_->data + packet_->size);
    av_packet_unref(packet_);
    return true;
}

// Starts at the current position, so after a seek it returns only what follows. A read error ends
// the list just as the end of file does.
std::vector<RefPacket> RefDemuxer::ReadAll() {
    std::vector<RefPacket> packets;
    RefPacket packet;
    while (Next(packet)) packets.push_back(packet);
    return packets;
}

bool RefDemuxer::SeekBackward(int stream_index, int64_t timestamp) {
    return av_seek_frame(context_, stream_index, timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
}

// ---- Decoder ------------------------------------------------------------------------------

namespace {

bool OpenDecoder(AVCodecContext* context, const AVCodec* codec, std::string* error) {
    // Must be set before avcodec_open2. Frame threading would delay output by further packets.
    context->thread_count = 1;
    const int result = avcodec_open2(context, codec, nullptr);
    if (result < 0) {
        if (error) *error = "avcodec_open2: " + AvError(result);
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Decoder> Decoder::Allocate(AVCodecID id, const AVCodec** codec, std::string* error) {
    *codec = avcodec_find_decoder(id);
    if (*codec == nullptr) {
        if (error) *error = std::string("no decoder for ") + avcodec_get_name(id);
        return nullptr;
    }
    auto decoder = std::make_unique<Decoder>();
    decoder->context_ = avcodec_alloc_context3(*codec);
    decoder->packet_ = av_packet_alloc();
    decoder->frame_ = av_frame_alloc();
    // One check covers all three, since the destructor frees whichever were allocated.
    if (decoder->context_ == nullptr || decoder->packet_ == nullptr || decoder->frame_ == nullptr) {
        if (error) *error = "allocation failed";
        return nullptr;
    }
    return decoder;
}

std::unique_ptr<Decoder> Decoder::Create(const DecoderSetup& setup, std::string* error) {
    const AVCodec* codec = nullptr;
    auto decoder = Allocate(setup.codec, &codec, error);
    if (!decoder) return nullptr;
    AVCodecContext* context = decoder->context_;
    context->codec_tag = setup.codec_tag;
    context->width = setup.width;
    context->height = setup.height;
    context->sample_rate = setup.sample_rate;
    // With no channel count given, the layout is left for the decoder to determine.
    if (setup.channels > 0) av_channel_layout_default(&context->ch_layout, setup.channels);
    if (!setup.extradata.empty()) {
        // libavcodec requires zeroed padding after extradata because its readers may run past the
        // end. The context owns this buffer and frees it; extradata_size leaves the padding out.
        context->extradata = static_cast<uint8_t*>(av_mallocz(setup.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata == nullptr) {
            if (error) *error = "allocation failed";
            return nullptr;
        }
        std::copy(setup.extradata.begin(), setup.extradata.end(), context->extradata);
        context->extradata_size = static_cast<int>(setup.extradata.size());
    }
    if (!OpenDecoder(context, codec, error)) return nullptr;
    return decoder;
}

// stream_index must be below nb_streams, as it is used directly. The parameters are copied into
// the decoder's own context.
std::unique_ptr<Decoder> Decoder::FromStream(const AVFormatContext* format, int stream_index, std::string* error) {
    const AVCodecParameters* params = format->streams[stream_index]->codecpar;
    const AVCodec* codec = nullptr;
    auto decoder = Allocate(params->codec_id, &codec, error);
    if (!decoder) return nullptr;
    const int result = avcodec_parameters_to_context(decoder->context_, params);
    if (result < 0) {
        if (error) *error = "avcodec_parameters_to_context: " + AvError(result);
        return nullptr;
    }
    if (!OpenDecoder(decoder->context_, codec, error)) return nullptr;
    return decoder;
}

Decoder::~Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
}

// A null packet starts draining. Frames are collected even when the packet was rejected, and
// reading until EAGAIN leaves room for the next packet.
bool Decoder::Send(const AVPacket* packet, std::vector<DecodedFrame>& out) {
    const int sent = avcodec_send_packet(context_, packet);
    // AVERROR_EOF means the decoder was already drained: Send returns false, but errors_ does not
    // grow.
    if (sent < 0 && sent != AVERROR_EOF) ++errors_;
    for (;;) {
        const int received = avcodec_receive_frame(context_, frame_);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
        if (received < 0) {
            // This counts apart from a failed send, so one packet can add two errors.
            ++errors_;
            break;
        }
        DecodedFrame decoded;
        if (context_->codec_type == AVMEDIA_TYPE_VIDEO) {
            decoded.checksum = PictureChecksum(*frame_);
        } else {
            decoded.pcm = FramePcm(*frame_);
            decoded.checksum = Fnv1a(decoded.pcm.data(), decoded.pcm.size());
        }
        out.push_back(std::move(decoded));
        av_frame_unref(frame_);
    }
    return sent >= 0;
}

bool Decoder::Decode(const std::vector<uint8_t>& bytes, std::vector<DecodedFrame>& out) {
    // av_new_packet adds the padding that decoders need, which the caller's vector lacks.
    if (av_new_packet(packet_, static_cast<int>(bytes.size())) < 0) {
        ++errors_;
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), packet_->data);
    const bool ok = Send(packet_, out);
    av_packet_unref(packet_);
    return ok;
}

// Call it last: the decoder is not reset afterwards, so later packets are refused with
// AVERROR_EOF.
void Decoder::Flush(std::vector<DecodedFrame>& out) { Send(nullptr, out); }

}  // namespace conformance
