// The result of the byte source and the parsers: success, a failed read (short host read,
// failed host seek, end of file) or one of the errors, with the 32-bit values the codes
// have always had. A parser stops at the first result other than kOk and passes it on.
#ifndef RMVB_IO_RESULTS_H
#define RMVB_IO_RESULTS_H

#include <cstdint>

namespace rmvb {

enum class [[nodiscard]] Status : int32_t{
    kOk = 0,
    kReadFailed = 1,
    kFormatError = static_cast<int32_t>(0x80004005u),
    kOutOfMemory = static_cast<int32_t>(0x8007000Eu),
    kNoIo = static_cast<int32_t>(0x8000FFFFu),
};
using enum Status;

// An error other than a failed read: headers that end early are accepted with what was
// read, anything else is not.
constexpr bool IsError(Status status) { return static_cast<int32_t>(status) < 0; }

}  // namespace rmvb

#endif
