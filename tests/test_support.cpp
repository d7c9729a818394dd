/*
 * Gives the tests scratch folders, child processes with captured output, small text readers and
 * comparison against a stored reference run. A result file is read whole, hashed and checked
 * against a digest table that is parsed once and then shared. The full reference files are
 * optional: they are consulted after a digest mismatch, to quote the first line that differs.
 * Child processes write into a scratch folder of their own, whose contents are read back before
 * the folder is removed.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "io/checksum.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace olg::test {

// The process id keeps parallel test processes apart and the counter keeps folders within one
// process apart. create_directory returns false for a folder that already exists, so a name left
// over from an earlier run leads to another attempt instead of being shared.
TempDir::TempDir(const std::string& tag) {
    static std::atomic<int> counter{0};
    std::random_device rd;
    fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = base / ("olgsim-" + tag + "-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter++) + "-" + std::to_string(rd() % 100000));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

// Each filesystem call takes an error_code, so a failed cleanup is ignored rather than thrown out
// of the destructor.
TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable again (tests take permissions away).
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // The permissions are added before increment() descends into this folder, so a locked
        // subfolder can still be opened. Symlinks are skipped because both is_directory and
        // permissions follow them, which would change a target outside the scratch folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}


// argv[0] must be a path, since execve does not search PATH; a relative one is resolved after the
// change to cwd. The status is the exit code, 126 if the child's setup fails, 127 if the program
// cannot be started, or 128 plus the signal number.
ProcessResult run_process(const std::vector<std::string>& argv, const fs::path& cwd,
                          const std::vector<std::string>& env) {
    // Output goes to files: no pipe can fill up while we wait.
    TempDir io("proc");
    fs::path out_path = io / "stdout", err_path = io / "stderr";
    std::vector<std::string> envs;
    // An extra entry replaces one of the same name (getenv takes the first).
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        // Names are compared with their '=' included: "A=1" replaces "A=2" but leaves "AB=2"
        // alone.
        for (const auto& x : env) replaced = replaced || x.substr(0, x.find('=') + 1) == entry.substr(0, entry.find('=') + 1);
        if (!replaced) envs.push_back(entry);
    }
    for (const auto& e : env) envs.push_back(e);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The folder changes in the child alone, so the test process keeps its own. _exit skips
        // the exit handlers and stdio buffers copied from the parent, which would otherwise run or
        // be flushed twice.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        int in = ::open("/dev/null", O_RDONLY);
        int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int er = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || er < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(er, 2);
        // execve wants null-terminated pointer arrays; the pointers refer to strings in argv and
        // envs, which must stay unchanged until the call.
        std::vector<char*> av, ev;
        for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        for (const auto& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
        ev.push_back(nullptr);
        ::execve(av[0], av.data(), ev.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    ProcessResult r;
    if (WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A child killed by signal 9 reports 137, as in a shell.
        r.status = 128 + WTERMSIG(status);
    }
    r.out = read_text(out_path);
    r.err = read_text(err_path);
    return r;
}

// Returns the first executable match in PATH order, or an empty path. Empty entries are skipped:
// in "/a::/b" the second has end == start == 3, and the search goes on at 4.
fs::path find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

fs::path olgsim_binary() { return fs::path(OLGSIM_BINARY); }
fs::path source_dir() { return fs::path(OLGSIM_SOURCE_DIR); }

namespace {

// Each row holds a name ended by a tab, then line count, byte count and a 64-character digest.
// Blank lines and '#' lines are skipped but still counted, so the number in an error matches the
// file. A repeated name keeps its last row.
std::map<std::string, ReferenceDigest> read_digest_table(const fs::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path.string() + ": cannot be read");
    std::map<std::string, ReferenceDigest> table;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        ReferenceDigest d;
        if (!std::getline(fields, d.name, '\t') || !(fields >> d.lines >> d.bytes >> d.sha256) ||
            d.sha256.size() != 64)
            throw std::runtime_error(path.string() + ", line " + std::to_string(number) + ": not a digest entry");
        table[d.name] = d;
    }
    return table;
}

size_t count_lines(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += (c == '\n');
    return n;
}

// Line `i` (0-based) of a text, without its end; empty past the end.
std::string line_at(const std::string& text, size_t i, bool& exists) {
    size_t start = 0;
    for (size_t k = 0; k < i; ++k) {
        start = text.find('\n', start);
        if (start == std::string::npos) {
            exists = false;
            return {};
        }
        ++start;
    }
    // A final newline opens no further line: for "a\n" and i = 1, start is 2, the size of the
    // text, so the line does not exist.
    exists = start < text.size();
    const size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string shown(const std::string& line, bool exists) {
    if (!exists) return "(no such line)";
    constexpr size_t kWidth = 120;
    return "\"" + (line.size() > kWidth ? line.substr(0, kWidth) + "..." : line) + "\"";
}

// "first difference at line n: ours ... reference ..." for two unequal texts.
std::string first_difference(const std::string& ours, const std::string& theirs, const char* other) {
    size_t pos = 0;
    while (pos < ours.size() && pos < theirs.size() && ours[pos] == theirs[pos]) ++pos;
    const size_t line = count_lines(ours.substr(0, pos));
    bool a = true, b = true;
    const std::string la = line_at(ours, line, a), lb = line_at(theirs, line, b);
    return "first difference at line " + std::to_string(line + 1) + ": ours " + shown(la, a) + ", " + other +
           " " + shown(lb, b);
}

}  // namespace

// The table is read on the first call; if that throws, the static stays uninitialised and the next
// call reads again.
const std::map<std::string, ReferenceDigest>& reference_digests() {
    static const std::map<std::string, ReferenceDigest> table =
        read_digest_table(source_dir() / "tests" / "reference" / "default-run.tsv");
    return table;
}

// A non-empty environment variable takes precedence over the shared folder. Either candidate may
// hold a default-run subfolder or be the run's folder itself, recognised by ALPHA.txt. An empty
// path means that neither was found.
fs::path full_reference_dir() {
    std::vector<fs::path> candidates;
    if (const char* env = std::getenv("OLGSIM_REFERENCE_DIR"); env && *env) candidates.emplace_back(env);
    candidates.push_back(source_dir().parent_path() / "shared" / "reference");
    std::error_code ec;
    for (const fs::path& c : candidates) {
        if (fs::is_directory(c / "default-run", ec)) return c / "default-run";
        if (fs::is_regular_file(c / "ALPHA.txt", ec)) return c;
    }
    return {};
}

::testing::AssertionResult matches_reference(const fs::path& ours) {
    // The lookup uses the file name alone, so the result may lie in any folder.
    const std::string name = ours.filename().string();
    const auto& table = reference_digests();
    const auto it = table.find(name);
    if (it == table.end()) return ::testing::AssertionFailure() << name << ": not a file of the reference run";
    std::error_code ec;
    if (!fs::is_regular_file(ours, ec)) return ::testing::AssertionFailure() << name << ": missing";
    const std::string text = read_text(ours);
    const std::string digest = sha256_hex(text);
    const ReferenceDigest& ref = it->second;
    if (digest == ref.sha256) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << name << " differs from the reference: " << count_lines(text) << " lines against " << ref.lines
            << ", sha256 " << digest << " against " << ref.sha256;
    const fs::path full = full_reference_dir();
    if (!full.empty() && fs::is_regular_file(full / name, ec))
        failure << "; " << first_difference(text, read_text(full / name), "reference");
    return failure;
}

::testing::AssertionResult same_text(const std::string& ours, const std::string& theirs) {
    if (ours == theirs) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count_lines(ours) << " lines against " << count_lines(theirs) << "; "
                                         << first_difference(ours, theirs, "theirs");
}

void copy_bundled_inputs(const fs::path& dir) {
    for (const char* f : {"survival_probability.text", "age_distribution.text"}) {
        fs::copy_file(source_dir() / "data" / f, dir / f, fs::copy_options::overwrite_existing);
    }
}

// Binary mode keeps every byte, which the digests depend on. A file that cannot be opened gives an
// empty string, not an error.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> read_lines(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

std::string last_line(const std::string& text) {
    std::istringstream in(text);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

}  // namespace olg::test
