// The sheet command: inputs, where each sheet goes, one file after another.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include "tools/rmdemux/commands.h"
#include "tools/rmdemux/output_file.h"
#include "tools/rmdemux/sheet_command.h"
#include "tools/rmdemux/sheet_drawing.h"
#include "tools/rmdemux/sheet_tiles.h"
#include "tools/rmdemux/text.h"
#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

namespace {

namespace fs = std::filesystem;

// Compares in lower case, so "CLIP.RMVB" counts too. The lambda takes unsigned char because
// tolower is undefined for negative values other than EOF.
bool HasRealMediaExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".rm" || extension == ".rmvb" || extension == ".rv" || extension == ".ra";
}

// The files to draw: each FILE as given, and the RealMedia files directly inside each
// directory, sorted by name.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& inputs, bool& had_directory) {
    std::vector<std::string> files;
    for (const std::string& input : inputs) {
        std::error_code error;
        // A path that does not exist or cannot be examined is no directory either; it is kept as a
        // file, and its failure shows when it is opened.
        if (!fs::is_directory(input, error)) {
            files.push_back(input);
            continue;
        }
        // Set even when the directory turns out to hold one file or none, since Run refuses -o for
        // any directory.
        had_directory = true;
        std::vector<std::string> inside;
        for (const fs::directory_entry& entry : fs::directory_iterator(input, error)) {
            if (entry.is_regular_file(error) && HasRealMediaExtension(entry.path())) {
                inside.push_back(entry.path().string());
            }
        }
        if (error) throw ToolError(kExitFailure, input + ": " + error.message());
        // Directory order is unspecified. Sorting each directory's list on its own keeps the order
        // of the command line between inputs.
        std::sort(inside.begin(), inside.end());
        files.insert(files.end(), inside.begin(), inside.end());
    }
    return files;
}

// An explicit output wins, then the output directory, then the input's own directory:
// "a/clip.rmvb" gives "a/clip.png", or "s/clip.png" with --out-dir s.
std::string SheetPath(const std::string& file, const SheetOptions& options) {
    if (!options.output.empty()) return options.output;
    // Only the last extension goes: "part.1.rm" becomes "part.1.png".
    const fs::path name = fs::path(file).stem().string() + ".png";
    if (!options.out_dir.empty()) return (fs::path(options.out_dir) / name).string();
    return (fs::path(file).parent_path() / name).string();
}

// The decoded picture as planar YUV 4:2:0 bytes, rows without padding; other formats are
// not written.
void WriteRawPicture(const AVFrame& picture, const fs::path& path) {
    if (picture.format != AV_PIX_FMT_YUV420P) return;
    std::ofstream out(path, std::ios::binary);
    for (int plane = 0; plane < 3; ++plane) {
        // The two chroma planes have half the size, rounded up so that an odd edge keeps its
        // sample: a width of 177 gives 89.
        const int width = plane == 0 ? picture.width : (picture.width + 1) / 2;
        const int height = plane == 0 ? picture.height : (picture.height + 1) / 2;
        // Written row by row because linesize, the step from one row to the next, may be larger
        // than the width. The cast makes the product wider than int where pointers are 64 bits.
        for (int row = 0; row < height; ++row) {
            out.write(reinterpret_cast<const char*>(picture.data[plane] +
                                                    static_cast<std::ptrdiff_t>(row) * picture.linesize[plane]),
                      width);
        }
    }
    if (!out) throw ToolError(kExitFailure, path.string() + ": cannot be written");
}

// Draws one sheet in a fixed order: the checks that can refuse the file, then the output, the
// tiles, the PNG and its commit, and last the listing. A refusal is thrown as ToolError before an
// output is set up, so the only value returned is kExitOk.
int SheetOne(const std::string& file, const SheetOptions& options, const std::string& plugin) {
    const std::unique_ptr<UnitSource> source = OpenUnitSource(file, plugin);
    const auto& streams = source->streams();
    // Takes the first video stream in the source's order; further ones are not drawn.
    const auto video = std::find_if(streams.begin(), streams.end(), [](const StreamEntry& s) { return s.video; });
    if (video == streams.end()) throw ToolError(kExitFailure, file + ": no video stream, so no sheet is written");
    if (!CanDecode(*video)) {
        throw ToolError(kExitFailure, file + ": no decoder for " + FourCCLabel(video->info->fourcc) +
                                          " video, so no sheet is written");
    }
    const double duration = source->duration();
    const std::vector<int64_t> times = PickKeyframes(*source, *video, duration, options.count);
    if (times.empty()) throw ToolError(kExitFailure, file + ": no keyframe found, so no sheet is written");

    const std::string path = SheetPath(file, options);
    // The input is passed along so that the sheet cannot be written over it.
    OutputFile out(path, {file});
    // The listing goes to stderr when the PNG itself goes to stdout.
    auto say = [&out](const std::string& line) {
        if (out.to_stdout()) {
            std::fprintf(stderr, "%s", line.c_str());
        } else {
            WriteOut(line);
        }
    };
    const SheetHeading heading{
        .title = fs::path(file).filename().string(),
        .details = Format("%s   %ux%u %s   %zu keyframes", ClockText(duration).c_str(), video->info->width,
                          video->info->height, FourCCLabel(video->info->fourcc).c_str(), times.size())};
    // The grid is laid out for all picked times before any is decoded, so a failed keyframe still
    // has its place.
    SheetCanvas canvas(times.size(), heading, options.width, video->info->width, video->info->height);
    std::vector<std::string> lines;
    std::vector<std::string> warnings;
    for (std::size_t i = 0; i < times.size(); ++i) {
        // The listing uses the tile's own time from here on, not the time that was asked for.
        const SheetTile tile = DecodeKeyframeAt(*source, *video, times[i]);
        // Added with or without a picture; the index ties the tile to its place in the grid and to
        // its number in the listing, which is one higher.
        canvas.Add(i, tile);
        std::string line = Format("tile %zu: %s (%s s) ", i + 1, ClockText(Seconds(tile.time)).c_str(),
                                  SecondsText(tile.time).c_str());
        if (tile.picture) {
            line += Format("%dx%d", tile.picture->width, tile.picture->height);
            if (!options.frames_dir.empty()) {
                // Two digits at least, so names sort up to 99: the first is tile-01.yuv, the
                // hundredth tile-100.yuv.
                WriteRawPicture(*tile.picture, fs::path(options.frames_dir) / Format("tile-%02zu.yuv", i + 1));
            }
        } else {
            line += "not decodable: " + tile.problem;
            warnings.push_back(TerminalText(file) + ": the keyframe at " + SecondsText(tile.time) +
                               " s could not be decoded (" + tile.problem + "); its tile is marked\n");
        }
        // Held back until the sheet is committed, so the listing never announces tiles of a sheet
        // that failed.
        lines.push_back(line + "\n");
    }
    // The PNG arrives in pieces, each passed straight to the output.
    canvas.WritePng([&out](std::span<const uint8_t> bytes) { out.Write(bytes); });
    out.Commit();

    say(TerminalText(file) + ": " + std::to_string(times.size()) + " tiles -> " + TerminalText(out.name()) + "\n");
    for (const std::string& line : lines) say(line);
    // stdout is buffered; flushing it puts the listing before the warnings when both streams end
    // in the same place.
    std::fflush(stdout);
    for (const std::string& warning : warnings) std::fprintf(stderr, "%s", warning.c_str());
    // Tiles that could not be decoded are warned about but do not change the status.
    return kExitOk;
}

}  // namespace

// The parser stores references to the members of options_ and fills them while parsing, so this
// object must stay at the same address until parsing is over.
SheetCommand::SheetCommand(CLI::App& app) {
    command_ = app.add_subcommand(
        "sheet", "Draw a contact sheet of each file's video: keyframes spread over its duration, in one PNG grid");
    command_->add_option("FILE", options_.inputs, "RealMedia files, or directories of them")->type_name("")->required();
    auto* output = command_->add_option("-o,--output", options_.output,
                                        "The PNG of a single file (default: the input's name with .png beside it, "
                                        "or in --out-dir); '-' for stdout");
    output->type_name("OUT.png");
    // Giving both -o and --out-dir is refused by the parser, so SheetPath's order of preference
    // does not have to settle that case.
    command_->add_option("--out-dir", options_.out_dir, "Write each file's sheet here, as NAME.png")
        ->type_name("DIR")
        ->excludes(output);
    command_->add_option("--count", options_.count, "Keyframes to show, at most (default 16)")
        ->type_name("N")
        ->check(CLI::Range(1u, 256u));
    command_->add_option("--width", options_.width, "Width of the sheet in pixels (default 1280)")
        ->type_name("W")
        ->check(CLI::Range(kMinSheetWidth, kMaxSheetWidth));
    command_
        ->add_option("--frames", options_.frames_dir,
                     "Also write each tile's picture as decoded, before scaling, to DIR/tile-NN.yuv (planar YUV "
                     "4:2:0)")
        ->type_name("DIR");
    command_->footer(
        "A file without video gets a message and no sheet; a keyframe that cannot be decoded gets a marked tile.\n"
        "Exit status: 0 when every file got its sheet, 1 when any file could not be read or drawn, 2 for a wrong "
        "command line.");
}

bool SheetCommand::parsed() const { return command_ != nullptr && command_->parsed(); }

namespace {

// cairo and fontconfig keep their font caches until told to drop them; dropped at the end
// of the command, so that leak checkers see only the tool's own memory.
struct FontCaches {
    FontCaches() = default;
    // Not copyable, so that one object means one release.
    FontCaches(const FontCaches&) = delete;
    FontCaches& operator=(const FontCaches&) = delete;
    ~FontCaches() {
        // cairo goes first because its font caches hold fontconfig objects, which must be let go
        // before FcFini. No cairo object may be in use at this point.
        cairo_debug_reset_static_data();
        FcFini();
    }
};

}  // namespace

int SheetCommand::Run(const std::string& plugin) const {
    // Declared first so that it is destroyed last, after everything drawn below, and also when an
    // exception leaves the function.
    const FontCaches caches;
    bool had_directory = false;
    const std::vector<std::string> files = ExpandInputs(options_.inputs, had_directory);
    // A directory is refused even if it holds exactly one file, so whether -o is accepted does not
    // depend on what the directory contains.
    if (!options_.output.empty() && (files.size() != 1 || had_directory)) {
        throw ToolError(kExitUsage,
                        "rmdemux sheet: -o takes one file; with several, sheets go beside them or into "
                        "--out-dir");
    }
    // Plain names are always kept and FILE is required, so only directories without matching files
    // lead here.
    if (files.empty()) throw ToolError(kExitFailure, "rmdemux sheet: no RealMedia files in the directories given");
    if (!options_.out_dir.empty()) {
        std::error_code error;
        // Creates missing parents as well and accepts a directory that exists. Done before the
        // first file, so a bad path fails before any decoding.
        fs::create_directories(options_.out_dir, error);
        if (error) throw ToolError(kExitFailure, options_.out_dir + ": " + error.message());
    }
    if (!options_.frames_dir.empty()) {
        std::error_code error;
        fs::create_directories(options_.frames_dir, error);
        if (error) throw ToolError(kExitFailure, options_.frames_dir + ": " + error.message());
    }
    // With a single file a ToolError goes on to the caller; the loop below reports it here and
    // continues with the next file.
    if (files.size() == 1) return SheetOne(files.front(), options_, plugin);
    int status = kExitOk;
    for (const std::string& file : files) {
        try {
            // Keeps the highest status seen: 0, 1, 0 ends as 1, so a later success does not hide a
            // failure.
            status = std::max(status, SheetOne(file, options_, plugin));
        } catch (const ToolError& e) {
            // Puts the listings of earlier files before this message when both streams share a
            // terminal.
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", TerminalText(e.what()).c_str());
            status = std::max(status, e.exit_code());
        }
    }
    return status;
}

}  // namespace rmdemux
