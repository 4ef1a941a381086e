// 64-bit file offsets in the 32-bit build as well.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "host/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace rmhost {
namespace {

// Without this, sizes from fstat and offsets given to pread could be cut to 32 bits.
static_assert(sizeof(off_t) == 8, "large-file offsets are required");

// io() stores the pointer as an IoSource*, so the cast must go back to exactly that type, not to a
// derived class.
IoSource* SourceOf(void* opaque) { return static_cast<IoSource*>(opaque); }

uint32_t ReadCallback(void* opaque, void* buffer, uint32_t count) { return SourceOf(opaque)->Read(buffer, count); }

int32_t SeekCallback(void* opaque, int64_t position, int32_t origin) {
    return SourceOf(opaque)->Seek(position, origin);
}

int64_t SizeCallback(void* opaque) { return SourceOf(opaque)->Size(); }

int32_t CheckCallback(void* opaque) { return SourceOf(opaque)->Check(); }

std::string ErrorText(const char* what, const std::string& path, int error_number) {
    return std::string(what) + " " + path + ": " + std::strerror(error_number);
}

// A null error means that the caller does not want the reason.
void SetError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

// A read-only descriptor of the file and its status, or -1 with the reason in error.
int OpenForReading(const std::string& path, struct stat& status, std::string* error) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer (it changes nothing for files).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        SetError(error, ErrorText("cannot open", path, errno));
        return -1;
    }
    if (::fstat(fd, &status) != 0) {
        // The text is built before close, which may overwrite errno.
        SetError(error, ErrorText("cannot stat", path, errno));
        ::close(fd);
        return -1;
    }
    // From here the caller owns the descriptor and has to close it.
    return fd;
}

}  // namespace

// ---- IoSource -------------------------------------------------------------------------

HostIo IoSource::io() {
    // The table holds a bare pointer to this source, which must stay alive and in place as long as
    // the table is used.
    HostIo io{};
    io.opaque = this;
    io.read = ReadCallback;
    io.seek = SeekCallback;
    io.size = SizeCallback;
    io.check = CheckCallback;
    return io;
}

uint32_t IoSource::Read(void* buffer, uint32_t count) {
    const int64_t available = Length() - position_;
    // Cuts the request to what is left: length 100, position 90 and count 64 give 10. The inner
    // max keeps a negative remainder from turning into a huge unsigned count. The ReadAt versions
    // that copy from memory check no bounds and rely on this.
    const auto wanted = static_cast<uint32_t>(std::min<int64_t>(count, std::max<int64_t>(available, 0)));
    if (wanted == 0) {
        return 0;
    }
    const uint32_t placed = ReadAt(position_, static_cast<uint8_t*>(buffer), wanted);
    // Moves by what was placed, not by what was wanted, so after a short read the next one
    // continues at the first missing byte.
    position_ += placed;
    return placed;
}

int32_t IoSource::Seek(int64_t position, int32_t origin) {
    // Only absolute positions are taken. The end itself is allowed, and a refused seek leaves the
    // position as it was.
    if (origin != 0 || position < 0 || position > Length()) {
        return -1;
    }
    position_ = position;
    return 0;
}

int64_t IoSource::Size() { return Length(); }

int32_t IoSource::Check() { return 1; }

// ---- FileSource -----------------------------------------------------------------------

FileSource::~FileSource() { Close(); }

bool FileSource::Open(const std::string& path, std::string* error) {
    // Closing first means that a failed open leaves the source closed, not still on the previous
    // file.
    Close();
    struct stat status {};
    const int fd = OpenForReading(path, status, error);
    if (fd < 0) return false;
    fd_ = fd;
    // The length is taken once; reads are cut to it even if the file grows later.
    length_ = static_cast<int64_t>(status.st_size);
    ResetPosition();
    return true;
}

void FileSource::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    block_start_ = 0;
    // An empty block matches no offset, so bytes cached from this file cannot be served for the
    // next one.
    block_size_ = 0;
    length_ = 0;
    ResetPosition();
}

// pread may return less than asked, so it is repeated until the count is met. An interrupted call
// is retried; the end of the file and other errors both show only as a smaller result.
uint32_t FileSource::PreadFully(int64_t offset, uint8_t* buffer, uint32_t count) const {
    uint32_t placed = 0;
    while (placed < count) {
        const ssize_t n = ::pread(fd_, buffer + placed, count - placed, static_cast<off_t>(offset + placed));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        placed += static_cast<uint32_t>(n);
    }
    return placed;
}

// Serves small reads from one cached block that starts wherever the last miss was. With a
// read-ahead of 100, a read of 30 at 0 loads bytes 0 to 99; a read of 30 at 90 then takes 10 from
// the block, loads the next one at 100 and takes 20 there.
uint32_t FileSource::ReadAt(int64_t offset, uint8_t* buffer, uint32_t count) {
    if (read_ahead_ == 0) {
        return PreadFully(offset, buffer, count);
    }
    uint32_t placed = 0;
    while (placed < count) {
        const int64_t at = offset + placed;
        const uint32_t wanted = count - placed;
        const int64_t block_end = block_start_ + block_size_;
        if (at >= block_start_ && at < block_end) {
            const auto n = static_cast<uint32_t>(std::min<int64_t>(wanted, block_end - at));
            std::memcpy(buffer + placed, block_.data() + (at - block_start_), n);
            placed += n;
            continue;
        }
        // A request as large as a block goes straight to the caller's buffer, which saves a copy
        // and leaves the cached block valid.
        if (wanted >= read_ahead_) {
            return placed + PreadFully(at, buffer + placed, wanted);
        }
        // The next block from here; a short read (the end, an error) ends the loop.
        if (block_.size() != read_ahead_) {
            block_.resize(read_ahead_);
        }
        // Start and size are set together even when nothing is read: the buffer may have been
        // overwritten, so the old range must not match again.
        block_start_ = at;
        block_size_ =
            PreadFully(at, block_.data(), static_cast<uint32_t>(std::min<int64_t>(read_ahead_, length_ - at)));
        if (block_size_ == 0) {
            break;
        }
    }
    return placed;
}

// ---- MemorySource ---------------------------------------------------------------------

uint32_t MemorySource::ReadAt(int64_t offset, uint8_t* buffer, uint32_t count) {
    std::memcpy(buffer, bytes_.data() + offset, count);
    return count;
}

// ---- MappedSource ---------------------------------------------------------------------

MappedSource::~MappedSource() { Close(); }

bool MappedSource::Open(const std::string& path, std::string* error) {
    Close();
    struct stat status {};
    const int fd = OpenForReading(path, status, error);
    if (fd < 0) return false;
    // Can only be true where size_t is narrower than the file size, as in a 32-bit build; the cast
    // below would cut the length there.
    if (static_cast<uint64_t>(status.st_size) > std::numeric_limits<size_t>::max()) {
        SetError(error, "cannot map " + path + ": file too large");
        ::close(fd);
        return false;
    }
    const auto length = static_cast<size_t>(status.st_size);
    // mmap rejects a length of zero, so an empty file counts as open with a null map_. That is why
    // open_ is kept apart from map_.
    if (length > 0) {
        void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            SetError(error, ErrorText("cannot map", path, errno));
            ::close(fd);
            return false;
        }
        map_ = static_cast<const uint8_t*>(map);
    }
    ::close(fd);  // the mapping stays valid without the descriptor
    length_ = length;
    open_ = true;
    ResetPosition();
    return true;
}

void MappedSource::Close() {
    // munmap needs the mapped length, so length_ is cleared only afterwards.
    if (map_ != nullptr) {
        ::munmap(const_cast<uint8_t*>(map_), length_);
        map_ = nullptr;
    }
    length_ = 0;
    open_ = false;
    ResetPosition();
}

uint32_t MappedSource::ReadAt(int64_t offset, uint8_t* buffer, uint32_t count) {
    std::memcpy(buffer, map_ + offset, count);
    return count;
}

// ---- RecordingSource ------------------------------------------------------------------

size_t RecordingSource::CountCalls(HostCallKind kind) const {
    return static_cast<size_t>(
        std::count_if(calls_.begin(), calls_.end(), [kind](const HostCall& c) { return c.kind == kind; }));
}

// Faults are keyed by the index of the call about to be logged, counted over all kinds: key 2
// means the third call. It must therefore be asked before Log, and a fault that does not suit that
// call's kind has no effect.
bool RecordingSource::Faulted(Fault fault) const {
    const auto it = faults_.find(calls_.size());
    return it != faults_.end() && it->second == fault;
}

void RecordingSource::Log(HostCallKind kind, int64_t argument, int64_t position, int64_t result) {
    calls_.push_back(HostCall{kind, argument, position, result});
}

uint32_t RecordingSource::Read(void* buffer, uint32_t count) {
    // Taken before the read moves the position, so the log shows where the call began.
    const int64_t at = position();
    uint32_t limit = count;
    if (Faulted(Fault::EmptyRead)) {
        limit = 0;
    } else if (Faulted(Fault::ShortRead)) {
        const int64_t available = std::max<int64_t>(Length() - at, 0);
        // Half of what a full read would give: count 100 with 30 bytes left yields 15, and a
        // single byte yields 0.
        limit = static_cast<uint32_t>(std::min<int64_t>(count, available) / 2);
    }
    const uint32_t placed = limit == 0 ? 0 : MemorySource::Read(buffer, limit);
    // Logs the count that was asked for, not the reduced limit, so a fault shows as the gap
    // between argument and result.
    Log(HostCallKind::Read, count, at, placed);
    return placed;
}

int32_t RecordingSource::Seek(int64_t position, int32_t origin) {
    const int64_t at = this->position();
    // An injected failure skips the real seek, so the position stays put as with a refused one.
    const int32_t result = Faulted(Fault::FailedSeek) ? -1 : MemorySource::Seek(position, origin);
    Log(HostCallKind::Seek, position, at, result);
    return result;
}

int64_t RecordingSource::Size() {
    int64_t result = MemorySource::Size();
    if (Faulted(Fault::SizeZero)) {
        result = 0;
    } else if (Faulted(Fault::SizeNegative)) {
        result = -1;
    }
    Log(HostCallKind::Size, 0, position(), result);
    return result;
}

int32_t RecordingSource::Check() {
    Log(HostCallKind::Check, 0, position(), check_result_);
    return check_result_;
}

}  // namespace rmhost
