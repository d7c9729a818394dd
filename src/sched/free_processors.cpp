/*
 * Estimates how many processors other programs leave to this one. A sample takes the system's
 * runnable threads from the load file, subtracts this program's own, counted under
 * /proc/self/task, and stores the processors left over in a ring. free() answers with the median
 * of the ring, so a brief spike moves it little, and with the full processor count before the
 * first sample. opening_team uses this to choose between one thread and all of them.
 */
#include "sched/free_processors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace olg::sched {

namespace {

// Processors when the program cannot tell how many it has: no limit.
constexpr int kUnknown = 1 << 20;

// Reads a small file of the kernel's into text (null-terminated); false if
// it cannot be read or is empty.
template <size_t N>
bool read_small_file(const char* path, char (&text)[N]) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // One byte is held back for the terminator; a longer file is cut off, which suits callers that
    // need only its beginning.
    const ssize_t n = ::read(fd, text, N - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    return true;
}

}  // namespace

// From "0.20 0.18 0.12 2/310 4242" this returns 2, the number before the slash; text of another
// shape gives -1.
int runnable_in_loadavg(const char* text) {
    const char* c = text;
    // Three load averages, each followed by blanks.
    for (int field = 0; field < 3; ++field) {
        if (*c == '\0' || std::isspace(static_cast<unsigned char>(*c))) return -1;
        while (*c != '\0' && !std::isspace(static_cast<unsigned char>(*c))) ++c;
        while (*c == ' ' || *c == '\t') ++c;
    }
    if (!std::isdigit(static_cast<unsigned char>(*c))) return -1;
    long n = 0;
    while (std::isdigit(static_cast<unsigned char>(*c))) {
        n = n * 10 + (*c - '0');
        // The bound keeps the later cast to int in range.
        if (n > 1'000'000'000) return -1;
        ++c;
    }
    if (*c != '/') return -1;
    return static_cast<int>(n);
}

int runnable_threads_of_this_program() {
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    int runnable = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string path = std::string("/proc/self/task/") + e->d_name + "/stat";
        char text[512];
        if (!read_small_file(path.c_str(), text)) continue;  // a thread that has ended
        // "tid (name) S ...": the state follows the last parenthesis.
        const char* close = std::strrchr(text, ')');
        // A thread name may itself contain parentheses: in "17 (a) R) S" the first one would
        // wrongly suggest R, the last gives S.
        if (close != nullptr && close[1] == ' ' && close[2] == 'R') ++runnable;
    }
    ::closedir(dir);
    return runnable;
}

void FreeProcessors::sample_program() {
    const int ours = runnable_threads_of_this_program();
    // A failed count adds no sample, so earlier ones stand.
    if (ours >= 0) sample(ours);
}

// load is a copy, so the samples taken here do not reach the caller's object.
int opening_team(int threads, FreeProcessors load) {
    if (threads <= 1 || !load.samples()) return threads > 1 ? threads : 1;
    constexpr int kOpeningSamples = 3;
    for (int i = 0; i < kOpeningSamples; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        load.sample_program();
    }
    return load.free() <= 1 ? 1 : threads;
}

FreeProcessors::FreeProcessors(int processors, const char* loadavg)
    : processors_(processors > 1 ? processors : 1), loadavg_(loadavg) {}

FreeProcessors FreeProcessors::of_this_process() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (::sched_getaffinity(0, sizeof set, &set) != 0 || online < 1) return FreeProcessors(kUnknown, nullptr);
    const int mine = CPU_COUNT(&set);
    // The load file covers the whole machine, so it is used only when the program may run on every
    // online processor; otherwise threads busy elsewhere would be subtracted too.
    return FreeProcessors(mine, mine == online ? "/proc/loadavg" : nullptr);
}

void FreeProcessors::sample(int ours_runnable) {
    char text[128];
    if (!samples() || !read_small_file(loadavg_, text)) return;
    const int runnable = runnable_in_loadavg(text);
    if (runnable >= 0) sample(ours_runnable, runnable);
}

void FreeProcessors::sample(int ours_runnable, int runnable) {
    // The two counts are read at different moments, so ours can exceed the total; others then
    // counts as zero.
    const int others = runnable > ours_runnable ? runnable - ours_runnable : 0;
    // The stored value may be zero or negative, as with 4 processors and 6 other threads giving
    // -2; free() applies the floor of one. Once the ring is full, the oldest sample is
    // overwritten.
    samples_[static_cast<size_t>(taken_ % kSamples)] = processors_ - others;
    ++taken_;
}

int FreeProcessors::free() const {
    if (taken_ == 0) return processors_;
    // nth_element reorders its range, so it works on a copy and the ring keeps its order. For an
    // even n the upper middle value is taken: 2 and 6 give 6.
    std::array<int, kSamples> s = samples_;
    const int n = taken_ < kSamples ? taken_ : kSamples;
    std::nth_element(s.begin(), s.begin() + n / 2, s.begin() + n);
    const int median = s[static_cast<size_t>(n / 2)];
    return median > 1 ? median : 1;
}

}  // namespace olg::sched
