// A CRealMediaFile over bytes in memory, for the container tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/file_io.h"
#include "rm/realmedia_file.h"
#include "tests/support/rm_writer.h"

namespace rmtest {

// Owns the host source, the HostIo record and the file model built over them. The
// source is a RecordingSource so that tests can look at the host calls as well.
class ParsedFile {
public:
    explicit ParsedFile(Bytes bytes, std::vector<std::pair<std::size_t, rmhost::Fault>> faults = {})
        : source_(std::move(bytes)) {
        for (const auto& [index, fault] : faults) source_.InjectFault(index, fault);
        io_ = source_.io();
        file_ = std::make_unique<rmvb::CRealMediaFile>(&io_, status_);
    }

    rmvb::Status status() const { return status_; }
    rmvb::CRealMediaFile& file() { return *file_; }
    rmvb::CRealMediaFile* operator->() { return file_.get(); }
    const rmhost::RecordingSource& host() const { return source_; }
    const Bytes& bytes() const { return source_.bytes(); }

private:
    rmhost::RecordingSource source_;
    HostIo io_{};
    rmvb::Status status_ = rmvb::Status::kOk;
    std::unique_ptr<rmvb::CRealMediaFile> file_;
};

inline std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline Bytes ArrayBytes(const rmvb::ByteArray& array) {
    return array.count() == 0 ? Bytes{} : Bytes(array.data(), array.data() + array.count());
}

inline rmvb::ByteArray ToArray(const Bytes& bytes) {
    rmvb::ByteArray array;
    array.SetCount(static_cast<uint32_t>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) array.data()[i] = bytes[i];
    return array;
}

}  // namespace rmtest
