#include "workflow/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <sstream>
#include <system_error>

#include "io/errors.hpp"
#include "io/text_file.hpp"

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
    io::OutFile f(part, io::Mode::Replace);
    f.text(text);
    f.close();
    std::error_code ec;
    std::filesystem::rename(part, p, ec);
    if (ec) throw OutputError(p.string() + ": cannot write the file: " + ec.message());
}

FolderLock::FolderLock(const std::filesystem::path& dir, const std::string& what) {
    const std::filesystem::path f = dir / ".sweep.lock";
    fd_ = ::open(f.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw OutputError(f.string() + ": cannot open: " + std::strerror(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd_);
        throw InputError(dir.string() + ": another sweep or calibration is running in this folder; "
                         "this " + what + " cannot run there at the same time");
    }
}

FolderLock::~FolderLock() { ::close(fd_); }

}  // namespace olg::workflow
