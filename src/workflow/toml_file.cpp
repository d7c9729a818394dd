/*
 * Reads a TOML file whole and parses it, turning a failure on the way into an InputError that
 * starts with the file's name. The helpers then take paths out of the parsed table and resolve
 * them against the folder of that file.
 */
#include "workflow/toml_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "io/errors.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;

TomlFile read_toml_file(const fs::path& file, const std::string& kind) {
    TomlFile f;
    f.file = file;
    const std::string name = file.string();
    std::error_code ec;
    // Opening a folder can succeed on Linux and fail only at the read, so it is refused first.
    // Passing ec keeps a failed lookup from throwing; a missing file goes on to the open error
    // below.
    if (fs::is_directory(file, ec)) throw InputError(name + ": is a folder, not a " + kind);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(name + ": cannot open the " + kind + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw InputError(name + ": cannot read the " + kind + ": " + std::strerror(errno));
    f.text = text.str();
    auto doc = std::make_shared<toml::table>();
    try {
        *doc = toml::parse(f.text, std::string_view(name));
    } catch (const toml::parse_error& e) {
        throw InputError(name + ", line " + std::to_string(e.source().begin.line) +
                         ": not a valid TOML file: " + std::string(e.description()));
    }
    f.document = doc;
    return f;
}

int line_of(const toml::node& n) {
    return static_cast<int>(n.source().begin.line);
}

void FileErrors::bad(int line, const std::string& what) const {
    throw InputError(name_ + (line > 0 ? ", line " + std::to_string(line) : std::string()) + ": " +
                     what);
}

std::string FileErrors::path_key(const toml::table& root, const char* key) const {
    const toml::node* n = root.get(key);
    if (!n) return {};
    const auto* s = n->as_string();
    if (!s) bad(line_of(*n), "'" + std::string(key) + "' must be a string naming a file or folder");
    // Refused so that an empty return value can only mean an absent key.
    if (s->get().empty()) bad(line_of(*n), "'" + std::string(key) + "' is empty");
    return s->get();
}

fs::path beside(const fs::path& file, const std::string& path) {
    // A bare file name has an empty parent, hence the dot. An absolute path replaces the folder in
    // the join; for /a/b/s.toml, ../c gives /a/c.
    const fs::path here = file.has_parent_path() ? file.parent_path() : fs::path(".");
    return fs::absolute(here / path).lexically_normal();
}

}  // namespace olg::workflow
