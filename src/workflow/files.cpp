#include "workflow/files.hpp"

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

}  // namespace olg::workflow
