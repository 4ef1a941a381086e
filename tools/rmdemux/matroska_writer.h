// Matroska output. libebml and libmatroska render the head elements (EBML head, info,
// tracks, tags); clusters, blocks, cues and the seek head are laid out here, a cluster at
// a time, so that memory stays bounded whatever the number of blocks.
//
// To an output that can be rewritten (a regular file) the file is written in one pass:
// the segment size, the duration and the seek head (in reserved space) are filled in at
// the end. To a pipe or a device it is written front to back in two passes over the same
// blocks: the measuring pass learns the clusters' sizes and the cues, the writing pass then
// knows every position before it writes the first byte.
//
//   MatroskaWriter one(header, sink, MatroskaWriter::kRewritable);  // one pass
//   for (...) one.AddBlock(...);
//   one.Finish();
//
//   MatroskaWriter measure(header);                                  // two passes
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

// Where the bytes go. Write throws on failure; Rewrite, where `rewritable`, replaces bytes
// written before.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void Write(std::span<const uint8_t> bytes) = 0;
    virtual bool rewritable() const { return false; }
    virtual void Rewrite(uint64_t, std::span<const uint8_t>) { throw std::logic_error("the output is not rewritable"); }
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

// What the measuring pass learned. Cues are plain numbers: at most one per cluster and
// track.
struct MatroskaPlan {
    struct Cue {
        uint64_t time_ms = 0;
        uint32_t track = 0;  // index into MatroskaHeader::tracks
        uint64_t cluster = 0;  // bytes from the first cluster to the cluster holding the block
        bool operator==(const Cue&) const = default;
    };
    std::vector<Cue> cues;
    uint64_t clusters = 0;
    uint64_t cluster_bytes = 0;  // every cluster element
    uint64_t blocks = 0;
    double duration_ms = 0;
    // Blocks whose times lie far from both neighbours of their track, left out of the
    // duration, and the furthest of them.
    uint64_t outliers = 0;
    uint64_t furthest_outlier_ms = 0;
};

// The blocks of the writing pass were not those of the measuring pass.
class MatroskaPlanMismatch : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MatroskaWriter {
public:
    enum OnePass { kRewritable };

    // The measuring pass: nothing is written.
    explicit MatroskaWriter(const MatroskaHeader& header);
    // The writing pass: writes the EBML head and the segment up to the first cluster.
    MatroskaWriter(const MatroskaHeader& header, const MatroskaPlan& plan, ByteSink& sink);
    // One pass to a rewritable sink: writes the head with room for what is known only at
    // the end.
    MatroskaWriter(const MatroskaHeader& header, ByteSink& sink, OnePass);
    ~MatroskaWriter();
    MatroskaWriter(const MatroskaWriter&) = delete;
    MatroskaWriter& operator=(const MatroskaWriter&) = delete;

    // One frame of track `track` (an index into the header's tracks) at `time_ms`. The
    // measuring pass keeps no copy of the bytes and never reads them.
    void AddBlock(size_t track, uint64_t time_ms, bool keyframe, std::span<const uint8_t> bytes);

    // Names track `track`'s codec anew (a few bytes longer at most), once its units show
    // which variant it is; not in the writing pass, whose head is written.
    void SetCodecId(size_t track, const std::string& codec_id);

    // Writes the last cluster and the cues (and, in one pass, fills in the head) and
    // returns what was laid out; the writing pass throws MatroskaPlanMismatch when the
    // blocks were not those measured.
    MatroskaPlan Finish();

    uint64_t bytes_written() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace rmdemux

#endif
