// A bare RealAudio file (".ra" 0xFD) read by the tool itself with the core library's
// reader: the plug-in reads RealMedia files only. One audio stream, number 0, whose units
// are the stored frames (dnet ones as AC-3 in normal byte order, as the plug-in gives them).
#ifndef RMDEMUX_BARE_AUDIO_SOURCE_H
#define RMDEMUX_BARE_AUDIO_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "ra/bare_audio_file.h"
#include "tools/rmdemux/session.h"
#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

class BareAudioSource : public UnitSource {
public:
    // Opens and reads the header of `path`. Throws ToolError.
    explicit BareAudioSource(const std::string& path);

    const std::string& path() const override { return path_; }
    int64_t file_size() const override { return source_.length(); }
    int64_t position() const override { return source_.position(); }

    uint32_t format() const override;
    std::string format_name() const override;
    double duration() const override { return file_.duration(); }
    SourceTags Tags() const override;

    const std::vector<StreamEntry>& streams() const override { return streams_; }
    uint32_t max_unit_size() const override { return file_.frame_size; }
    std::vector<uint8_t> ExtraData(uint32_t stream) const override;

    bool Next(UnitView& unit, std::optional<uint32_t> only_stream) override;
    int64_t Seek(int64_t time, std::optional<uint32_t> stream) override;

    SkippedBytes SkippedRanges() const override { return source_.Skipped(); }
    int64_t UnreadBytesAfterLastRead() const override { return source_.UnreadBytesAfter(source_.position()); }

    std::string reader_name() const override { return "the RealAudio reader"; }
    uint32_t StoredCodecTag(uint32_t stream) const override { return stream == 0 ? file_.stored_fourcc : 0; }
    std::optional<ReaderFindings> OwnFindings() const override;

    const rmvb::BareAudioFile& file() const { return file_; }

private:
    std::string path_;
    TrackedFileSource source_;
    rmvb::BareAudioFile file_;
    StreamInfo info_{};
    std::vector<StreamEntry> streams_;
    bool swap_bytes_ = false;  // dnet stores AC-3 with the bytes of each 16-bit word swapped
    int64_t next_unit_ = 0;
    std::vector<uint8_t> buffer_;
};

// True when the file at `path` starts with the bare RealAudio signature.
bool IsBareAudioFile(const std::string& path);

}  // namespace rmdemux

#endif
