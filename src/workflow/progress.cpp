/*
 * Keeps the counts of a batch and turns them into text, in one of two ways. On a terminal, each
 * change redraws a single line in place. Elsewhere, each ended run is held with a copy of the
 * counts at that moment and printed at the next call of running() or close(). Both ways build
 * their figures in line_of, so they read alike.
 */
#include "workflow/progress.hpp"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <utility>

namespace olg::workflow {

void Counts::add(PointStatus s) {
    switch (s) {
        case PointStatus::complete: ++complete; break;
        case PointStatus::failed: ++failed; break;
        case PointStatus::incomplete: ++incomplete; break;
        case PointStatus::pending: ++pending; break;
    }
}

Counts count_states(const std::vector<PointState>& states) {
    Counts c;
    for (const PointState& st : states) c.add(st.status);
    return c;
}

std::string counts_text(const Counts& c) {
    return std::to_string(c.complete) + " complete, " + std::to_string(c.failed) + " failed, " +
           std::to_string(c.incomplete) + " incomplete, " + std::to_string(c.pending) + " pending";
}

std::string clock_text(double seconds) {
    // Negative times show as 0:00, and rounding comes before the split: 59.6 gives 1:00, and 3725
    // gives 1:02:05.
    const long s = std::lround(seconds < 0 ? 0 : seconds);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

Progress::Progress(std::ostream& out, bool terminal, size_t total, size_t done_before, std::string tag)
    : out_(out), terminal_(terminal), tag_(std::move(tag)), total_(total),
      start_(std::chrono::steady_clock::now()) {
    // Earlier results count as done but not in ended_now_, which stays 0, so the time estimate
    // rests only on runs that ended in this session.
    counts_.complete = done_before;
}

std::string Progress::line_of(const Counts& c, size_t ended_now) const {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string s = std::to_string(c.complete) + "/" + std::to_string(total_) + " done, " +
                    std::to_string(c.failed) + " failed, " +
                    (c.incomplete > 0 ? std::to_string(c.incomplete) + " incomplete, " : std::string()) +
                    std::to_string(running_) + " running, " + clock_text(elapsed) + " elapsed";
    const size_t over = c.complete + c.failed + c.incomplete;
    // Guards the unsigned subtraction. With 9 points, 4 complete and 1 failed, 4 are left; if 2
    // runs ended in 42 s, the estimate is 42 / 2 * 4 = 84 s, shown as 1:24.
    const size_t left = total_ > over ? total_ - over : 0;
    if (ended_now > 0 && left > 0)
        s += ", about " + clock_text(elapsed / static_cast<double>(ended_now) *
                                     static_cast<double>(left)) + " left";
    return s;
}

std::string Progress::line() const { return line_of(counts_, ended_now_); }

void Progress::show() {
    if (!terminal_) return;
    std::string s = tag_ + ": " + line();
    const size_t width = s.size();
    // Spaces cover the tail of a longer earlier line, which a carriage return alone would leave on
    // screen.
    if (width < shown_width_) s.append(shown_width_ - width, ' ');
    shown_width_ = width;
    out_ << '\r' << s << std::flush;
}

void Progress::flush_ended() {
    for (const Ended& e : held_)
        out_ << tag_ << ": " << e.text << "; " << line_of(e.counts, e.ended_now) << "\n";
    if (!held_.empty()) out_ << std::flush;
    held_.clear();
}

void Progress::running(size_t n) {
    running_ = n;
    flush_ended();
    show();
}

void Progress::ended(const std::string& id, PointStatus status, const std::string& what,
                     std::optional<double> wall_seconds) {
    if (status == PointStatus::pending) {  // never started: nothing ended
        if (terminal_) show();
        return;
    }
    ++ended_now_;
    counts_.add(status);
    if (running_ > 0) --running_;
    // Called after the counts are updated, so a callback that reads counts() already sees this
    // run.
    if (on_end_) on_end_();
    if (terminal_) {
        // A run that did not complete leaves a lasting line: the progress line is blanked, the
        // message takes its place, and show() draws a new one below.
        if (status != PointStatus::complete) {
            out_ << '\r' << std::string(shown_width_, ' ') << '\r' << tag_ << ": point " << id
                 << " " << what << "\n";
            shown_width_ = 0;
        }
        show();
        return;
    }
    char wall[32] = "";
    if (wall_seconds) std::snprintf(wall, sizeof wall, " (%.1f s)", *wall_seconds);
    held_.push_back({"point " + id + " " + what + wall, counts_, ended_now_});
}

// The width is reset, so a second call adds no further line end.
void Progress::close() {
    flush_ended();
    if (terminal_ && shown_width_ > 0) out_ << "\n" << std::flush;
    shown_width_ = 0;
}

}  // namespace olg::workflow
