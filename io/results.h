// Result codes of the byte source and the parsers: 0 success, 1 failed read,
// negative codes for the other failures. Callers test the sign only.
#ifndef RMVB_IO_RESULTS_H
#define RMVB_IO_RESULTS_H

#include <cstdint>

namespace rmvb {

constexpr int32_t kOk = 0;
constexpr int32_t kReadFailed = 1;
constexpr int32_t kFormatError = static_cast<int32_t>(0x80004005u);
constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t kNoIo = static_cast<int32_t>(0x8000FFFFu);

}  // namespace rmvb

#endif
