// Buffered text output files with checked writes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace olg::io {

enum class Mode {
    Replace,  // created, or emptied if it exists
    Append,   // created if missing, positioned at its end
};

// One output file. Every value is formatted straight into a large buffer
// that is written out when full and at close. Any failure (open, write,
// close) throws OutputError naming the file and the system's reason; a
// non-finite real throws ModelError naming the file and the record, before
// anything of that record is written.
class OutFile {
public:
    OutFile(const std::filesystem::path& path, Mode mode);
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    OutFile(OutFile&& other) noexcept;
    OutFile& operator=(OutFile&& other) = delete;

    // One record holding one value.
    void F(double x, int w, int d) {
        field_F(x, w, d);
        end_record();
    }
    void I(long long n, int w) {
        field_I(n, w);
        end_record();
    }
    // A field inside the current record.
    void field_F(double x, int w, int d);
    void field_I(long long n, int w);
    void text(std::string_view s);
    void end_record();

    // Writes out what is buffered and closes; throws on failure.
    void close();

    const std::string& name() const { return path_; }
    long long records() const { return records_; }

private:
    char* reserve(size_t n) {
        if (used_ + n > capacity_) flush();
        return buf_.get() + used_;
    }
    void flush();
    [[noreturn]] void fail(const char* what, int err);

    std::string path_;
    int fd_ = -1;
    std::unique_ptr<char[]> buf_;  // left uninitialised: only written bytes are read
    size_t capacity_ = 0;
    size_t used_ = 0;
    long long records_ = 0;
};

// Creates or empties a file and closes it again.
void create_empty(const std::filesystem::path& path);

}  // namespace olg::io
