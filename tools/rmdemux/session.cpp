// 64-bit file offsets in the 32-bit build as well.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "tools/rmdemux/session.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "host/media_info.h"
#include "tools/rmdemux/container_view.h"
#include "tools/rmdemux/text.h"

namespace rmdemux {

// ---- TrackedFileSource ------------------------------------------------------------------

uint32_t TrackedFileSource::Read(void* buffer, uint32_t count) {
    // Taken before the read, which moves the position. Only delivered bytes are recorded: asking
    // for 4096 at offset 1000 and getting 500 adds the range 1000 to 1500, end excluded.
    const int64_t start = position();
    const uint32_t placed = FileSource::Read(buffer, count);
    reads_.Add(start, start + placed);
    return placed;
}

// ---- Session ----------------------------------------------------------------------------

namespace {

constexpr const char* kNotRealMedia = ": not a RealMedia file";

}  // namespace

void InfoRelease::operator()(MediaFileInfo* info) const { MFIRelease(info); }

// The table belongs to the plug-in, so the plug-in must still be loaded when this runs; the member
// order in Session sees to that.
void HandleDestroy::operator()(void* handle) const {
    if (table != nullptr) table->destroy(handle);
}

// Each step needs the one before it: the probe and the demuxer read through the open file, and
// both come from the loaded plug-in. When a step throws, the members already set up are released
// in reverse order.
Session::Session(const std::string& path, const std::string& plugin_path) : path_(path) {
    RequireRegularFile(path);
    std::string error;
    if (!source_.Open(path, &error)) throw ToolError(kExitFailure, error);

    plugin_ = rmhost::LoadedPlugin::Load(plugin_path, &error);
    if (!plugin_) throw ToolError(kExitFailure, "rmdemux: " + error);

    info_.reset(plugin_->probe()(source_.io()));
    // Bare RealAudio files never come here: OpenUnitSource gives them to their own reader.
    if (!info_) throw ToolError(kExitFailure, path + kNotRealMedia);

    const DemuxFunctionTable& table = plugin_->table();
    // The deleter keeps the table's address, not a copy of it.
    handle_ = std::unique_ptr<void, HandleDestroy>(table.create(source_.io(), rmhost::kRmvbFourcc, 0, 0),
                                                   HandleDestroy{&table});
    if (!handle_) throw ToolError(kExitFailure, path + ": the plug-in could not create a demuxer");
    max_unit_size_ = table.get_max_packet_size(handle_.get());
    // A largest unit of 0 is taken as a refusal of the file. Otherwise the size fixes the one
    // buffer that Next reuses for every unit.
    if (max_unit_size_ == 0) throw ToolError(kExitFailure, path + kNotRealMedia);
    buffer_.resize(max_unit_size_);

    if (const ProgramInfo* program = info_->program; program != nullptr) {
        // The entries point into the description held by info_, so they are valid only as long as
        // it is. The flag marks the first group as video.
        for (int32_t i = 0; i < program->stream_count_a; ++i) streams_.push_back({&program->streams_a[i], true});
        for (int32_t i = 0; i < program->stream_count_b; ++i) streams_.push_back({&program->streams_b[i], false});
    }
    // Stable, so that streams with equal numbers keep the order in which they were added, video
    // first.
    std::stable_sort(streams_.begin(), streams_.end(),
                     [](const StreamEntry& a, const StreamEntry& b) { return a.number() < b.number(); });
}

Session::~Session() = default;

std::string Session::format_name() const { return Utf16ToUtf8(info_->name, std::size(info_->name)); }

// Opens the file anew by its path, so the position and the read record of source_ stay as they
// are.
SourceTags Session::Tags() const {
    const std::unique_ptr<ContainerView> view = ContainerView::Open(path_);
    if (!view) return {};
    StoredDescription stored = view->Description();
    return {std::move(stored.title), std::move(stored.author), std::move(stored.copyright), std::move(stored.comment)};
}

// Copies the bytes before the plug-in's block is freed, so the result does not depend on it. A
// missing or empty block gives an empty vector.
std::vector<uint8_t> Session::ExtraData(uint32_t stream) const {
    ::ExtraData* extra = plugin_->table().get_extra_data(handle_.get(), stream);
    std::vector<uint8_t> bytes;
    if (extra != nullptr && extra->data != nullptr && extra->size > 0) {
        const auto* data = static_cast<const uint8_t*>(extra->data);
        bytes.assign(data, data + extra->size);
    }
    MFIFreeExtraData(extra);
    return bytes;
}

// The unit's bytes are a view into buffer_, so the next call overwrites them; a caller that needs
// them longer must copy them. False means that the plug-in delivered no unit.
bool Session::Next(UnitView& unit, std::optional<uint32_t> only_stream) {
    DemuxPacket packet{};
    packet.data = buffer_.data();
    // The number alone cannot say "any stream", since 0 is also a stream number; the last argument
    // of read_packet makes the difference.
    packet.stream_number = only_stream.value_or(0);
    if (plugin_->table().read_packet(handle_.get(), &packet, only_stream ? 1 : 0) == 0) return false;
    // Keeps the span below from reaching past the end of buffer_.
    if (packet.data_size > buffer_.size()) {
        throw ToolError(kExitFailure, path_ + ": the plug-in delivered a unit of " + std::to_string(packet.data_size) +
                                          " bytes, more than the " + std::to_string(buffer_.size()) + " it announced");
    }
    unit.stream = packet.stream_number;
    unit.time = packet.time1;
    unit.keyframe = packet.keyframe != 0;
    unit.bytes = std::span<const uint8_t>(buffer_.data(), packet.data_size);
    return true;
}

int64_t Session::Seek(int64_t time, std::optional<uint32_t> stream) {
    // -1 stands for no particular stream. The plug-in's answer is returned unchanged.
    const int32_t target = stream ? static_cast<int32_t>(*stream) : -1;
    return plugin_->table().seek(handle_.get(), time, 0, target);
}

}  // namespace rmdemux
