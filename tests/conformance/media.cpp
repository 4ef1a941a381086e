/*
 * Builds a fixed table of test media cases, makes or finds the RealMedia file for a case, and
 * reads back what ffprobe says about a file. Cases with video or plain audio become an ffmpeg
 * command whose output is cached in the media directory beside a text of that command. AAC cases
 * are encoded by ffmpeg, split into access units, regrouped into packets and written with the
 * fixture writer, keeping a record to compare against. External programs are started through one
 * spawn helper. Failures come back as an empty path or false, mostly with a message in the
 * caller's error string.
 */
#include "tests/conformance/media.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "tests/support/rm_writer.h"

// POSIX leaves this declaration to the program. It is handed to the spawn call so that children
// run with the same environment as the tests.
extern "C" char** environ;

namespace conformance {

namespace fs = std::filesystem;

// ---- The matrix --------------------------------------------------------------------------

namespace {

// The path is joined to the repository root when the case is prepared, so it must be relative to
// that root.
MediaCase Sample(std::string name, std::string path) {
    MediaCase media;
    media.name = std::move(name);
    media.source = Source::kSample;
    media.sample_path = std::move(path);
    return media;
}

MediaCase Made(std::string name, std::optional<VideoParams> video, std::optional<AudioParams> audio, double seconds,
               bool full_only = false, Source source = Source::kFfmpeg) {
    MediaCase media;
    media.name = std::move(name);
    media.source = source;
    media.video = std::move(video);
    media.audio = std::move(audio);
    media.seconds = seconds;
    media.full_only = full_only;
    return media;
}

// The video and audio members stay unset here; PrepareAac reads its settings from the aac member
// alone.
MediaCase Aac(std::string name, AacParams aac, double seconds, bool full_only = false) {
    MediaCase media;
    media.name = std::move(name);
    media.source = Source::kAac;
    media.aac = std::move(aac);
    media.seconds = seconds;
    media.full_only = full_only;
    return media;
}

// Takes gop before quantizer, while VideoParams holds quantizer before gop, so the initialiser
// swaps them. Rv("rv20", 1280, 720, "25", "", 25, 4) gives gop 25 and quantizer 4. The quantizer
// has an effect only when the bitrate is empty, and qmin only when it is not.
VideoParams Rv(std::string codec, int width, int height, std::string rate, std::string bitrate, int gop,
               int quantizer = 0, int qmin = 0, int bframes = 0) {
    return VideoParams{std::move(codec), width, height, std::move(rate), std::move(bitrate),
                       quantizer,        gop,   qmin,   bframes};
}

AudioParams Ac3(int sample_rate, int channels, std::string bitrate) {
    return AudioParams{sample_rate, channels, std::move(bitrate)};
}

// Case names must be unique, because each generated file is stored under its case name. Two cases
// sharing a name would overwrite each other's file and, with different commands, force it to be
// made again on each run.
std::vector<MediaCase> BuildMatrix() {
    std::vector<MediaCase> cases;
    // Real files made by other tools, and the bundled one.
    cases.push_back(Sample("sample_rv20_ac3_176x144", "samples/rv20-ac3-176x144.rm"));
    // The samples made by other tools live beside the repository; a checkout without
    // them runs the rest of the matrix.
    for (const auto& [name, path] : {std::pair{"shared_ac3_only", "../shared/samples/ac3-only.rm"},
                                     std::pair{"shared_rv10_ac3_352x288", "../shared/samples/rv10-ac3-352x288.rm"},
                                     std::pair{"shared_rv10_ac3_560x320", "../shared/samples/rv10-ac3-560x320.rmvb"}}) {
        if (std::filesystem::exists(std::filesystem::path(RMVB_REPO_ROOT) / path)) cases.push_back(Sample(name, path));
    }

    // Default matrix: both codecs from 128x96 to 1280x720, low rates to the largest frames
    // the muxer takes (-q:v; frames of 16,384 bytes and more), short and long keyframe
    // intervals, AC-3 mono and stereo at 32, 44.1 and 48 kHz, video-only, audio-only, pipe.
    // B-frames: the rv10 and rv20 encoders of Debian's ffmpeg 5.1 refuse -bf, and these
    // cases skip; they run once an encoder takes it.
    cases.push_back(
        Made("rv10_128x96_32k_g60_ac3mono32k", Rv("rv10", 128, 96, "15", "32k", 60), Ac3(32000, 1, "64k"), 8));
    cases.push_back(
        Made("rv10_352x288_400k_g5_ac3stereo44k", Rv("rv10", 352, 288, "25", "400k", 5), Ac3(44100, 2, "128k"), 4));
    cases.push_back(Made("rv20_320x240_300k_g12_ntsc_ac3stereo48k", Rv("rv20", 320, 240, "30000/1001", "300k", 12),
                         Ac3(48000, 2, "192k"), 5));
    cases.push_back(
        Made("rv20_640x480_1500k_g100_ac3mono44k", Rv("rv20", 640, 480, "25", "1500k", 100), Ac3(44100, 1, "96k"), 6));
    cases.push_back(Made("rv20_1280x720_q4_g25_videoonly", Rv("rv20", 1280, 720, "25", "", 25, 4), std::nullopt, 3));
    cases.push_back(
        Made("rv10_1280x720_q6_g30_ac3mono48k", Rv("rv10", 1280, 720, "25", "", 30, 6), Ac3(48000, 1, "64k"), 2));
    cases.push_back(Made("ac3stereo32k_audioonly", std::nullopt, Ac3(32000, 2, "96k"), 4));
    cases.push_back(Made("ac3mono48k_audioonly", std::nullopt, Ac3(48000, 1, "64k"), 3));
    cases.push_back(Made("pipe_rv20_176x144_200k_ac3stereo44k", Rv("rv20", 176, 144, "15", "200k", 15),
                         Ac3(44100, 2, "128k"), 4, false, Source::kFfmpegPipe));
    // The loop variable is a std::string rather than a literal pointer so that codec + "_..."
    // concatenates.
    for (const std::string codec : {"rv10", "rv20"}) {
        cases.push_back(Made(codec + "_352x288_500k_g12_bf2_ac3stereo44k",
                             Rv(codec, 352, 288, "25", "500k", 12, 0, 0, 2), Ac3(44100, 2, "128k"), 3));
    }
    cases.push_back(
        Aac("aac_kind2_encoder_44k_stereo", AacParams{44100, 2, "128k", AacConfig::kEncoder, true, {3, 4, 2, 5}}, 4));
    cases.push_back(Aac("aac_kind2_adts_48k_mono", AacParams{48000, 1, "64k", AacConfig::kFromAdts, true, {4}}, 3));
    cases.push_back(Aac("aac_noconfig_v4_44k_stereo", AacParams{44100, 2, "128k", AacConfig::kNone, false, {2, 3}}, 3));

    // Every-frame keyframes, a 20 s file with 10 s between keyframes and a rate-controlled
    // 1280x720 file run by default for one codec each; the rest is the larger matrix
    // (RMVB_CONFORMANCE_FULL=1).
    const bool full = true;
    // The flag is chosen per codec so that each expensive shape has one default run: rv20 takes
    // the g1 and the 1280x720 3000k cases, rv10 takes the g250 case, and the other codec's twin
    // waits for the full matrix.
    for (const std::string codec : {"rv10", "rv20"}) {
        const bool rv10 = codec == "rv10";
        cases.push_back(Made(codec + "_176x144_64k_g1_ac3stereo32k", Rv(codec, 176, 144, "10", "64k", 1),
                             Ac3(32000, 2, "96k"), 5, /*full_only=*/rv10));
        cases.push_back(Made(codec + "_352x288_1000k_g250_ac3stereo48k", Rv(codec, 352, 288, "25", "1000k", 250),
                             Ac3(48000, 2, "192k"), 20, /*full_only=*/!rv10));
        cases.push_back(Made(codec + "_640x480_4000k_g30_ac3stereo44k", Rv(codec, 640, 480, "30", "4000k", 30),
                             Ac3(44100, 2, "192k"), 8, full));
        cases.push_back(
            Made(codec + "_720x576_q3_g12_videoonly", Rv(codec, 720, 576, "25", "", 12, 3), std::nullopt, 4, full));
        // The quantizer floor differs by codec, 8 for rv10 and 4 for rv20. It is passed as -qmin
        // because this case has a bitrate.
        cases.push_back(Made(codec + "_1280x720_3000k_g60_ac3stereo48k",
                             Rv(codec, 1280, 720, "25", "3000k", 60, 0, rv10 ? 8 : 4), Ac3(48000, 2, "256k"), 8,
                             /*full_only=*/rv10));
        cases.push_back(
            Made(codec + "_128x96_16k_g300_videoonly", Rv(codec, 128, 96, "12", "16k", 300), std::nullopt, 30, full));
        cases.push_back(Made("pipe_" + codec + "_352x288_500k_g25_ac3mono32k", Rv(codec, 352, 288, "25", "500k", 25),
                             Ac3(32000, 1, "64k"), 6, full, Source::kFfmpegPipe));
    }
    cases.push_back(Made("rv20_1280x720_q5_g5_ac3stereo44k", Rv("rv20", 1280, 720, "30", "", 5, 5),
                         Ac3(44100, 2, "192k"), 4, full));
    cases.push_back(Made("ac3mono32k_audioonly_long", std::nullopt, Ac3(32000, 1, "32k"), 30, full));
    cases.push_back(Made("ac3stereo44k_audioonly", std::nullopt, Ac3(44100, 2, "192k"), 6, full));
    cases.push_back(
        Made("pipe_ac3stereo48k_audioonly", std::nullopt, Ac3(48000, 2, "128k"), 5, full, Source::kFfmpegPipe));
    cases.push_back(Made("pipe_rv10_640x480_q8_videoonly", Rv("rv10", 640, 480, "25", "", 25, 8), std::nullopt, 4, full,
                         Source::kFfmpegPipe));
    cases.push_back(Aac("aac_kind2_encoder_48k_stereo_v4",
                        AacParams{48000, 2, "192k", AacConfig::kEncoder, false, {1, 6}}, 6, full));
    cases.push_back(Aac("aac_noconfig_v5_32k_mono", AacParams{32000, 1, "48k", AacConfig::kNone, true, {5}}, 5, full));
    cases.push_back(
        Aac("aac_kind2_adts_22k_stereo", AacParams{22050, 2, "64k", AacConfig::kFromAdts, true, {8}}, 5, full));
    return cases;
}

// Adds no quoting, so the result suits comparison and not a shell. The separator is skipped while
// the result is still empty, which means leading empty parts leave no trace.
std::string Join(const std::vector<std::string>& parts, char separator) {
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty()) joined += separator;
        joined += part;
    }
    return joined;
}

// A file that cannot be opened reads as an empty string. For a cache key that simply means no
// match, and the media is made again.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text goes to a temporary name in the same directory and is then renamed, so a reader sees
// the old file or the new one and not a half-written one. The process id keeps parallel test
// processes from writing to the same temporary file.
bool WriteAtomically(const fs::path& path, const std::string& text) {
    // The inner block closes the stream before the rename, which flushes buffered text into the
    // file first.
    const fs::path temp = path.string() + ".tmp." + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    return !ec;
}

// Asks ffmpeg once per process and keeps the first line of its answer. If ffmpeg cannot be run the
// text is empty, and substr with npos returns it unchanged.
const std::string& FfmpegVersion() {
    static const std::string version = [] {
        std::string text;
        RunProgram({"ffmpeg", "-hide_banner", "-version"}, {}, &text);
        return text.substr(0, text.find('\n'));
    }();
    return version;
}

// Makes `target` with `argv` unless a file made by the same command is already there.
// The command is kept beside the file; a different command (or ffmpeg) makes it again.
bool MakeCached(const fs::path& target, std::vector<std::string> argv, bool to_stdout, std::string* error) {
    const fs::path key_path = target.string() + ".cmd";
    // The key is built before the output argument is appended, with OUT in its place: the real
    // temporary path holds the process id and would make the key differ on each run. The redirect
    // mark keeps piped and direct output of otherwise equal commands apart.
    const std::string key = FfmpegVersion() + "\n" + Join(argv, ' ') + (to_stdout ? " > OUT" : " OUT") + "\n";
    std::error_code ec;
    // All three conditions are needed: a key without its file, or a file without its key, counts
    // as not cached.
    if (fs::exists(target, ec) && fs::exists(key_path, ec) && ReadText(key_path) == key) return true;

    // ffmpeg writes to a partial name, so an interrupted or failed encode does not take the place
    // of a finished file.
    const fs::path temp = target.string() + ".part." + std::to_string(getpid());
    const fs::path log = target.string() + ".log";
    int status = 0;
    if (to_stdout) {
        // Writing to pipe:1 makes ffmpeg treat its output as a pipe. RunProgram connects that
        // descriptor to the temporary file.
        argv.emplace_back("pipe:1");
        status = RunProgram(argv, temp.string(), nullptr, log.string());
    } else {
        argv.push_back(temp.string());
        status = RunProgram(argv, {}, nullptr, log.string());
    }
    if (status != 0) {
        fs::remove(temp, ec);
        if (error) *error = "ffmpeg failed (" + std::to_string(status) + "): " + ReadText(log);
        return false;
    }
    // The media is moved into place before its key is written. In the other order a stop between
    // the two steps could leave the new key beside an old file, which the check at the top would
    // accept.
    fs::rename(temp, target, ec);
    if (ec || !WriteAtomically(key_path, key)) {
        if (error) *error = "cannot store " + target.string();
        return false;
    }
    return true;
}

// aevalsrc takes one expression per channel, split by "|". Any count other than 1 yields two
// expressions, so the helper covers mono and stereo.
std::string AudioExpression(int channels) {
    // A tone with a slow vibrato and a higher partial; the second channel differs.
    const std::string left = "0.35*sin(2*PI*(440+30*sin(2*PI*0.7*t))*t)+0.1*sin(2*PI*2500*t)";
    const std::string right = "0.3*sin(2*PI*660*t)+0.08*sin(2*PI*(4000+500*sin(2*PI*1.3*t))*t)";
    return channels == 1 ? left : left + "|" + right;
}

std::vector<std::string> FfmpegBase() { return {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"}; }

void AddAudioInput(std::vector<std::string>& argv, int sample_rate, int channels) {
    argv.insert(argv.end(), {"-f", "lavfi", "-i",
                             "aevalsrc=exprs=" + AudioExpression(channels) + ":s=" + std::to_string(sample_rate)});
}

// Drops metadata and asks for bit-exact output, which keeps things like encoder version strings
// out of the file. These must follow the inputs on the command line to apply to the output.
void AddBitexact(std::vector<std::string>& argv) {
    argv.insert(argv.end(), {"-map_metadata", "-1", "-fflags", "+bitexact", "-flags", "+bitexact"});
}

// Stream formatting gives "4" for 4.0, where std::to_string would give "4.000000". The text is
// also part of the cache key, so changing the format would make existing files again.
std::string SecondsText(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

}  // namespace

void PrintTo(const MediaCase& media, std::ostream* out) { *out << media.name; }

const std::vector<MediaCase>& MatrixCases() {
    // Built on the first call and kept for the life of the process, so the returned reference and
    // its elements stay valid.
    static const std::vector<MediaCase> cases = BuildMatrix();
    return cases;
}

bool FullMatrixEnabled() {
    const char* value = std::getenv("RMVB_CONFORMANCE_FULL");
    // Just the exact value "1" turns it on; "true" or "01" do not.
    return value != nullptr && std::string(value) == "1";
}

bool HaveFfmpegTools() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    // Tries each PATH directory for an executable entry. Empty entries, which a shell takes as the
    // current directory, are skipped.
    auto found = [&](const std::string& program) {
        std::istringstream dirs(path);
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        }
        return false;
    };
    return found("ffmpeg") && found("ffprobe");
}

// stdout_path wins over captured when both are given, and with neither the child inherits the
// caller's stdout. Captured text is appended, so the string keeps what it already held.
int RunProgram(const std::vector<std::string>& argv, const std::string& stdout_path, std::string* captured,
               const std::string& stderr_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_fds[2] = {-1, -1};
    if (!stdout_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    } else if (captured != nullptr) {
        if (pipe(pipe_fds) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        // In the child the write end becomes stdout and both original descriptors are closed, so
        // the child holds just the copy on descriptor 1.
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    }
    // Without a path the child's error output is discarded rather than mixed into the test output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.empty() ? "/dev/null" : stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // An empty stdin keeps a child from waiting on, or swallowing, the terminal input of the test
    // run.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers refer to the strings in argv and are not copies, so argv must outlive the spawn
    // call. The const_cast is there because posix_spawnp takes char* const[]. The list must end in
    // a null pointer, and args[0] means argv must not be empty.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must let go of its write end before reading. While it stays open, the read loop
    // below would never see end of file.
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    if (spawned != 0) {
        if (pipe_fds[0] >= 0) close(pipe_fds[0]);
        return -1;
    }
    if (pipe_fds[0] >= 0) {
        char buffer[4096];
        ssize_t got = 0;
        // The pipe is drained before waiting for the child. Waiting first could hang, since a
        // child with more output than the pipe holds blocks in write and never exits.
        while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
            captured->append(buffer, static_cast<size_t>(got));
        }
        close(pipe_fds[0]);
    }
    int status = 0;
    // A child ended by a signal has no exit status and is reported as -1, the same as one that
    // could not be started.
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MediaDirectory() {
    // The directory is created on the first call. A creation error is not reported here; it shows
    // up when a file is stored in it.
    static const std::string dir = [] {
        const fs::path path = RMVB_CONFORMANCE_MEDIA_DIR;
        std::error_code ec;
        fs::create_directories(path, ec);
        return path.string();
    }();
    return dir;
}

// An unreadable file gives an empty vector, the same as an empty file. ParseAdts returns false for
// both.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Argument order matters to ffmpeg: the generated inputs come first, then the options for the
// output, and MakeCached adds the target last. AAC cases go to PrepareAac instead, since this path
// turns just the video and audio members into inputs.
std::string PrepareMedia(const MediaCase& media, std::string* error, bool* refused) {
    if (media.source == Source::kSample) {
        const fs::path path = fs::path(RMVB_REPO_ROOT) / media.sample_path;
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            if (error) *error = "missing sample " + path.string();
            return {};
        }
        return path.string();
    }
    std::vector<std::string> argv = FfmpegBase();
    if (media.video) {
        const VideoParams& v = *media.video;
        argv.insert(argv.end(),
                    {"-f", "lavfi", "-i",
                     "testsrc2=size=" + std::to_string(v.width) + "x" + std::to_string(v.height) + ":rate=" + v.rate});
    }
    if (media.audio) AddAudioInput(argv, media.audio->sample_rate, media.audio->channels);
    // Both generated sources run without end, so this limit is what stops ffmpeg. Placed after the
    // inputs it applies to the output, cutting picture and sound at the same point.
    argv.insert(argv.end(), {"-t", SecondsText(media.seconds)});
    if (media.video) {
        const VideoParams& v = *media.video;
        argv.insert(argv.end(), {"-c:v", v.codec, "-g", std::to_string(v.gop)});
        // Rate control and fixed quantizer exclude each other: "400k" gives -b:v 400k, while an
        // empty bitrate with quantizer 4 gives -q:v 4.
        if (!v.bitrate.empty()) {
            argv.insert(argv.end(), {"-b:v", v.bitrate});
            if (v.qmin > 0) argv.insert(argv.end(), {"-qmin", std::to_string(v.qmin)});
        } else {
            argv.insert(argv.end(), {"-q:v", std::to_string(v.quantizer)});
        }
        if (v.bframes > 0) argv.insert(argv.end(), {"-bf", std::to_string(v.bframes)});
    }
    if (media.audio) argv.insert(argv.end(), {"-c:a", "ac3", "-b:a", media.audio->bitrate});
    AddBitexact(argv);
    // The format has to be named, because the temporary name ends in .part and a process id, and a
    // pipe has no name, so ffmpeg could not infer it from an extension.
    argv.insert(argv.end(), {"-f", "rm"});
    const fs::path target = fs::path(MediaDirectory()) / (media.name + ".rm");
    if (!MakeCached(target, argv, media.source == Source::kFfmpegPipe, error)) {
        // The refusal is recognised by ffmpeg's own wording, which MakeCached copies from the log
        // into the error text, so both pointers are needed. The flag is written just when making
        // the file fails; callers should set it to false beforehand.
        if (refused != nullptr && error != nullptr) {
            *refused = error->find("B-frames not supported") != std::string::npos;
        }
        return {};
    }
    return target.string();
}

// ---- AAC -----------------------------------------------------------------------------------

bool ParseAdts(const std::vector<uint8_t>& bytes, AdtsStream& out, std::string* error) {
    out = AdtsStream{};
    size_t pos = 0;
    while (pos < bytes.size()) {
        // The length test comes first so that the seven header bytes read below are within the
        // buffer. The sync word is 12 bits: all of the first byte and the high half of the second.
        if (bytes.size() - pos < 7 || bytes[pos] != 0xFF || (bytes[pos + 1] & 0xF0) != 0xF0) {
            if (error) *error = "no ADTS header at " + std::to_string(pos);
            return false;
        }
        const uint8_t* h = bytes.data() + pos;
        const bool protection_absent = (h[1] & 0x01) != 0;
        const int object_type = ((h[2] >> 6) & 0x03) + 1;
        const int sample_rate_index = (h[2] >> 2) & 0x0F;
        const int channel_config = ((h[2] & 0x01) << 2) | ((h[3] >> 6) & 0x03);
        // A 13-bit length spread over three bytes, counting the header itself. With h[3]=0x80,
        // h[4]=0x2E and h[5]=0x7F it is 0 + 46*8 + 3 = 371 bytes.
        const size_t frame_length = (static_cast<size_t>(h[3] & 0x03) << 11) | (static_cast<size_t>(h[4]) << 3) |
                                    static_cast<size_t>(h[5] >> 5);
        const int raw_blocks = h[6] & 0x03;
        // A cleared protection_absent bit means a 2-byte CRC follows the 7 fixed bytes.
        const size_t header = protection_absent ? 7 : 9;
        // A nonzero block count means several raw blocks in one frame, which could not be stored
        // as a single unit. The length bounds keep each unit non-empty and inside the buffer, and
        // guarantee that pos moves forward.
        if (raw_blocks != 0 || frame_length <= header || frame_length > bytes.size() - pos) {
            if (error) *error = "unsupported ADTS frame at " + std::to_string(pos);
            return false;
        }
        // The stream parameters come from the first frame; later frames are not compared with it.
        if (out.units.empty()) {
            out.object_type = object_type;
            out.sample_rate_index = sample_rate_index;
            out.channel_config = channel_config;
        }
        out.units.emplace_back(h + header, h + frame_length);
        pos += frame_length;
    }
    return !out.units.empty();
}

namespace {

// The AudioSpecificConfig the encoder puts in an MP4 file's sample description.
bool EncoderConfig(const std::string& mp4_path, std::vector<uint8_t>& config, std::string* error) {
    std::string text;
    if (RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=extradata",
                    "-show_data", "-of", "default=nw=1", mp4_path},
                   {}, &text) != 0) {
        if (error) *error = "ffprobe failed on " + mp4_path;
        return false;
    }
    // Hex dump lines "00000000: 1210 56e5 00  ..V.." after "extradata=".
    config.clear();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        // A dump line has an 8-digit offset and ": ", so its colon sits at column 8 and the hex
        // starts at column 10. Other lines, such as the one naming extradata, are passed over.
        if (line.size() < 10 || colon != 8) continue;
        // Sixteen bytes print as eight groups of four digits and a space, 40 columns in all.
        // Cutting there keeps the text column at the right from being parsed as hex.
        const std::string hex = line.substr(10, 40);
        // Steps over single spaces and otherwise takes two digits at a time: "1210 56e5 00" gives
        // 12 10 56 e5 00. The bound leaves room for a full pair.
        for (size_t i = 0; i + 1 < hex.size();) {
            if (hex[i] == ' ') {
                ++i;
                continue;
            }
            config.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    if (config.empty()) {
        if (error) *error = "no AudioSpecificConfig in " + mp4_path;
        return false;
    }
    return true;
}

// The position in this list is the sampling index of the ADTS header, so the order must not
// change: index 4 is 44100 and index 12 is 7350.
constexpr int kAacSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};

}  // namespace

// Encodes to ADTS, picks the configuration, packs the units and writes the file, filling out along
// the way. On failure out may be partly filled; rm_path is set last, once the file is in place.
bool PrepareAac(const MediaCase& media, AacMaterial& out, std::string* error) {
    const AacParams& p = media.aac;
    const fs::path dir = MediaDirectory();
    out = AacMaterial{};

    // Both containers are made with the same input and encoder options, so the configuration read
    // from the MP4 file fits the units taken from the ADTS file.
    auto encode = [&](const std::string& format, const fs::path& target) {
        std::vector<std::string> argv = FfmpegBase();
        AddAudioInput(argv, p.sample_rate, p.channels);
        argv.insert(argv.end(), {"-t", SecondsText(media.seconds), "-c:a", "aac", "-b:a", p.bitrate});
        AddBitexact(argv);
        argv.insert(argv.end(), {"-f", format});
        return MakeCached(target, argv, false, error);
    };
    const fs::path adts_path = dir / (media.name + ".aac");
    if (!encode("adts", adts_path)) return false;
    out.adts_path = adts_path.string();
    if (!ParseAdts(ReadFileBytes(out.adts_path), out.adts, error)) return false;
    // The index has four bits and can reach 15, while the table has 13 entries, so the range is
    // checked before the lookup.
    if (out.adts.sample_rate_index >= static_cast<int>(std::size(kAacSampleRates)) ||
        kAacSampleRates[out.adts.sample_rate_index] != p.sample_rate) {
        if (error) *error = "ADTS sample rate differs from the request";
        return false;
    }

    rmtest::Bytes codec_data;
    switch (p.config) {
        case AacConfig::kEncoder: {
            const fs::path mp4_path = dir / (media.name + ".m4a");
            if (!encode("mp4", mp4_path)) return false;
            if (!EncoderConfig(mp4_path.string(), out.config, error)) return false;
            codec_data = rmtest::AacCodecData(out.config);
            break;
        }
        // With object type 2, index 4 and 2 channels the bytes are (2<<3)|(4>>1) = 0x12 and
        // (0<<7)|(2<<3) = 0x10. The index straddles the two bytes, its lowest bit landing at the
        // top of the second.
        case AacConfig::kFromAdts:
            // AudioSpecificConfig: 5 bits object type, 4 bits sampling index, 4 bits channels.
            out.config = {
                static_cast<uint8_t>((out.adts.object_type << 3) | (out.adts.sample_rate_index >> 1)),
                static_cast<uint8_t>(((out.adts.sample_rate_index & 1) << 7) | (out.adts.channel_config << 3))};
            codec_data = rmtest::AacCodecData(out.config);
            break;
        // Both out.config and codec_data stay empty.
        case AacConfig::kNone: break;
    }

    // Packets of several access units, each timed (in ms, rounded down) by its first unit.
    std::vector<rmtest::Packet> packets;
    size_t unit = 0;
    size_t max_packet = 0;
    size_t total = 0;
    for (size_t k = 0; unit < out.adts.units.size(); ++k) {
        // The pattern repeats over the packets and the last one takes what is left: {3, 4, 2, 5}
        // over 10 units gives 3, 4, 2, 1. The pattern must not be empty, because of the modulo,
        // and its entries should be positive so that the loop advances.
        const size_t count = std::min(static_cast<size_t>(p.units_per_packet[k % p.units_per_packet.size()]),
                                      out.adts.units.size() - unit);
        // Each unit holds 1024 samples. At 44100 Hz a packet starting at unit 3 gets 69 ms and one
        // starting at unit 7 gets 162 ms. Computing from the unit index keeps rounding errors from
        // adding up, and 64-bit arithmetic keeps the product from overflowing.
        const auto time_ms =
            static_cast<uint32_t>(static_cast<uint64_t>(unit) * 1024u * 1000u / static_cast<uint64_t>(p.sample_rate));
        std::vector<rmtest::Bytes> units(out.adts.units.begin() + static_cast<ptrdiff_t>(unit),
                                         out.adts.units.begin() + static_cast<ptrdiff_t>(unit + count));
        rmtest::Packet packet{
            .stream = 0, .time_ms = time_ms, .flags = rmtest::kKeyframe, .payload = rmtest::AacPayload(units)};
        // The same 12 bytes are added here and in the total, so the largest size, the average size
        // and the bit rate in the headers count packets alike.
        max_packet = std::max(max_packet, packet.payload.size() + 12);
        total += packet.payload.size() + 12;
        packets.push_back(std::move(packet));
        // Remembers which units went into this packet and at what time, so that a test can match
        // demuxed packets to the ADTS units.
        out.packets.push_back({time_ms, unit, count});
        unit += count;
    }
    const auto duration_ms = static_cast<uint32_t>(static_cast<uint64_t>(out.adts.units.size()) * 1024u * 1000u /
                                                   static_cast<uint64_t>(p.sample_rate));
    // Bytes times 8 bits times 1000 ms per second: 16000 bytes over 1000 ms is 128000 bit/s. A
    // duration that rounds down to 0 gives a rate of 0 instead of a division by zero.
    const auto bit_rate = static_cast<uint32_t>(duration_ms > 0 ? total * 8000 / duration_ms : 0);
    // The frame size is a 16-bit value here, so it is capped at 65535; a bare cast would wrap
    // 65536 to 0. The stream and file headers below carry the full size in 32 bits.
    const rmtest::RealAudio audio{.fourcc = "raac",
                                  .sample_rate = static_cast<uint16_t>(p.sample_rate),
                                  .sample_size = 16,
                                  .channels = static_cast<uint16_t>(p.channels),
                                  .frame_size = static_cast<uint16_t>(std::min<size_t>(max_packet, 0xFFFF)),
                                  .interleaver = "genr",
                                  .codec_data = codec_data};
    rmtest::RmWriter writer;
    writer.Rmf({.header_count = 4})
        .Prop({.max_bit_rate = bit_rate,
               .avg_bit_rate = bit_rate,
               .max_packet_size = static_cast<uint32_t>(max_packet),
               .avg_packet_size = static_cast<uint32_t>(packets.empty() ? 0 : total / packets.size()),
               .num_packets = static_cast<uint32_t>(packets.size()),
               .duration = duration_ms,
               .num_streams = 1})
        .Mdpr({.stream = 0,
               .max_bit_rate = bit_rate,
               .avg_bit_rate = bit_rate,
               .max_packet_size = static_cast<uint32_t>(max_packet),
               .avg_packet_size = static_cast<uint32_t>(packets.empty() ? 0 : total / packets.size()),
               .duration = duration_ms,
               .name = "Audio Stream",
               .mime = "audio/x-pn-realaudio",
               .type_specific = p.header_v5 ? rmtest::RealAudioV5(audio) : rmtest::RealAudioV4(audio)});
    // The position must be read after the headers and before the data is written. It is known too
    // late for the properties header, so SetPropOffsets supplies it afterwards.
    const uint32_t data_offset = writer.Pos();
    writer.Data(packets);
    writer.SetPropOffsets(0, data_offset);

    const fs::path rm_path = dir / (media.name + ".rm");
    const fs::path temp = rm_path.string() + ".part." + std::to_string(getpid());
    // The writer reports failure by exception, while callers here expect false and a message.
    try {
        writer.WriteFile(temp);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    std::error_code ec;
    // This file is built again on each call and has no key beside it; just the ffmpeg outputs it
    // is made from are cached.
    fs::rename(temp, rm_path, ec);
    if (ec) {
        if (error) *error = "cannot store " + rm_path.string();
        return false;
    }
    out.rm_path = rm_path.string();
    return true;
}

// ---- ffprobe ---------------------------------------------------------------------------------

std::string ProbedStream::Get(const std::string& key) const {
    const auto found = fields.find(key);
    return found == fields.end() ? std::string() : found->second;
}

// Each compact line is a section name and key=value parts split by "|":
// "stream|index=0|codec_name=rv20" adds a stream with two fields. When ffprobe fails, out is left
// as it was.
bool RunFfprobe(const std::string& path, ProbedFile& out, std::string* error) {
    std::string text;
    const int status = RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                   "stream=index,codec_name,width,height,r_frame_rate,avg_frame_rate,sample_rate,"
                                   "channels,duration,start_time:format=duration,start_time",
                                   "-of", "compact", path},
                                  {}, &text);
    if (status != 0) {
        if (error) *error = "ffprobe failed on " + path;
        return false;
    }
    out = ProbedFile{};
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream parts(line);
        std::string section;
        std::getline(parts, section, '|');
        std::map<std::string, std::string> fields;
        std::string part;
        while (std::getline(parts, part, '|')) {
            const size_t eq = part.find('=');
            // Splits at the first "=", so a value may contain more of them. A part without one is
            // dropped.
            if (eq != std::string::npos) fields[part.substr(0, eq)] = part.substr(eq + 1);
        }
        // Streams are stored in the order ffprobe prints them, and lines of other sections are
        // ignored.
        if (section == "stream") {
            out.streams.push_back(ProbedStream{std::move(fields)});
        } else if (section == "format") {
            out.format = std::move(fields);
        }
    }
    return true;
}

}  // namespace conformance
