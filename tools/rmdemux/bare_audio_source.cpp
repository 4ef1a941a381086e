/*
 * Serves a bare RealAudio file as a unit source with a single stream. The constructor has the
 * header parsed into file_, derives the stream description from it and sizes the buffer; it throws
 * ToolError if the file cannot be used. Next and Seek share next_unit_: Seek only changes that
 * index, and Next moves the file to the matching offset and reads the unit. OwnFindings compares
 * the sizes in file_ with each other and reads nothing.
 */
#include "tools/rmdemux/bare_audio_source.h"

#include <algorithm>
#include <cstring>

#include "io/results.h"
#include "rm/fourcc.h"
#include "tools/rmdemux/text.h"

namespace rmdemux {

namespace {

// Copies at most 63 characters and writes no terminator, so name must be zeroed beforehand, as
// info_ is. The cast keeps bytes above 0x7F from being sign-extended.
void SetName(uint16_t (&name)[64], const std::string& text) {
    for (size_t i = 0; i < text.size() && i + 1 < std::size(name); ++i) name[i] = static_cast<uint8_t>(text[i]);
}

}  // namespace

BareAudioSource::BareAudioSource(const std::string& path) : path_(path) {
    RequireRegularFile(path);
    std::string error;
    if (!source_.Open(path, &error)) throw ToolError(kExitFailure, error);
    const HostIo io = source_.io();
    rmvb::Status status = rmvb::Status::kOk;
    rmvb::CByteSource bytes(&io, status);
    if (rmvb::IsError(status)) throw ToolError(kExitFailure, path + ": the file cannot be read");
    // A null result means success; otherwise it is the reason, which goes into the message.
    if (const char* why = rmvb::ReadBareAudioFile(bytes, file_)) {
        throw ToolError(kExitFailure, path + ": a RealAudio file that cannot be read: " + why);
    }
    // The units are read from the start of the data on.
    source_.Seek(file_.data_offset, 0);

    // The decision rests on the stored tag. The stream is then announced as AC-3 because Next puts
    // the bytes back in order.
    swap_bytes_ = file_.stored_fourcc == rmvb::FourCC("dnet");
    info_.stream_number = 0;
    info_.fourcc = swap_bytes_ ? rmvb::FourCC("AC3 ") : file_.codec_fourcc;
    SetName(info_.name, FourCCLabel(info_.fourcc) + " Audio");
    info_.duration = file_.duration();
    info_.audio_duration = info_.duration;
    // Bytes per minute to bits per second: 120000 gives 16000. The 64-bit product keeps the
    // multiplication by 8 from overflowing.
    info_.bit_rate = static_cast<uint32_t>(uint64_t{file_.bytes_per_minute} * 8 / 60);
    info_.sample_rate = file_.sample_rate;
    info_.channels = file_.channels;
    info_.bits_per_sample = file_.sample_size;
    // The rate of the decoded PCM, not of the stored data: 16 bits, 44100 Hz and 2 channels give
    // 176400. It is capped because the field is a signed 32-bit one.
    const uint64_t pcm = uint64_t{file_.sample_size} * file_.sample_rate * file_.channels / 8;
    info_.bytes_per_second = static_cast<int32_t>(std::min<uint64_t>(pcm, INT32_MAX));
    info_.frame_size = file_.frame_size;
    // The entry is given the address of a member, so it must not be used after this object is
    // gone.
    streams_.push_back({&info_, false});
    buffer_.resize(file_.frame_size);
}

uint32_t BareAudioSource::format() const { return rmvb::FourCC(".ra\xFD"); }

std::string BareAudioSource::format_name() const { return "RealAudio " + std::to_string(file_.version); }

SourceTags BareAudioSource::Tags() const { return {file_.title, file_.author, file_.copyright, file_.comment}; }

std::vector<uint8_t> BareAudioSource::ExtraData(uint32_t stream) const {
    if (stream != 0) return {};
    return file_.header;
}

// Returns false for another stream, at the end of the units and when seeking or reading fails;
// next_unit_ then stays as it was. unit.bytes points into buffer_, so the next successful read
// overwrites what an earlier view shows.
bool BareAudioSource::Next(UnitView& unit, std::optional<uint32_t> only_stream) {
    if ((only_stream && *only_stream != 0) || next_unit_ >= file_.unit_count()) return false;
    const int64_t offset = file_.UnitOffset(next_unit_);
    // Seeks only when the file is not already at the unit, which is the case after Seek has
    // changed the index.
    if (source_.position() != offset && source_.Seek(offset, 0) != 0) return false;
    const uint32_t size = file_.frame_size;
    // The header was read from a file this long; one that shrank since ends the units.
    if (source_.Read(buffer_.data(), size) != size) return false;
    if (swap_bytes_) {
        // Swaps in place, so a stored 77 0B becomes 0B 77, the AC-3 sync word. With an odd size
        // the last byte stays where it is.
        for (size_t i = 0; i + 1 < size; i += 2) std::swap(buffer_[i], buffer_[i + 1]);
    }
    unit.stream = 0;
    unit.time = file_.UnitTime(next_unit_);
    // Only the first unit of each group of sub_packet_h counts as a keyframe: with 16, units 0,
    // 16, 32 and so on.
    unit.keyframe = next_unit_ % file_.sub_packet_h == 0;
    unit.bytes = std::span<const uint8_t>(buffer_.data(), size);
    ++next_unit_;
    return true;
}

// Returns the time of the unit chosen, which can differ from the time asked for. Another stream
// gets 0 and the reading position is kept.
int64_t BareAudioSource::Seek(int64_t time, std::optional<uint32_t> stream) {
    if (stream && *stream != 0) return 0;
    next_unit_ = file_.UnitAtOrBefore(time);
    return file_.UnitTime(next_unit_);
}

std::optional<ReaderFindings> BareAudioSource::OwnFindings() const {
    ReaderFindings findings;
    // Without a declared size the size of the data found stands in for it.
    const int64_t declared = file_.declared_data_size.value_or(file_.data_size);
    // Rounds up so that a partial unit counts: 1000 bytes in frames of 300 make 4 units.
    findings.declared_units = static_cast<uint64_t>((declared + file_.frame_size - 1) / file_.frame_size);
    findings.present_units = static_cast<uint64_t>(file_.unit_count());
    std::vector<DamageProblem>& problems = findings.problems;
    const int64_t present = file_.file_size - file_.data_offset;
    // A declared size equal to what the file holds, or none at all, reports neither problem.
    if (file_.declared_data_size && *file_.declared_data_size > present) {
        problems.push_back(
            {DamageKind::kDataCut, file_.file_size, std::nullopt, std::nullopt,
             Format("the header declares %lld bytes of data; the file holds %lld",
                    static_cast<long long>(*file_.declared_data_size), static_cast<long long>(present))});
    } else if (file_.declared_data_size && *file_.declared_data_size < present) {
        const int64_t end = file_.data_offset + *file_.declared_data_size;
        problems.push_back({DamageKind::kSkippedRange, end, file_.file_size, std::nullopt,
                            Format("%lld bytes after the %lld bytes of data the header declares are not read",
                                   static_cast<long long>(present - *file_.declared_data_size),
                                   static_cast<long long>(*file_.declared_data_size))});
    }
    // Only whole super-blocks are counted here. With blocks of 960 bytes, 10 blocks and 10000
    // bytes of data, the last 400 bytes are reported as cut off.
    const int64_t whole = file_.block_count() * file_.block_size();
    if (whole < file_.data_size) {
        const int64_t at = file_.data_offset + whole;
        // The time just past the last unit, divided by 10000 to get milliseconds and capped to fit
        // 32 bits.
        const auto ms =
            static_cast<uint32_t>(std::min<int64_t>(file_.UnitTime(file_.unit_count()) / 10000, UINT32_MAX));
        problems.push_back(
            {DamageKind::kTruncatedPacket, at, file_.data_offset + file_.data_size, ms,
             Format("the data ends inside a super-block of %lld bytes: its %lld bytes at byte %lld are not read",
                    static_cast<long long>(file_.block_size()), static_cast<long long>(file_.data_size - whole),
                    static_cast<long long>(at))});
    }
    return findings;
}

// A file that cannot be opened or has fewer than 4 bytes gives false; unlike the constructor,
// nothing is thrown here for it.
bool IsBareAudioFile(const std::string& path) {
    rmhost::FileSource source;
    if (!source.Open(path)) return false;
    uint8_t head[4] = {};
    return source.Read(head, 4) == 4 && rmvb::HasBareAudioSignature(head, 4);
}

}  // namespace rmdemux
