/*
 * Parses a file's headers once and hands out copies of what they hold. Open must succeed before
 * anything else can be asked, as the other member functions read the parsed file it stores.
 * Description gathers texts and a limited number of properties, while Streams builds a sorted list
 * without repeats that FindStream can then search.
 */
#include "tools/rmdemux/container_view.h"

#include <algorithm>

#include "io/results.h"
#include "rm/codec_records.h"

namespace rmdemux {

std::unique_ptr<ContainerView> ContainerView::Open(const std::string& path) {
    auto view = std::make_unique<ContainerView>(Token{});
    if (!view->source_.Open(path)) return nullptr;
    // The parsed file is given the address of io_, so it lives in the view, whose heap address
    // stays the same when the pointer is returned. file_ is declared last and is therefore
    // destroyed before io_ and source_.
    view->io_ = view->source_.io();
    rmvb::Status status = rmvb::Status::kOk;
    auto file = std::make_unique<rmvb::CRealMediaFile>(&view->io_, status);
    if (rmvb::IsError(status)) return nullptr;
    view->file_ = std::move(file);
    return view;
}

namespace {

// Tools pad and terminate these strings with NULs; the text ends at the first.
std::string UpToNul(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

}  // namespace

StoredDescription ContainerView::Description(PropertyLimits limits) const {
    StoredDescription d;
    d.title = UpToNul(file_->title);
    d.author = UpToNul(file_->author);
    d.copyright = UpToNul(file_->rights);
    d.comment = UpToNul(file_->comment);
    for (const auto& header : file_->streams) {
        if (header->mime_type != rmvb::kFileInfoMime) continue;
        const rmvb::ByteArray& data = header->type_specific_data;
        auto decoded = rmvb::DecodeFileInfoProperties({data.data(), data.count()});
        // The min keeps the unsigned subtraction from wrapping. With the default limits and 950
        // properties already kept, room is 50; a stream with 300 more then adds 50 and counts 250
        // as omitted.
        const size_t room = limits.total - std::min(limits.total, d.properties.size());
        const size_t kept = std::min({decoded.properties.size(), limits.per_stream, room});
        for (size_t i = 0; i < kept; ++i) d.properties.push_back(std::move(decoded.properties[i]));
        d.omitted_properties += decoded.properties.size() - kept;
    }
    return d;
}

std::vector<StoredStream> ContainerView::Streams() const {
    std::vector<StoredStream> streams;
    streams.reserve(file_->streams.size());
    for (const auto& header : file_->streams) {
        StoredStream s;
        s.number = header->stream_number;
        s.name = header->stream_name;
        s.mime_type = header->mime_type;
        s.avg_bit_rate = header->avg_bit_rate;
        s.max_bit_rate = header->max_bit_rate;
        if (header->mime_type == rmvb::kRealVideoMime) {
            // The tag comes from the codec's own header inside the type-specific data; other MIME
            // types leave it 0.
            s.codec_tag = rmvb::ReadRealVideoFormat(header->type_specific_data).subtype;
        } else if (header->mime_type == rmvb::kRealAudioMime) {
            s.codec_tag = rmvb::ReadRealAudioFormat(header->type_specific_data).stored_fourcc;
        }
        streams.push_back(std::move(s));
    }
    // Sorted then deduplicated rather than searched per header: files may declare tens of
    // thousands. The stable sort keeps the first header of a repeated number first.
    std::stable_sort(streams.begin(), streams.end(),
                     [](const StoredStream& a, const StoredStream& b) { return a.number < b.number; });
    // unique drops only neighbours, so it relies on the sort above: headers numbered 3, 1, 3
    // become 1, 3, 3 and then 1 and the earlier 3.
    streams.erase(std::unique(streams.begin(), streams.end(),
                              [](const StoredStream& a, const StoredStream& b) { return a.number == b.number; }),
                  streams.end());
    return streams;
}

// The binary search needs the number order Streams() gives. The result points into the caller's
// vector and is valid only while that stays unchanged.
const StoredStream* ContainerView::FindStream(const std::vector<StoredStream>& streams, uint32_t number) {
    const auto found = std::lower_bound(streams.begin(), streams.end(), number,
                                        [](const StoredStream& s, uint32_t n) { return s.number < n; });
    // lower_bound stops at the first number not below the wanted one: asking for 2 among 1 and 3
    // lands on 3, so equality is tested too.
    return found != streams.end() && found->number == number ? &*found : nullptr;
}

}  // namespace rmdemux
