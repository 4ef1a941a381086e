// A one-line progress bar on stderr for long reads: bytes of the file consumed, rate and
// time left. Drawn only when stderr is a terminal and the file is large.
#ifndef RMDEMUX_PROGRESS_H
#define RMDEMUX_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace rmdemux {

// Files from this size up get a bar; smaller ones are read before it would be seen.
constexpr int64_t kProgressMinFileSize = int64_t{8} << 20;

class Progress {
public:
    // `total`: the file size. The bar is shown when `enabled`; see ShouldShow.
    Progress(int64_t total, bool enabled);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // stderr is a terminal and the file is large.
    static bool ShouldShow(int64_t total);

    // `done` bytes consumed; redraws at most ten times a second.
    void Update(int64_t done);
    // Removes the bar before a line goes to stdout when both share a terminal.
    void BeforeStdout();
    // Removes the bar for good.
    void Finish();
    // Removes the bar until the next Update, for a line on stderr.
    void Clear() { Erase(); }
    // Text shown after the percentage ("3/50 files"); empty for none.
    void SetLabel(std::string label) { label_ = std::move(label); }

    // The bar's text for a moment of the work, without terminal control characters.
    static std::string Render(int64_t done, int64_t total, double elapsed_seconds, int width,
                              const std::string& label = "");

private:
    void Draw(int64_t done);
    void Erase();

    int64_t total_;
    bool enabled_;
    std::string label_;
    bool stdout_shares_terminal_ = false;
    bool visible_ = false;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace rmdemux

#endif
