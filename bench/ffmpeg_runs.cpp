/*
 * Demuxes a file through libavformat and tallies the packets and bytes that come out, either front
 * to back or as a run of seeks with one packet read after each. Both runs open the file through
 * the same helper and hold the context and the packet in smart pointers, so an early return
 * releases whatever was acquired. A failed setup gives nullopt.
 */
#include "bench/ffmpeg_runs.h"

#include <chrono>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace bench {
namespace {

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

Input OpenInput(const std::string& path) {
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) return nullptr;
    return Input(context);
}

}  // namespace

bool FfmpegAvailable() { return true; }

std::optional<DemuxTally> FfmpegFullDemux(const std::string& path) {
    Input input = OpenInput(path);
    Packet packet(av_packet_alloc());
    if (!input || !packet) return std::nullopt;
    DemuxTally tally;
    // A negative result ends the loop, at the end of the file and on a read error alike.
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        ++tally.units;
        tally.bytes += static_cast<uint64_t>(packet->size);
        // The packet is reused, so its data reference is dropped before the next read fills it.
        av_packet_unref(packet.get());
    }
    return tally;
}

std::optional<double> FfmpegSeekAndRead(const std::string& path, std::span<const uint32_t> targets_ms,
                                        DemuxTally& tally) {
    Input input = OpenInput(path);
    Packet packet(av_packet_alloc());
    if (!input || !packet) return std::nullopt;
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) return std::nullopt;
    const AVRational time_base = input->streams[video]->time_base;
    const auto start = std::chrono::steady_clock::now();
    for (const uint32_t ms : targets_ms) {
        // Seek targets count in the stream's own time base: 1500 ms becomes 135000 at 1/90000 and
        // stays 1500 at 1/1000.
        const int64_t ts = av_rescale_q(int64_t{ms}, AVRational{1, 1000}, time_base);
        av_seek_frame(input.get(), video, ts, AVSEEK_FLAG_BACKWARD);
        if (av_read_frame(input.get(), packet.get()) >= 0) {
            ++tally.units;
            tally.bytes += static_cast<uint64_t>(packet->size);
            av_packet_unref(packet.get());
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
