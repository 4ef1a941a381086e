// The output of a command that writes a file (OUT): whatever was at OUT survives every
// failure, and only what OUT is stays what it was.
//
//   OutputFile out(path, {input});   // decides where the bytes go; may throw ToolError
//   out.Write(bytes);                // as often as needed; throws ToolError on a write error
//   out.Commit();                    // puts the result in place; throws ToolError
//   // destroyed without Commit: abandoned, OUT is left as it was
//   // after a write error only destruction is left: Write and Commit throw std::logic_error
//
// Where the bytes go, by what OUT is:
//   "-"                     standard output; refused (exit 2) when it is a terminal.
//   /dev/stdout, /dev/fd/1, /proc/self/fd/1
//                           standard output as "-": written where stdout is (appended to
//                           when it was opened for appending, a pipe written), not replaced.
//   a regular file, or none an unnamed file in OUT's directory (O_TMPFILE; a hidden
//                           ".rmdemux-XXXXXX" file where the filesystem lacks it), put
//                           under OUT's name by Commit in one rename. A replaced file keeps
//                           its mode (and its owner, where the process may set it).
//   a symbolic link         followed to its final target, which is replaced as above; the
//                           link stays a link.
//   a device, FIFO, socket  opened and written straight; the node stays what it was.
//   a directory             refused: exit 2, "OUT: Is a directory".
//   one of `inputs`         by any path (hard link, symlink): refused, exit 2.
//
// Errors are one line, "OUT: reason" ("standard output: reason" for "-"), exit 1 for
// what the system refused (strerror's wording). While an OutputFile lives, SIGPIPE and
// SIGXFSZ are ignored, so a closed pipe or `ulimit -f` become write errors like a full
// disk; where a named temporary file exists, the signals that end the process remove it
// first, except signals the caller ignores, which stay ignored. At most one OutputFile
// may exist at a time.
#ifndef RMDEMUX_OUTPUT_FILE_H
#define RMDEMUX_OUTPUT_FILE_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace rmdemux {

class OutputFile {
public:
    OutputFile(const std::string& path, const std::vector<std::string>& inputs);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(std::span<const uint8_t> bytes);
    // Writes what is buffered and puts the result in place. Once only.
    void Commit();

    // A regular file (written to its temporary) can have bytes written so far replaced:
    // Rewrite overwrites them at `offset` (within what was written).
    bool seekable() const;
    void Rewrite(uint64_t offset, std::span<const uint8_t> bytes);

    // The data go to standard output: status lines belong on stderr then.
    bool to_stdout() const;
    // OUT as the user gave it, for messages ("standard output" for "-").
    const std::string& name() const;
    // Bytes accepted by Write so far.
    uint64_t written() const;
    // OUT was a regular file that Commit replaces (or replaced).
    bool replaced() const;

private:
    class Target;  // where the bytes go; defined in output_file.cpp
    std::unique_ptr<Target> target_;
};

}  // namespace rmdemux

#endif
