// 64-bit file offsets in the 32-bit build as well.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "tools/rmdemux/header_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rmdemux {

HeaderReader::~HeaderReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool HeaderReader::Open(const std::string& path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return false;
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    length_ = static_cast<int64_t>(status.st_size);
    return true;
}

bool HeaderReader::ReadAt(int64_t position, uint8_t* out, int64_t count) {
    if (fd_ < 0 || position < 0 || count < 0 || count > length_ || position > length_ - count) return false;
    while (count > 0) {
        // At most 1 MiB a call, so that the count fits size_t in the 32-bit build.
        const int64_t piece = count < (int64_t{1} << 20) ? count : (int64_t{1} << 20);
        const ssize_t got = ::pread(fd_, out, static_cast<size_t>(piece), static_cast<off_t>(position));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes_read_ += static_cast<uint64_t>(got);
        out += got;
        position += got;
        count -= got;
    }
    return true;
}

}  // namespace rmdemux
