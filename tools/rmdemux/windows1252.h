// Text stored in Windows-1252 (RealMedia's content description), as UTF-8.
#ifndef RMDEMUX_WINDOWS1252_H
#define RMDEMUX_WINDOWS1252_H

#include <string>
#include <string_view>

namespace rmdemux {

// Every byte becomes its Windows-1252 character; the five bytes that code point has no
// character for (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD.
std::string Windows1252ToUtf8(std::string_view text);

}  // namespace rmdemux

#endif
