/*
 * Turns command arguments into a flat list of files to work on. ExpandInputs passes a
 * non-directory through untested and has ListDirectory scan a directory, filtering entries by
 * extension; a listing failure becomes an entry of its own instead of an exception.
 * ExpandFileArguments splits that result into paths and failure reasons, which
 * FileArguments::Check later throws for the path being handled.
 */
#include "tools/rmdemux/directory_inputs.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

namespace fs = std::filesystem;

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string LowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The files of `dir` (and below it, when `recursive`), sorted by path. Links to
// directories are not followed, so a link loop cannot make the walk endless.
std::vector<fs::path> ListDirectory(const fs::path& dir, bool recursive, std::string* error) {
    std::vector<fs::path> files;
    std::error_code code;
    const auto take = [&](const fs::directory_entry& entry) {
        std::error_code status_code;
        // A separate error code keeps one unreadable entry from ending the loops below, which stop
        // on `code`.
        if (entry.is_regular_file(status_code) && HasRealMediaExtension(entry.path())) files.push_back(entry.path());
    };
    if (recursive) {
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, code);
        for (; !code && it != fs::recursive_directory_iterator(); it.increment(code)) take(*it);
    } else {
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, code);
        for (; !code && it != fs::directory_iterator(); it.increment(code)) take(*it);
    }
    if (code) {
        *error = code.message();
        // A listing that fails midway keeps the files found so far, so the caller can get both an
        // error and files.
        if (files.empty()) return files;
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A path in one spelling, so that a file named twice ("a.rm", "./a.rm") is taken once.
// Hard links stay apart: they are files of their own to the user.
std::string Spelling(const std::string& path) {
    std::error_code code;
    const fs::path absolute = fs::absolute(path, code);
    // Purely lexical: in /m, "./a.rm" becomes /m/a.rm, while a symbolic link keeps its own name.
    return (code ? fs::path(path) : absolute).lexically_normal().string();
}

}  // namespace

bool HasRealMediaExtension(const fs::path& path) {
    const std::string extension = LowerCase(path.extension().string());
    return extension == ".rm" || extension == ".rmvb" || extension == ".rv" || extension == ".ra";
}

std::vector<InputFile> ExpandInputs(const std::vector<std::string>& arguments, bool recursive, bool once) {
    std::vector<InputFile> inputs;
    std::set<std::string> seen;
    const auto add = [&](InputFile input) {
        // Without `once` the test short-circuits and `seen` stays empty.
        if (!once || seen.insert(Spelling(input.path)).second) inputs.push_back(std::move(input));
    };
    for (const std::string& argument : arguments) {
        std::error_code code;
        if (!fs::is_directory(argument, code)) {
            add({argument, {}, false, {}});
            continue;
        }
        std::string error;
        const std::vector<fs::path> files = ListDirectory(argument, recursive, &error);
        // Bypasses `add`, so a failed directory is reported each time it is named.
        if (!error.empty()) inputs.push_back({argument, {}, true, error});
        for (const fs::path& file : files) {
            // For argument "music", "music/live/a.rm" gives "live" and "music/a.rm" gives an empty
            // path.
            add({file.string(), file.lexically_relative(argument).parent_path(), true, {}});
        }
    }
    return inputs;
}

void FileArguments::Check(const std::string& path) const {
    if (const auto it = unlistable.find(path); it != unlistable.end()) {
        throw ToolError(kExitFailure, path + ": " + it->second);
    }
}

FileArguments ExpandFileArguments(const std::vector<std::string>& arguments, bool recursive) {
    FileArguments files;
    for (InputFile& input : ExpandInputs(arguments, recursive, false)) {
        // Must come before the move below, which empties `input.path`. A directory named twice
        // keeps its first reason.
        if (!input.error.empty()) files.unlistable.emplace(input.path, input.error);
        files.paths.push_back(std::move(input.path));
    }
    return files;
}

}  // namespace rmdemux
