/*
 * Draws and removes a one-line status bar on stderr during a long read. Update limits how often it
 * redraws and hands over to Draw, which has Render build the text and writes it over the current
 * terminal line; every removal goes through Erase. Two flags carry the state: visible_ says the
 * bar is on screen now, so a second erase writes nothing, and drawn_ says it has been drawn
 * before, so the first Update need not wait. Code printing to a stdout on the same terminal has to
 * call BeforeStdout first, or its text runs into the bar.
 */
#include "tools/rmdemux/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/rmdemux/text.h"

namespace rmdemux {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

int TerminalWidth() {
    winsize size{};
    // A failed call or a reported width of 0 falls back to 80 columns.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// Rounds to whole seconds and lifts negatives to 0: 75.4 gives "1:15", 3725 gives "1:02:05".
std::string DurationText(double seconds) {
    const auto whole = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

}  // namespace

Progress::Progress(int64_t total, bool enabled)
    : total_(total), enabled_(enabled), start_(std::chrono::steady_clock::now()) {
    if (enabled_) {
        // Same terminal on both descriptors: the bar must make way for each stdout line.
        stdout_shares_terminal_ = ::isatty(STDOUT_FILENO) != 0;
    }
}

Progress::~Progress() { Erase(); }

bool Progress::ShouldShow(int64_t total) { return total >= kProgressMinFileSize && ::isatty(STDERR_FILENO) != 0; }

std::string Progress::Render(int64_t done, int64_t total, double elapsed_seconds, int width, const std::string& label) {
    const double fraction =
        total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 1.0;
    const double rate = elapsed_seconds > 0 ? static_cast<double>(done) / elapsed_seconds : 0.0;
    char percent[8];
    // The percentage is cut, not rounded, so 100% appears only when `done` has reached `total`.
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));

    std::string numbers = std::string(percent) + "  " + (label.empty() ? "" : label + "  ") +
                          ByteSizeText(static_cast<double>(done)) + " / " + ByteSizeText(static_cast<double>(total));
    // The first moments give no meaningful rate.
    if (rate > 0 && elapsed_seconds >= 0.5) {
        numbers += "  " + ByteSizeText(rate) + "/s";
        // `done` may pass `total`; the time left then stays at 0.
        const double left = static_cast<double>(std::max<int64_t>(total - done, 0)) / rate;
        numbers += "  " + DurationText(left) + " left";
    }
    // The bar takes what is left of the line, between 10 and 40 columns.
    const int bar_width = std::clamp(width - static_cast<int>(numbers.size()) - 4, 10, 40);
    // With a width of 79 and 45 characters of numbers the bar gets 30 columns, and half done fills
    // 15.
    const auto filled = static_cast<int>(fraction * bar_width);
    std::string bar = "[";
    bar.append(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(bar_width - filled), '.');
    bar += "] ";
    return bar + numbers;
}

void Progress::Update(int64_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_draw_ < kRedrawInterval) return;
    Draw(done);
}

void Progress::BeforeStdout() {
    if (stdout_shares_terminal_) Erase();
}

void Progress::Finish() {
    if (!enabled_) return;
    Erase();
    enabled_ = false;
}

void Progress::Draw(int64_t done) {
    const auto now = std::chrono::steady_clock::now();
    last_draw_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // One column short of the full width keeps the line from wrapping, since "\r" returns only to
    // the start of the current row.
    const std::string line = Render(done, total_, elapsed, TerminalWidth() - 1, label_);
    // Text still buffered for stdout has to reach the terminal before the bar does, or it would
    // land behind it.
    if (stdout_shares_terminal_) std::fflush(stdout);
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    visible_ = true;
    drawn_ = true;
}

void Progress::Erase() {
    if (!visible_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    visible_ = false;
}

}  // namespace rmdemux
