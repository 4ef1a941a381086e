/*
 * Implements the HostIo callback tables over a memory map or pread, a recorder that wraps another
 * table, and the digest and page-cache helpers beside them. Each io() puts the object's address in
 * opaque and the static callbacks cast it back, so the object must stay alive and in place while
 * its table is in use. In both file-backed hosts a read starts at the current position and
 * advances it by the bytes placed, and a seek takes just absolute positions from 0 to the length.
 */
#ifndef _FILE_OFFSET_BITS
// Must come before the first system header, since it selects a 64-bit off_t where the default is
// narrower.
#define _FILE_OFFSET_BITS 64
#endif

#include "bench/host_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace bench {
namespace {

constexpr uint64_t kPrime = 0x100000001B3ull;

// Reads errno, so it has to run before any other call that may change it; OpenFile and
// Mapping::Open therefore build the message before they close the descriptor.
std::string SystemError(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

void SetError(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

// The kind is the first word added for a call, which tells calls with equal arguments apart.
// Changing a value changes the printed digests.
enum CallKind : uint64_t { kRead = 1, kSeek = 2, kSize = 3, kCheck = 4 };

// Opens path read-only and gives its descriptor and length; -1 on failure.
int OpenFile(const std::string& path, int64_t& length, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, SystemError("cannot open", path));
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        SetError(error, SystemError("cannot stat", path));
        ::close(fd);
        return -1;
    }
    length = static_cast<int64_t>(status.st_size);
    return fd;
}

}  // namespace

// The xor comes before the multiplication, which wraps modulo 2^64, so the order of the words
// affects the result.
void Digest::Add(uint64_t word) { state_ = (state_ ^ word) * kPrime; }

// Whole words are taken in the machine's byte order, then one tail word is added even if no bytes
// remain. The tail holds at most 7 bytes in bits 0 to 55, leaving the top byte for the low 8 bits
// of count. For 11 bytes that is one full word, then 3 bytes in bits 0 to 23 xored with 11 << 56.
void Digest::AddBytes(const uint8_t* bytes, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + i, 8);
        Add(word);
    }
    uint64_t tail = 0;
    for (size_t k = 0; i + k < count; ++k) tail |= uint64_t{bytes[i + k]} << (8 * k);
    Add(tail ^ (uint64_t{count} << 56));
}

// ---- Mapping ------------------------------------------------------------------------------

Mapping::~Mapping() {
    if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), length_);
}

bool Mapping::Open(const std::string& path, std::string* error) {
    int64_t length = 0;
    const int fd = OpenFile(path, length, error);
    if (fd < 0) return false;
    // mmap rejects a length of zero, so an empty file opens successfully with no mapping and an
    // empty span.
    if (length > 0) {
        void* map = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            SetError(error, SystemError("cannot map", path));
            ::close(fd);
            return false;
        }
        // The mapping outlives the descriptor, which is why no descriptor is kept.
        data_ = static_cast<const uint8_t*>(map);
        length_ = static_cast<size_t>(length);
    }
    ::close(fd);
    return true;
}

// ---- MapHost ------------------------------------------------------------------------------

HostIo MapHost::io() {
    HostIo io{};
    io.opaque = this;
    io.read = &MapHost::ReadFn;
    io.seek = &MapHost::SeekFn;
    io.size = &MapHost::SizeFn;
    io.check = &MapHost::CheckFn;
    return io;
}

uint32_t MapHost::ReadFn(void* opaque, void* buffer, uint32_t count) {
    auto& self = *static_cast<MapHost*>(opaque);
    const int64_t at = self.position_;
    const int64_t left = static_cast<int64_t>(self.bytes_.size()) - at;
    // Cuts the read at the end of the data: with 100 bytes and position 90, a request for 32
    // places 10, and at position 100 it places 0.
    const auto placed = static_cast<uint32_t>(std::clamp<int64_t>(left, 0, count));
    if (placed > 0) std::memcpy(buffer, self.bytes_.data() + at, placed);
    self.position_ += placed;
    ++self.reads_;
    self.requested_ += count;
    if (self.calls_ != nullptr) {
        self.calls_->Add(kRead);
        self.calls_->Add(count);
        self.calls_->Add(static_cast<uint64_t>(at));
        self.calls_->Add(placed);
    }
    return placed;
}

int32_t MapHost::SeekFn(void* opaque, int64_t position, int32_t origin) {
    auto& self = *static_cast<MapHost*>(opaque);
    const int64_t at = self.position_;
    int32_t result = -1;
    // The end itself is a valid target, after which a read gives 0 bytes. A refused seek leaves
    // the position alone but still enters the digest.
    if (origin == 0 && position >= 0 && position <= static_cast<int64_t>(self.bytes_.size())) {
        self.position_ = position;
        result = 0;
    }
    if (self.calls_ != nullptr) {
        self.calls_->Add(kSeek);
        self.calls_->Add(static_cast<uint64_t>(position));
        // Going through uint32_t avoids sign extension: -1 is added as 0x00000000FFFFFFFF.
        self.calls_->Add(static_cast<uint64_t>(static_cast<uint32_t>(origin)));
        self.calls_->Add(static_cast<uint64_t>(at));
        self.calls_->Add(static_cast<uint32_t>(result));
    }
    return result;
}

int64_t MapHost::SizeFn(void* opaque) {
    auto& self = *static_cast<MapHost*>(opaque);
    const auto size = static_cast<int64_t>(self.bytes_.size());
    if (self.calls_ != nullptr) {
        self.calls_->Add(kSize);
        self.calls_->Add(static_cast<uint64_t>(self.position_));
    }
    return size;
}

int32_t MapHost::CheckFn(void* opaque) {
    auto& self = *static_cast<MapHost*>(opaque);
    if (self.calls_ != nullptr) {
        self.calls_->Add(kCheck);
        self.calls_->Add(static_cast<uint64_t>(self.position_));
    }
    return 1;
}

// ---- CallLog ------------------------------------------------------------------------------

HostIo CallLog::Recorder(const HostIo& inner) {
    // The table is copied, but its opaque still points at the inner host, which must outlive the
    // recording.
    inner_ = inner;
    HostIo io{};
    io.opaque = this;
    io.read = &CallLog::ReadFn;
    io.seek = &CallLog::SeekFn;
    io.size = &CallLog::SizeFn;
    io.check = &CallLog::CheckFn;
    return io;
}

// Until this is called the size is 0 and reads count as going elsewhere; calls already recorded
// are not reclassified.
void CallLog::SetPacketBuffer(const uint8_t* data, uint32_t size) {
    buffer_ = reinterpret_cast<uintptr_t>(data);
    buffer_size_ = size;
}

uint32_t CallLog::ReadFn(void* opaque, void* buffer, uint32_t count) {
    auto& self = *static_cast<CallLog*>(opaque);
    Call call;
    call.kind = Call::Kind::kRead;
    call.count = count;
    const auto at = reinterpret_cast<uintptr_t>(buffer);
    // The lower bound is tested first so that the unsigned subtraction cannot wrap. With a buffer
    // at 0x1000 of 0x200 bytes, a read to 0x1010 gets offset 0x10 and one to 0x1200 is outside.
    if (self.buffer_size_ > 0 && at >= self.buffer_ && at - self.buffer_ < self.buffer_size_) {
        call.into_packet_buffer = true;
        call.offset = static_cast<uint32_t>(at - self.buffer_);
    }
    self.calls_.push_back(call);
    return self.inner_.read(self.inner_.opaque, buffer, count);
}

int32_t CallLog::SeekFn(void* opaque, int64_t position, int32_t origin) {
    auto& self = *static_cast<CallLog*>(opaque);
    Call call;
    call.kind = Call::Kind::kSeek;
    call.position = position;
    call.origin = origin;
    self.calls_.push_back(call);
    return self.inner_.seek(self.inner_.opaque, position, origin);
}

int64_t CallLog::SizeFn(void* opaque) {
    auto& self = *static_cast<CallLog*>(opaque);
    self.calls_.push_back(Call{.kind = Call::Kind::kSize});
    return self.inner_.size(self.inner_.opaque);
}

int32_t CallLog::CheckFn(void* opaque) {
    auto& self = *static_cast<CallLog*>(opaque);
    self.calls_.push_back(Call{.kind = Call::Kind::kCheck});
    return self.inner_.check(self.inner_.opaque);
}

// Results are ignored: the recorded order, seeks included, is what brings io to the same positions
// again.
void CallLog::Replay(const HostIo& io, uint8_t* packet_buffer, uint8_t* scratch) const {
    for (const Call& call : calls_) {
        switch (call.kind) {
            case Call::Kind::kRead:
                io.read(io.opaque, call.into_packet_buffer ? packet_buffer + call.offset : scratch, call.count);
                break;
            case Call::Kind::kSeek: io.seek(io.opaque, call.position, call.origin); break;
            case Call::Kind::kSize: io.size(io.opaque); break;
            case Call::Kind::kCheck: io.check(io.opaque); break;
        }
    }
}

// ---- PreadHost ----------------------------------------------------------------------------

PreadHost::~PreadHost() {
    if (fd_ >= 0) ::close(fd_);
}

bool PreadHost::Open(const std::string& path, std::string* error) {
    fd_ = OpenFile(path, length_, error);
    position_ = 0;
    cache_length_ = 0;
    // No position is negative, so the first read never counts as following another.
    last_end_ = -1;
    ahead_ = 0;
    if (block_ > 0 && !cache_) cache_ = std::make_unique_for_overwrite<uint8_t[]>(block_);
    return fd_ >= 0;
}

// Loops because pread may return less than asked or be interrupted. End of file or an error stops
// it, and the bytes placed so far are returned.
uint32_t PreadHost::ReadAt(int64_t offset, uint8_t* out, uint32_t count) const {
    uint32_t placed = 0;
    while (placed < count) {
        const ssize_t n = ::pread(fd_, out + placed, count - placed, static_cast<off_t>(offset + placed));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        placed += static_cast<uint32_t>(n);
    }
    return placed;
}

HostIo PreadHost::io() {
    HostIo io{};
    io.opaque = this;
    io.read = &PreadHost::ReadFn;
    io.seek = &PreadHost::SeekFn;
    io.size = &PreadHost::SizeFn;
    io.check = &PreadHost::CheckFn;
    return io;
}

uint32_t PreadHost::ReadFn(void* opaque, void* buffer, uint32_t count) {
    auto& self = *static_cast<PreadHost*>(opaque);
    const auto wanted = static_cast<uint32_t>(std::clamp<int64_t>(self.length_ - self.position_, 0, count));
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t at = self.position_;
    uint32_t placed = 0;
    // The whole range must lie in the buffer; a partial overlap is a miss and refills from the
    // current position.
    const bool cached = at >= self.cache_start_ && at + wanted <= self.cache_start_ + self.cache_length_;
    // An uncached read of a block or more goes straight to the destination and leaves the buffer's
    // contents usable for later reads.
    if (self.block_ == 0 || (!cached && wanted >= self.block_)) {
        placed = self.ReadAt(at, out, wanted);
    } else {
        if (!cached) {
            // The result is at least wanted and at most block_, the buffer's size. With a large
            // block and 100-byte reads from 0, the first fetches 100, the second 200, the third is
            // a hit, and the fourth, at 300, fetches 400.
            self.ahead_ = at == self.last_end_ ? std::min(self.block_, std::max(wanted, 2 * self.ahead_)) : wanted;
            self.cache_start_ = at;
            self.cache_length_ = self.ReadAt(at, self.cache_.get(), self.ahead_);
        }
        // The fill may have come up short, so no more is copied than the buffer holds from this
        // position on.
        placed = static_cast<uint32_t>(std::clamp<int64_t>(self.cache_start_ + self.cache_length_ - at, 0, wanted));
        std::memcpy(out, self.cache_.get() + (at - self.cache_start_), placed);
    }
    self.position_ += placed;
    // Updated on hits too, so a run of reads stays sequential across refills.
    self.last_end_ = self.position_;
    return placed;
}

int32_t PreadHost::SeekFn(void* opaque, int64_t position, int32_t origin) {
    auto& self = *static_cast<PreadHost*>(opaque);
    if (origin != 0 || position < 0 || position > self.length_) return -1;
    // Buffer and read-ahead stay as they are: a seek back into the buffered range can be served
    // from memory, and a seek to where the last read ended does not break the run.
    self.position_ = position;
    return 0;
}

int64_t PreadHost::SizeFn(void* opaque) { return static_cast<PreadHost*>(opaque)->length_; }

int32_t PreadHost::CheckFn(void*) { return 1; }

// The flush precedes the drop because POSIX_FADV_DONTNEED leaves dirty pages cached. The bytes
// read are discarded, and the loop ends at end of file or on a read error.
bool WarmPageCache(const std::string& path, std::string* error) {
    int64_t length = 0;
    const int fd = OpenFile(path, length, error);
    if (fd < 0) return false;
    // Drop the file's cached pages and read it back: how a file was written decides the
    // size of its page-cache folios, and with it the cost of faulting a mapping in. Read
    // back, every file is cached alike.
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    ::close(fd);
    return true;
}

}  // namespace bench
