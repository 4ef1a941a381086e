// The content description of a RealMedia file (title, author, copyright, comment), read
// through the container library, as UTF-8.
#ifndef RMDEMUX_CONTENT_DESCRIPTION_H
#define RMDEMUX_CONTENT_DESCRIPTION_H

#include <string>

namespace rmdemux {

struct ContentDescription {
    std::string title;
    std::string author;
    std::string copyright;
    std::string comment;
};

// Empty fields when the file has none or cannot be read.
ContentDescription ReadContentDescription(const std::string& path);

}  // namespace rmdemux

#endif
