// The files of the conformance matrix: bundled samples, files that the ffmpeg command
// line makes at test time (cached in the build tree), and AAC-in-RealMedia files built
// with the fixture writer from ffmpeg-encoded AAC.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace conformance {

struct VideoParams {
    std::string codec;  // "rv10" or "rv20"
    int width = 0;
    int height = 0;
    std::string rate = "25";  // frame rate as ffmpeg takes it ("30000/1001")
    std::string bitrate{};  // -b:v, when set
    int quantizer = 0;  // -q:v, when bitrate is empty: the highest rates the muxer accepts
    int gop = 12;  // keyframe interval in frames
    int qmin = 0;  // -qmin with a bitrate, when set: keeps the first frames within the muxer's 64 KiB
    int bframes = 0;  // -bf, when set
};

struct AudioParams {
    int sample_rate = 44100;
    int channels = 2;
    std::string bitrate = "96k";
};

enum class AacConfig {
    kEncoder,  // kind-2 codec data with the encoder's AudioSpecificConfig (as MP4 carries it)
    kFromAdts,  // kind-2 codec data with the 2-byte configuration of the ADTS header
    kNone,  // no codec data: the demuxer builds the configuration itself
};

struct AacParams {
    int sample_rate = 44100;
    int channels = 2;
    std::string bitrate = "128k";
    AacConfig config = AacConfig::kEncoder;
    bool header_v5 = true;  // RealAudio header version 5, else 4
    std::vector<int> units_per_packet{3};  // cycled over the packets
};

enum class Source { kSample, kFfmpeg, kFfmpegPipe, kAac };

struct MediaCase {
    std::string name;
    Source source = Source::kFfmpeg;
    std::string sample_path{};  // kSample: relative to the repo root
    std::optional<VideoParams> video{};
    std::optional<AudioParams> audio{};
    AacParams aac{};
    double seconds = 4;
    bool full_only = false;  // part of the larger matrix only
};

// Test names print the case name.
void PrintTo(const MediaCase& media, std::ostream* out);

// Every case; those with full_only run only when RMVB_CONFORMANCE_FULL=1.
const std::vector<MediaCase>& MatrixCases();
bool FullMatrixEnabled();

// True when the ffmpeg and ffprobe programs are on PATH.
bool HaveFfmpegTools();

// Runs a program (searched on PATH) with its arguments; stdout goes to `stdout_path`
// when given, else into `captured` when given; stderr goes to `stderr_path` when given.
// Returns the exit status, or -1 when it could not run.
int RunProgram(const std::vector<std::string>& argv, const std::string& stdout_path = {},
               std::string* captured = nullptr, const std::string& stderr_path = {});

// The RealMedia file of a case, made or found; empty with a message in `error` when it
// could not be had. `refused` (when given) is set when the encoder refused the
// parameters (B-frames, which the rv10 and rv20 encoders of this ffmpeg do not take).
std::string PrepareMedia(const MediaCase& media, std::string* error, bool* refused = nullptr);

// ---- AAC ---------------------------------------------------------------------------------

struct AdtsStream {
    int object_type = 0;  // profile + 1
    int sample_rate_index = 0;
    int channel_config = 0;
    std::vector<std::vector<uint8_t>> units;  // raw access units, headers removed
};

// Splits an ADTS stream into its access units; false on a malformed header.
bool ParseAdts(const std::vector<uint8_t>& bytes, AdtsStream& out, std::string* error);

// What the AAC cases are built from and compared with.
struct AacMaterial {
    std::string adts_path;  // the ffmpeg-encoded original
    std::string rm_path;  // the RealMedia file built from it
    AdtsStream adts;
    std::vector<uint8_t> config;  // the configuration carried in the codec data (none for kNone)
    struct PacketUnits {
        uint32_t time_ms;
        size_t first_unit;
        size_t unit_count;
    };
    std::vector<PacketUnits> packets;
};

bool PrepareAac(const MediaCase& media, AacMaterial& out, std::string* error);

// ---- ffprobe ----------------------------------------------------------------------------

struct ProbedStream {
    std::map<std::string, std::string> fields;  // key=value of one "stream" line
    std::string Get(const std::string& key) const;
};

struct ProbedFile {
    std::vector<ProbedStream> streams;  // in stream-index order
    std::map<std::string, std::string> format;
};

bool RunFfprobe(const std::string& path, ProbedFile& out, std::string* error);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
std::string MediaDirectory();

}  // namespace conformance
