// The result of the byte source and the parsers: success, a failed read (short host read,
// failed host seek, end of file) or one of the errors, with the 32-bit values the codes
// have always had. A parser stops at the first result other than kOk and passes it on.
#ifndef RMVB_IO_RESULTS_H
#define RMVB_IO_RESULTS_H

#include <cstdint>
#include <new>
#include <stdexcept>

namespace rmvb {

enum class [[nodiscard]] Status : int32_t{
    kOk = 0,
    kReadFailed = 1,
    kFormatError = static_cast<int32_t>(0x80004005u),
    kOutOfMemory = static_cast<int32_t>(0x8007000Eu),
    kNoIo = static_cast<int32_t>(0x8000FFFFu),
};

// An error other than a failed read: headers that end early are accepted with what was
// read, anything else is not.
constexpr bool IsError(Status status) { return static_cast<int32_t>(status) < 0; }

// Running out of memory is std::bad_alloc everywhere in the core, and the entry points
// answer the host for it. Only the operations whose answer for it is kOutOfMemory (the
// byte source's window, a stream's type-specific data, a packet payload, the .SUB block)
// run their allocation through here; a request past what a container can hold counts too.
template <typename Allocate>
Status AllocationResult(Allocate&& allocate) {
    try {
        allocate();
    } catch (const std::bad_alloc&) {
        return Status::kOutOfMemory;
    } catch (const std::length_error&) {
        return Status::kOutOfMemory;
    }
    return Status::kOk;
}

}  // namespace rmvb

#endif
