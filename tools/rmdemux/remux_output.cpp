/*
 * Gives a remux an output that appears under its final name only when complete. The constructor
 * refuses a terminal, a directory or one of the inputs, then opens a temporary file beside the
 * target; Write appends to it, and Commit sets its permissions, closes it and renames it into
 * place. Without a successful Commit the destructor deletes the temporary file, so an existing
 * target stays as it was. Standard output has no such protection: what was written there cannot be
 * taken back.
 */
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "tools/rmdemux/remux_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/rmdemux/session.h"

namespace rmdemux {

void RemuxOutput::FileClose::operator()(FILE* file) const {
    // stdout belongs to the process, so the owning pointer must let go of it without closing it.
    if (file != stdout) std::fclose(file);
}

RemuxOutput::RemuxOutput(const std::string& path, const std::vector<std::string>& inputs)
    : path_(path), name_(path == "-" ? "standard output" : path) {
    if (to_stdout()) {
        if (::isatty(STDOUT_FILENO) != 0) throw ToolError(kExitUsage, "standard output: is a terminal");
        file_.reset(stdout);
        return;
    }
    struct stat out {};
    if (::stat(path.c_str(), &out) == 0) {
        if (S_ISDIR(out.st_mode)) throw ToolError(kExitUsage, path + ": " + std::strerror(EISDIR));
        for (const std::string& input : inputs) {
            struct stat in {};
            // Device and inode identify the file itself, so a link or another spelling of the
            // input's path is caught too.
            if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
                throw ToolError(kExitUsage, path + ": is the input file");
            }
        }
    }
    // mkstemp overwrites the X's in place and needs a writable, terminated buffer. Keeping the
    // target's directory lets the later rename replace it in one step.
    std::vector<char> name(path.begin(), path.end());
    const std::string suffix = ".XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw ToolError(kExitFailure, path + ": " + std::strerror(errno));
    temp_path_ = name.data();
    file_.reset(::fdopen(fd, "wb"));
    if (!file_) {
        ::close(fd);
        ::unlink(temp_path_.c_str());
        throw ToolError(kExitFailure, path + ": " + std::strerror(errno));
    }
}

RemuxOutput::~RemuxOutput() {
    if (!committed_ && !temp_path_.empty()) {
        file_.reset();
        ::unlink(temp_path_.c_str());
    }
}

void RemuxOutput::Write(std::span<const uint8_t> bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
        throw ToolError(kExitFailure, name_ + ": " + std::strerror(errno));
    }
    written_ += bytes.size();
}

void RemuxOutput::Commit() {
    if (to_stdout()) {
        if (std::fflush(stdout) != 0) throw ToolError(kExitFailure, name_ + ": " + std::strerror(errno));
        committed_ = true;
        return;
    }
    // The mask can only be read by setting it, hence the two calls. mkstemp creates files private
    // to the owner; with a mask of 022 this gives the usual 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(::fileno(file_.get()), 0666 & ~mask) != 0) throw ToolError(kExitFailure, name_ + ": " + std::strerror(errno));
    // Closing flushes the last buffered bytes, so a full disk can still show here, before the
    // rename. release() keeps the deleter from closing the stream a second time.
    if (std::fclose(file_.release()) != 0) throw ToolError(kExitFailure, name_ + ": " + std::strerror(errno));
    if (::rename(temp_path_.c_str(), path_.c_str()) != 0) throw ToolError(kExitFailure, name_ + ": " + std::strerror(errno));
    committed_ = true;
}

}  // namespace rmdemux
