// The file read a second time through the project's container library, for what the
// plug-in's binary interface does not carry: the content description, the stored codec
// tags, the streams the plug-in leaves out, the index, the declared data chunks. Units
// still come only from the plug-in.
#ifndef RMDEMUX_CONTAINER_VIEW_H
#define RMDEMUX_CONTAINER_VIEW_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/file_io.h"
#include "rm/file_info_properties.h"
#include "rm/realmedia_file.h"

namespace rmdemux {

// One stream header as the file stores it.
struct StoredStream {
    uint16_t number = 0;
    std::string name;  // bytes as stored
    std::string mime_type;  // bytes as stored
    uint32_t avg_bit_rate = 0;
    uint32_t max_bit_rate = 0;
    // The codec tag in the codec header, memory order ("dnet", "RV40"); 0 for streams
    // that are neither RealVideo nor RealAudio.
    uint32_t codec_tag = 0;
};

// The content description (each text up to its first NUL) and the logical-fileinfo
// properties; bytes as stored, no character set applied.
struct StoredDescription {
    std::string title;
    std::string author;
    std::string copyright;
    std::string comment;
    std::vector<rmvb::FileInfoProperty> properties;
    // Properties the limits of Description() left out.
    uint64_t omitted_properties = 0;
};

// How many logical-fileinfo properties Description() keeps: a file may carry thousands of
// such streams with thousands of properties each.
struct PropertyLimits {
    size_t per_stream = 100;
    size_t total = 1000;
};

class ContainerView {
public:
    // The header walk over `path`; null when the file cannot be opened or the walk does
    // not accept it.
    static std::unique_ptr<ContainerView> Open(const std::string& path);

    struct Token {};  // construction only through Open
    explicit ContainerView(Token) {}

    ContainerView(const ContainerView&) = delete;
    ContainerView& operator=(const ContainerView&) = delete;

    rmvb::CRealMediaFile& file() { return *file_; }
    const rmvb::CRealMediaFile& file() const { return *file_; }

    StoredDescription Description(PropertyLimits limits = {}) const;
    // Every stream header, in stream-number order (the first of any repeated number).
    std::vector<StoredStream> Streams() const;
    // The stream of that number in what Streams() gave, or null.
    static const StoredStream* FindStream(const std::vector<StoredStream>& streams, uint32_t number);

private:
    // The header walk and the damage walk read a little of every packet: 256 KiB preads
    // serve them in few system calls.
    rmhost::FileSource source_{256 << 10};
    HostIo io_{};
    std::unique_ptr<rmvb::CRealMediaFile> file_;
};

}  // namespace rmdemux

#endif
