#include "ra/bare_audio_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "io/byte_array.h"
#include "io/byte_order.h"
#include "rm/codec_records.h"

namespace rmvb {

namespace {

constexpr uint8_t kSignature[4] = {'.', 'r', 'a', 0xFD};

// Version 3 is always 14.4: 20-byte frames of 20 ms, 8000 Hz mono.
constexpr uint16_t kFrame144 = 20;
constexpr uint32_t kBytesPerMinute144 = 60000;

constexpr int64_t kUnitsPerMinute = 600000000;  // 100 ns

// Times of hostile headers (a byte rate of 1) stay far from the int64 limits.
constexpr double kLatestTime = 1e18;

int64_t TimeOf(double units) { return std::llround(std::min(units, kLatestTime)); }

// A text of one length byte and that many bytes at `at`, which must end by `end`.
bool ReadCountedText(const std::vector<uint8_t>& bytes, size_t end, size_t& at, std::string& text) {
    if (at >= end) return false;
    const size_t length = bytes[at];
    if (length > end - at - 1) return false;
    text.assign(reinterpret_cast<const char*>(bytes.data() + at + 1), length);
    at += 1 + length;
    return true;
}

// Reads the header's `size` bytes from the start of the file.
const char* ReadHeaderBytes(CByteSource& source, int64_t size, std::vector<uint8_t>& header) {
    if (size > kMaxBareAudioHeader) return "the header declares more bytes than a RealAudio header holds";
    if (size > source.GetLength()) return "the header runs past the end of the file";
    header.resize(static_cast<size_t>(size));
    source.Seek(0);
    if (source.ReadBytes(header.data(), size) != Status::kOk) return "the header cannot be read";
    return nullptr;
}

const char* ReadVersion3(CByteSource& source, BareAudioFile& file) {
    // 8 bytes: signature, version, then the length of the header after them.
    source.Seek(6);
    uint16_t length = 0;
    if (source.ReadBE16(length) != Status::kOk) return "the file ends inside its header";
    if (const char* error = ReadHeaderBytes(source, 8 + int64_t{length}, file.header)) return error;
    const std::vector<uint8_t>& h = file.header;
    if (h.size() < 22) return "the header is too short for a RealAudio 14.4 header";
    file.declared_data_size = LoadBE32(h.data() + 18);
    size_t at = 22;
    std::string* texts[] = {&file.title, &file.author, &file.copyright, &file.comment};
    for (std::string* text : texts) {
        if (!ReadCountedText(h, h.size(), at, *text)) return "the header's texts run past its end";
    }
    // One byte, then the codec's name; headers that end before it name none.
    std::string name;
    ++at;
    if (at < h.size() && ReadCountedText(h, h.size(), at, name) && name.size() == 4) {
        std::memcpy(&file.stored_fourcc, name.data(), 4);
    } else {
        std::memcpy(&file.stored_fourcc, "lpcJ", 4);
    }
    file.codec_fourcc = UpperCaseFourCC(file.stored_fourcc);
    file.sample_rate = 8000;
    file.channels = 1;
    file.sample_size = 16;
    file.sub_packet_h = 1;
    file.frame_size = kFrame144;
    file.bytes_per_minute = kBytesPerMinute144;
    return nullptr;
}

const char* ReadVersion4Or5(CByteSource& source, BareAudioFile& file) {
    // The record's own header size counts from byte 16.
    source.Seek(18);
    uint32_t size = 0;
    if (source.ReadBE32(size) != Status::kOk) return "the file ends inside its header";
    const int64_t minimum = file.version == 4 ? 58 : 74;
    if (16 + int64_t{size} < minimum) return "the header is too short for its version";
    if (const char* error = ReadHeaderBytes(source, 16 + int64_t{size}, file.header)) return error;
    const std::vector<uint8_t>& h = file.header;
    ByteArray record;
    record.SetCount(static_cast<uint32_t>(h.size()));
    std::copy(h.begin(), h.end(), record.data());
    const RealAudioFormat format = ReadRealAudioFormat(record);
    if (format.header_version != file.version) return "the header's two versions differ";
    if (format.codec_data_offset > h.size()) return "the header's codec name runs past its end";
    file.stored_fourcc = format.stored_fourcc;
    file.codec_fourcc = format.codec_fourcc;
    file.sample_rate = format.sample_rate;
    file.channels = format.channels;
    file.sample_size = format.sample_size == 0 ? 16u : format.sample_size;
    file.flavor = LoadBE16(h.data() + 22);
    file.sub_packet_h = LoadBE16(h.data() + 40);
    file.frame_size = format.frame_size;
    file.sub_packet_size = LoadBE16(h.data() + 44);
    file.bytes_per_minute = LoadBE32(h.data() + 32);
    if (file.version == 4) {
        // Four texts after three bytes; a RealMedia stream header leaves them empty or out.
        size_t at = static_cast<size_t>(format.codec_data_offset);
        std::string* texts[] = {&file.title, &file.author, &file.copyright, &file.comment};
        for (std::string* text : texts) {
            if (!ReadCountedText(h, h.size(), at, *text)) break;
        }
    }
    if (file.codec_fourcc == 0) return "the header names no codec";
    return nullptr;
}

}  // namespace

bool HasBareAudioSignature(const uint8_t* head, int64_t size) {
    return size >= 4 && std::memcmp(head, kSignature, 4) == 0;
}

const char* ReadBareAudioFile(CByteSource& source, BareAudioFile& file) {
    file = BareAudioFile{};
    file.file_size = source.GetLength();
    uint8_t head[6] = {};
    source.Seek(0);
    const bool whole = source.ReadBytes(head, 6) == Status::kOk;
    if (!HasBareAudioSignature(head, 6)) return "not a RealAudio file";
    if (!whole) return "the file ends inside its header";
    file.version = LoadBE16(head + 4);
    const char* error = nullptr;
    if (file.version == 3) {
        error = ReadVersion3(source, file);
    } else if (file.version == 4 || file.version == 5) {
        error = ReadVersion4Or5(source, file);
    } else {
        return "a RealAudio version other than 3, 4 or 5";
    }
    if (error != nullptr) return error;
    if (file.frame_size == 0 || file.sub_packet_h == 0) return "the header gives no frame size";
    if (file.bytes_per_minute == 0) return "the header gives no byte rate";
    file.data_offset = static_cast<int64_t>(file.header.size());
    const int64_t present = file.file_size - file.data_offset;
    file.data_size = file.declared_data_size ? std::min<int64_t>(*file.declared_data_size, present) : present;
    return nullptr;
}

int64_t BareAudioFile::UnitTime(int64_t unit) const {
    const int64_t block = unit / sub_packet_h;
    const double bytes = static_cast<double>(block) * static_cast<double>(block_size());
    return TimeOf(bytes * kUnitsPerMinute / bytes_per_minute);
}

double BareAudioFile::duration() const {
    return static_cast<double>(block_count()) * static_cast<double>(block_size()) * 60.0 / bytes_per_minute;
}

int64_t BareAudioFile::UnitAtOrBefore(int64_t time) const {
    if (block_count() == 0 || time <= UnitTime(0)) return 0;
    // Block times never go back, but neighbours can share one (a byte rate so high that a
    // block lasts under 100 ns, or times beyond the latest one kept), so two searches: the
    // last block at or before `time`, then the first block of that same time.
    const auto first_block_after = [this](int64_t t) {
        int64_t low = 0;
        int64_t high = block_count();
        while (low < high) {
            const int64_t mid = low + (high - low) / 2;
            if (UnitTime(mid * sub_packet_h) > t) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        return low;
    };
    const int64_t last = first_block_after(time) - 1;
    const int64_t found_time = UnitTime(last * sub_packet_h);
    int64_t low = 0;
    int64_t high = last;
    while (low < high) {
        const int64_t mid = low + (high - low) / 2;
        if (UnitTime(mid * sub_packet_h) < found_time) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low * sub_packet_h;
}

}  // namespace rmvb
