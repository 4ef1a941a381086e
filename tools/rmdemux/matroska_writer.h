// Matroska output through libebml and libmatroska, written strictly front to back, so
// that it can go to a pipe as well as to a file.
//
// A file is written in two passes over the same blocks. The measuring pass places the
// blocks in clusters and learns their sizes; the writing pass then knows every position
// before it writes the first byte: the segment size, the seek head (with the cues, which
// come last) and the duration.
//
//   MatroskaWriter measure(header);
//   for (...) measure.AddBlock(...);
//   const MatroskaPlan plan = measure.Finish();
//   MatroskaWriter write(header, plan, sink);   // writes the head
//   for (...) write.AddBlock(...);              // the same blocks again
//   write.Finish();                             // last cluster and the cues
#ifndef RMDEMUX_MATROSKA_WRITER_H
#define RMDEMUX_MATROSKA_WRITER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace rmdemux {

// Where the bytes go. Write throws on failure.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void Write(std::span<const uint8_t> bytes) = 0;
};

struct MatroskaTrack {
    bool video = false;
    std::string codec_id;
    std::vector<uint8_t> codec_private;
    uint64_t uid = 0;
    uint32_t pixel_width = 0;
    uint32_t pixel_height = 0;
    uint64_t default_duration_ns = 0;  // 0: not written
    double sampling_frequency = 0;
    uint32_t channels = 0;
    uint32_t bit_depth = 0;  // 0: not written
};

struct MatroskaTag {
    std::string name;  // ARTIST, COPYRIGHT, ...
    std::string value;  // UTF-8
};

struct MatroskaHeader {
    std::vector<MatroskaTrack> tracks;  // track numbers 1, 2, ... in this order
    std::string title;  // UTF-8; empty: none
    std::vector<MatroskaTag> tags;  // about the whole file
    std::string writing_app;
};

// What the measuring pass learned.
struct MatroskaPlan {
    struct Cue {
        uint64_t time_ms = 0;
        uint32_t track = 0;  // index into MatroskaHeader::tracks
        uint32_t cluster = 0;  // index of the cluster that starts with the block or holds it
        bool operator==(const Cue&) const = default;
    };
    std::vector<uint64_t> cluster_sizes;  // bytes of each cluster element
    std::vector<Cue> cues;
    uint64_t blocks = 0;
    double duration_ms = 0;
};

// The blocks of the writing pass were not those of the measuring pass.
class MatroskaPlanMismatch : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MatroskaWriter {
public:
    // The measuring pass: nothing is written.
    explicit MatroskaWriter(const MatroskaHeader& header);
    // The writing pass: writes the EBML head and the segment up to the first cluster.
    MatroskaWriter(const MatroskaHeader& header, const MatroskaPlan& plan, ByteSink& sink);
    ~MatroskaWriter();
    MatroskaWriter(const MatroskaWriter&) = delete;
    MatroskaWriter& operator=(const MatroskaWriter&) = delete;

    // One frame of track `track` (an index into the header's tracks) at `time_ms`. The
    // measuring pass keeps no copy of the bytes and never reads them.
    void AddBlock(size_t track, uint64_t time_ms, bool keyframe, std::span<const uint8_t> bytes);

    // Measuring: the plan. Writing: writes the last cluster and the cues; throws
    // MatroskaPlanMismatch when the blocks were not those measured.
    MatroskaPlan Finish();

    uint64_t bytes_written() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace rmdemux

#endif
