// Where remux writes: a temporary file beside OUT, renamed over it on success, or
// standard output for "-".
#ifndef RMDEMUX_REMUX_OUTPUT_H
#define RMDEMUX_REMUX_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace rmdemux {

class RemuxOutput {
public:
    RemuxOutput(const std::string& path, const std::vector<std::string>& inputs);
    ~RemuxOutput();
    RemuxOutput(const RemuxOutput&) = delete;
    RemuxOutput& operator=(const RemuxOutput&) = delete;

    void Write(std::span<const uint8_t> bytes);
    void Commit();

    bool to_stdout() const { return path_ == "-"; }
    const std::string& name() const { return name_; }
    uint64_t written() const { return written_; }

private:
    struct FileClose {
        void operator()(FILE* file) const;
    };
    std::string path_;
    std::string name_;
    std::string temp_path_;
    std::unique_ptr<FILE, FileClose> file_;
    bool committed_ = false;
    uint64_t written_ = 0;
};

}  // namespace rmdemux

#endif
