#include "tools/rmdemux/content_description.h"

#include <string_view>

#include "host/file_io.h"
#include "rm/realmedia_file.h"
#include "tools/rmdemux/windows1252.h"

namespace rmdemux {

namespace {

// Some writers store the texts with a terminating NUL: the text ends at the first one.
std::string Text(const std::string& stored) {
    return Windows1252ToUtf8(std::string_view(stored).substr(0, stored.find('\0')));
}

}  // namespace

ContentDescription ReadContentDescription(const std::string& path) {
    ContentDescription description;
    rmhost::FileSource source;
    if (!source.Open(path)) return description;
    const HostIo io = source.io();
    int32_t status = 0;
    const rmvb::CRealMediaFile file(&io, status);
    // A header walk that stopped early still keeps the fields it read.
    description.title = Text(file.title);
    description.author = Text(file.author);
    description.copyright = Text(file.rights);
    description.comment = Text(file.comment);
    return description;
}

}  // namespace rmdemux
