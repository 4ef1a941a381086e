// The tool's own reader of a file's packet headers: each request is one pread of exactly
// the bytes asked for, with no read-ahead, so that a walk over the headers of an intact
// file costs its headers (12 bytes a packet), not its bytes.
//
//   HeaderReader reader;
//   if (!reader.Open(path)) ...;
//   rmvb::PacketWalker walker(file, reader);   // or reader.ReadAt(position, out, 12)
#ifndef RMDEMUX_HEADER_READER_H
#define RMDEMUX_HEADER_READER_H

#include <cstdint>
#include <string>

#include "rm/packet_walker.h"

namespace rmdemux {

class HeaderReader final : public rmvb::PacketReader {
public:
    HeaderReader() = default;
    ~HeaderReader() override;
    HeaderReader(const HeaderReader&) = delete;
    HeaderReader& operator=(const HeaderReader&) = delete;

    // Opens `path` for reading; false when it cannot be opened.
    bool Open(const std::string& path);

    bool ReadAt(int64_t position, uint8_t* out, int64_t count) override;
    int64_t Length() const override { return length_; }

    // Bytes requested from the file so far.
    uint64_t bytes_read() const { return bytes_read_; }

private:
    int fd_ = -1;
    int64_t length_ = 0;
    uint64_t bytes_read_ = 0;
};

}  // namespace rmdemux

#endif
