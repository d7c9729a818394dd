#include "workflow/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fstream>
#include <sstream>
#include <system_error>

#include "io/errors.hpp"

namespace olg::workflow {

std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

void write_file_whole(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::path part = p;
    part += ".part";
    // A file or symlink left (or planted) at the temporary name is removed,
    // not followed, and the new one is made exclusively: whatever is planted
    // there meanwhile makes the write fail rather than go elsewhere.
    ::unlink(part.c_str());
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw OutputError(part.string() + ": cannot create the file: " + std::strerror(errno));
    auto fail = [&](const char* what, int err) {
        ::close(fd);
        ::unlink(part.c_str());  // no part left behind
        throw OutputError(part.string() + ": " + what + ": " + std::strerror(err));
    };
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write the file", errno);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(part.c_str());
        throw OutputError(part.string() + ": cannot write the file: " + std::strerror(err));
    }
    std::error_code ec;
    std::filesystem::rename(part, p, ec);
    if (ec) {
        ::unlink(part.c_str());
        throw OutputError(p.string() + ": cannot write the file: " + ec.message());
    }
}

namespace {

// Who holds a lock: "process 123 on host h since 2026-01-01 10:00:00 UTC:
// olgsim sweep S.toml --output-dir D".
std::string holder_text() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    const std::time_t now = std::time(nullptr);
    char when[64] = "";
    std::tm tm{};
    if (::gmtime_r(&now, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
    std::string command;
    if (const auto args = read_file("/proc/self/cmdline"))
        for (const char c : *args) command += c == '\0' ? ' ' : c;
    while (!command.empty() && command.back() == ' ') command.pop_back();
    return "process " + std::to_string(::getpid()) + " on " + host + " since " + when + ": " + command;
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& dir, const std::string& what) {
    const std::filesystem::path f = dir / ".sweep.lock";
    fd_ = ::open(f.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) throw OutputError(f.string() + ": cannot open: " + std::strerror(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd_);
        std::string holder = read_file(f).value_or("");
        while (!holder.empty() && holder.back() == '\n') holder.pop_back();
        throw InputError(dir.string() + ": another sweep or calibration is running in this folder" +
                         (holder.empty() ? std::string() : " (" + holder + ")") + "; this " + what +
                         " cannot run there at the same time");
    }
    // The holder, for the message of a driver that finds the folder locked.
    const std::string text = holder_text() + "\n";
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, text.data(), text.size(), 0) < 0) {
        // The lock holds all the same; only its holder goes unnamed.
    }
}

FolderLock::~FolderLock() { ::close(fd_); }

}  // namespace olg::workflow
