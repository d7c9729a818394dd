/*
 * Collects output in a 128 KiB buffer and writes it to a file descriptor. The field and text
 * methods get room from reserve(), which flushes first if the request doesn't fit, then fill it
 * and advance used_ themselves. Errors from flush() and close() are thrown, but the destructor
 * swallows them, so a caller has to call close() to learn that the last write failed.
 */
#include "io/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "io/errors.hpp"
#include "io/fixed_format.hpp"

namespace olg::io {

namespace {
constexpr size_t kBufferSize = size_t{1} << 17;

std::string describe(double x) {
    if (std::isnan(x)) return "NaN";
    return x > 0 ? "+Infinity" : "-Infinity";
}
}  // namespace

OutFile::OutFile(const std::filesystem::path& path, Mode mode)
    : path_(path.string()), buf_(new char[kBufferSize]), capacity_(kBufferSize) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    flags |= (mode == Mode::Replace) ? O_TRUNC : O_APPEND;
    fd_ = ::open(path_.c_str(), flags, 0644);
    if (fd_ < 0) fail("cannot open", errno);
}

OutFile::OutFile(OutFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(other.fd_),
      buf_(std::move(other.buf_)),
      capacity_(other.capacity_),
      used_(other.used_),
      records_(other.records_) {
    // Leaves one owner of the descriptor: the destructor of the moved-from object finds a negative
    // fd_ and does nothing.
    other.fd_ = -1;
    other.used_ = 0;
}

OutFile::~OutFile() {
    // Reached with an open file only while an error unwinds the run: keep
    // what was written, report nothing more.
    if (fd_ >= 0) {
        try {
            flush();
        } catch (...) {
        }
        ::close(fd_);
    }
}

void OutFile::fail(const char* what, int err) {
    throw OutputError(std::string(what) + " " + path_ + ": " + std::strerror(err));
}

void OutFile::flush() {
    size_t done = 0;
    while (done < used_) {
        ssize_t n = ::write(fd_, buf_.get() + done, used_ - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            // Drops the buffer before throwing, so the destructor doesn't try the same bytes
            // again.
            used_ = 0;
            fail("cannot write", err);
        }
        // write() may take fewer bytes than asked; the loop goes on from there.
        done += static_cast<size_t>(n);
    }
    used_ = 0;
}

void OutFile::field_F(double x, int w, int d) {
    if (!std::isfinite(x)) {
        // Thrown before reserve(), so the bad value never reaches the buffer. records_ counts
        // finished records, so the current one is records_ + 1.
        throw ModelError("refusing to write a non-finite value to " + path_ + ": record " +
                         std::to_string(records_ + 1) + " of this write is " + describe(x));
    }
    char* p = reserve(static_cast<size_t>(w));
    put_F(p, x, w, d);
    used_ += static_cast<size_t>(w);
}

void OutFile::field_I(long long n, int w) {
    char* p = reserve(static_cast<size_t>(w));
    put_I(p, n, w);
    used_ += static_cast<size_t>(w);
}

void OutFile::text(std::string_view s) {
    // Keeps each request to reserve() within the capacity, as a flush can't make more room than
    // that. A remainder of exactly capacity_ is handled after the loop.
    while (s.size() > capacity_) {
        // Longer than the buffer: pass it through in buffer-sized pieces.
        char* p = reserve(capacity_);
        std::memcpy(p, s.data(), capacity_);
        used_ += capacity_;
        s.remove_prefix(capacity_);
    }
    char* p = reserve(s.size());
    std::memcpy(p, s.data(), s.size());
    used_ += s.size();
}

void OutFile::end_record() {
    *reserve(1) = '\n';
    ++used_;
    ++records_;
}

void OutFile::close() {
    if (fd_ < 0) return;
    flush();
    int fd = fd_;
    // Cleared before the descriptor is closed, so that if fail() throws, the destructor doesn't
    // close it a second time. If flush() throws above, fd_ is still set and the destructor closes
    // it.
    fd_ = -1;
    if (::close(fd) != 0) fail("cannot close", errno);
}

void create_empty(const std::filesystem::path& path) {
    OutFile f(path, Mode::Replace);
    // Closed explicitly so that a failure is thrown and not lost in the destructor.
    f.close();
}

}  // namespace olg::io
