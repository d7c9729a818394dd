#include "workflow/progress.hpp"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <utility>

namespace olg::workflow {

std::string clock_text(double seconds) {
    const long s = std::lround(seconds < 0 ? 0 : seconds);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

Progress::Progress(std::ostream& out, bool terminal, size_t total, size_t done_before, std::string tag)
    : out_(out), terminal_(terminal), tag_(std::move(tag)), total_(total), done_(done_before),
      start_(std::chrono::steady_clock::now()) {}

std::string Progress::line() const {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string s = std::to_string(done_) + "/" + std::to_string(total_) + " done, " +
                    std::to_string(failed_) + " failed, " +
                    (incomplete_ > 0 ? std::to_string(incomplete_) + " incomplete, " : std::string()) +
                    std::to_string(running_) + " running, " + clock_text(elapsed) + " elapsed";
    const size_t left = total_ - done_ - failed_ - incomplete_;
    if (ended_now_ > 0 && left > 0)
        s += ", about " + clock_text(elapsed / static_cast<double>(ended_now_) *
                                     static_cast<double>(left)) + " left";
    return s;
}

void Progress::show() {
    if (!terminal_) return;
    std::string s = tag_ + ": " + line();
    const size_t width = s.size();
    if (width < shown_width_) s.append(shown_width_ - width, ' ');
    shown_width_ = width;
    out_ << '\r' << s << std::flush;
}

void Progress::running(size_t n) {
    running_ = n;
    show();
}

void Progress::ended(const std::string& id, PointStatus status, const std::string& what,
                     std::optional<double> wall_seconds) {
    const bool complete = status == PointStatus::complete;
    if (status == PointStatus::pending) {  // never started: nothing ended
        if (terminal_) show();
        return;
    }
    ++ended_now_;
    if (complete)
        ++done_;
    else if (status == PointStatus::failed)
        ++failed_;
    else
        ++incomplete_;
    if (running_ > 0) --running_;
    if (terminal_) {
        if (!complete) {
            out_ << '\r' << std::string(shown_width_, ' ') << '\r' << tag_ << ": point " << id
                 << " " << what << "\n";
            shown_width_ = 0;
        }
        show();
        return;
    }
    char wall[32] = "";
    if (wall_seconds) std::snprintf(wall, sizeof wall, " (%.1f s)", *wall_seconds);
    out_ << tag_ << ": point " << id << " " << what << wall << "; " << line() << "\n" << std::flush;
}

void Progress::close() {
    if (terminal_ && shown_width_ > 0) out_ << "\n" << std::flush;
    shown_width_ = 0;
}

}  // namespace olg::workflow
