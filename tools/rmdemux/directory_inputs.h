// The files a command over many files works on: the FILE arguments as given, and for a
// directory argument the RealMedia files in it (.rm, .rmvb, .rv, .ra, by name), with -r those
// of the directories below it too, in name order.
#ifndef RMDEMUX_DIRECTORY_INPUTS_H
#define RMDEMUX_DIRECTORY_INPUTS_H

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace rmdemux {

struct InputFile {
    std::string path;
    // For a file found in a directory argument: the directory of the file relative to
    // that argument ("" for the argument itself); for a FILE argument: empty, as well.
    std::filesystem::path relative_dir;
    bool from_directory = false;
    // Set when the entry stands for a directory that could not be listed: the reason.
    std::string error;
};

// Each argument in order; a directory gives its files, or one entry with `error` when it
// cannot be listed. Arguments that are not directories are taken as they are (a missing
// file fails where it is opened). With `once`, a file named twice is taken once.
std::vector<InputFile> ExpandInputs(const std::vector<std::string>& arguments, bool recursive, bool once = true);

// The files of commands that list what they find (info, check): every argument's files
// in order, as ExpandInputs gives them (a file named twice is listed twice).
struct FileArguments {
    std::vector<std::string> paths;
    std::map<std::string, std::string> unlistable;  // a directory that could not be listed: why

    // Throws the ToolError of `path` when it is a directory that could not be listed.
    void Check(const std::string& path) const;
};
FileArguments ExpandFileArguments(const std::vector<std::string>& arguments, bool recursive);

// The name is one of the RealMedia extensions, in any case.
bool HasRealMediaExtension(const std::filesystem::path& path);

}  // namespace rmdemux

#endif
