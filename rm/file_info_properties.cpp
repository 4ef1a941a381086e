#include "rm/file_info_properties.h"

#include <algorithm>

#include "io/byte_order.h"

namespace rmvb {

namespace {

// Big-endian fields read from a bounded span; a read past the end fails and leaves the
// cursor at the end, so a caller checks ok() once after a group of reads.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}

    uint32_t U32() {
        const auto b = Bytes(4);
        return b.empty() ? 0 : LoadBE32(b.data());
    }
    uint16_t U16() {
        const auto b = Bytes(2);
        return b.empty() ? uint16_t{0} : LoadBE16(b.data());
    }
    uint8_t U8() {
        const auto b = Bytes(1);
        return b.empty() ? uint8_t{0} : b[0];
    }

    std::span<const uint8_t> Bytes(size_t count) {
        if (!ok_ || data_.size() - position_ < count) {
            ok_ = false;
            position_ = data_.size();
            return {};
        }
        const auto bytes = data_.subspan(position_, count);
        position_ += count;
        return bytes;
    }
    void Skip(size_t count) { Bytes(count); }

    bool ok() const { return ok_; }
    size_t position() const { return position_; }
    size_t size() const { return data_.size(); }
    void MoveTo(size_t position) { position_ = std::min(position, data_.size()); }

private:
    std::span<const uint8_t> data_;
    size_t position_ = 0;
    bool ok_ = true;
};

std::string AsString(std::span<const uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The property's fields after its size and version; false when they do not fit.
bool ReadPropertyBody(Reader& reader, FileInfoProperty& property) {
    const uint8_t name_length = reader.U8();
    property.name = AsString(reader.Bytes(name_length));
    property.type = static_cast<int32_t>(reader.U32());
    const uint16_t value_length = reader.U16();
    const auto value = reader.Bytes(value_length);
    if (!reader.ok()) return false;
    if (property.type == static_cast<int32_t>(PropertyType::kInteger) && value.size() == 4) {
        property.integer = LoadBE32(value.data());
    }
    if (property.type == static_cast<int32_t>(PropertyType::kText)) {
        const auto nul = std::find(value.begin(), value.end(), uint8_t{0});
        property.value = AsString(value.first(static_cast<size_t>(nul - value.begin())));
    } else {
        property.value = AsString(value);
    }
    return true;
}

}  // namespace

FileInfoProperties DecodeFileInfoProperties(std::span<const uint8_t> data) {
    FileInfoProperties out;
    Reader reader(data);
    reader.U32();  // the record's size: the data's own length bounds it
    const uint16_t version = reader.U16();
    if (!reader.ok()) {
        out.incomplete = true;
        return out;
    }
    if (version != 0) return out;  // no other layout is known

    const uint16_t physical_streams = reader.U16();
    reader.Skip(size_t{physical_streams} * 6);  // stream numbers (u16), then data offsets (u32)
    const uint16_t rules = reader.U16();
    reader.Skip(size_t{rules} * 2);
    const uint16_t count = reader.U16();
    if (!reader.ok()) {
        out.incomplete = true;
        return out;
    }

    // The count is at most 65535 and every property takes at least 13 bytes of the data,
    // so what is kept stays in proportion to the data.
    for (uint32_t i = 0; i < count; ++i) {
        const size_t start = reader.position();
        const uint32_t size = reader.U32();
        const uint16_t property_version = reader.U16();
        if (!reader.ok()) {
            out.incomplete = true;
            break;
        }
        FileInfoProperty property;
        if (property_version == 0) {
            if (!ReadPropertyBody(reader, property)) {
                out.incomplete = true;
                break;
            }
            out.properties.push_back(std::move(property));
        }
        // The declared size leads to the next property when it reaches past what was read
        // (a version the decoder does not know, padding); a smaller one is taken as wrong.
        const size_t declared_end = start + size;
        if (size > reader.size() - start) {
            if (property_version != 0) {
                out.incomplete = true;
                break;
            }
        } else if (declared_end > reader.position()) {
            reader.MoveTo(declared_end);
        } else if (property_version != 0) {
            out.incomplete = true;  // its length is unknown: nothing after it can be found
            break;
        }
    }
    return out;
}

}  // namespace rmvb
