// FFmpeg's libraries as the reference: demuxing a file into packets, seeking, and
// decoding packets (FFmpeg's or ours) into frame checksums and PCM.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace conformance {

struct RefStream {
    int index = 0;
    int id = 0;  // the RealMedia stream number
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::vector<uint8_t> extradata;
};

struct RefPacket {
    int stream_index = 0;
    int64_t time_ms = 0;  // the container time: dts, else pts
    bool keyframe = false;
    std::vector<uint8_t> bytes;
};

// A file opened with libavformat.
class RefDemuxer {
public:
    // Null with a message in `error` when the file does not open.
    static std::unique_ptr<RefDemuxer> Open(const std::string& path, std::string* error);
    RefDemuxer() = default;  // not opened; Open gives an opened one
    ~RefDemuxer();
    RefDemuxer(const RefDemuxer&) = delete;
    RefDemuxer& operator=(const RefDemuxer&) = delete;

    const std::vector<RefStream>& streams() const { return streams_; }
    const RefStream* StreamById(int id) const;
    AVFormatContext* context() const { return context_; }

    // The next packet in file order; false at the end or on a read error.
    bool Next(RefPacket& packet);
    // Every remaining packet.
    std::vector<RefPacket> ReadAll();
    // av_seek_frame(stream_index, timestamp, AVSEEK_FLAG_BACKWARD); the timestamp is in
    // the stream's time base, or in AV_TIME_BASE units for stream_index -1.
    bool SeekBackward(int stream_index, int64_t timestamp);

private:
    AVFormatContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<RefStream> streams_;
};

struct DecodedFrame {
    uint64_t checksum = 0;  // over the visible picture, or over the PCM
    std::vector<uint8_t> pcm;  // audio: the samples, planes one after another
};

struct DecoderSetup {
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::vector<uint8_t> extradata;
    uint32_t codec_tag = 0;
    int width = 0;
    int height = 0;
    int sample_rate = 0;
    int channels = 0;
};

// A libavcodec decoder that collects what it outputs.
class Decoder {
public:
    static std::unique_ptr<Decoder> Create(const DecoderSetup& setup, std::string* error);
    // Set up from the stream's codec parameters, as FFmpeg's own tools do.
    static std::unique_ptr<Decoder> FromStream(const AVFormatContext* context, int stream_index, std::string* error);
    Decoder() = default;  // without a codec; Create and FromStream give working ones
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Sends one packet and appends every frame that comes out. Returns false when the
    // decoder rejects the packet (the frames that came out are kept).
    bool Decode(const std::vector<uint8_t>& bytes, std::vector<DecodedFrame>& out);
    // Drains the frames still held back.
    void Flush(std::vector<DecodedFrame>& out);
    int errors() const { return errors_; }

private:
    // A decoder of the codec with its context, packet and frame, not yet opened.
    static std::unique_ptr<Decoder> Allocate(AVCodecID id, const AVCodec** codec, std::string* error);
    bool Send(const AVPacket* packet, std::vector<DecodedFrame>& out);
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int errors_ = 0;
};

// FNV-1a over bytes, chainable.
uint64_t Fnv1a(const uint8_t* data, size_t size, uint64_t hash = 0xCBF29CE484222325ull);

}  // namespace conformance
