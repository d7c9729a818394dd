/*
 * Gives a point its identity and reads, prepares, prunes and measures its folder. A configuration
 * is turned into a text and a hash by make_point; prepare_point_folder writes that text into an
 * emptied folder, and read_point_folder later compares it with what is there. The state of a point
 * is kept nowhere else: it is derived each time from the parameter file, the log, the exit record
 * and summary.json. Functions that write or delete throw OutputError when the folder cannot be
 * changed, while readers mostly turn trouble into a state or a default.
 */
#include "workflow/point.hpp"

#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "driver/validate_config.hpp"
#include "io/errors.hpp"
#include "setup/config.hpp"
#include "workflow/files.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;
using nlohmann::json;

// The first 12 hex digits of a hash over "name=text" lines, in the order config_texts gives. Label
// and source do not enter, so equal parameters get the same id under different labels; a change in
// the name, text or order of the values changes the hashed text.
std::string point_id(const Params& p) {
    std::string text;
    for (const ConfigText& v : config_texts(p)) text += v.name + "=" + v.text + "\n";
    return sha256_hex(text).substr(0, 12);
}

Point make_point(const std::vector<std::pair<std::string, double>>& values, const Params& base,
                 const std::string& label, const std::string& source) {
    std::vector<toml::value<double>> nodes;
    // The settings keep pointers into `nodes`, so the vector must not reallocate while it grows;
    // without the reserve, earlier pointers would dangle.
    nodes.reserve(values.size());
    std::vector<ConfigSetting> settings;
    for (const auto& [key, x] : values) {
        nodes.emplace_back(x);
        settings.push_back({key, &nodes.back(), 0});
    }
    return make_point(settings, base, label, source);
}

// params_text is made from the finished parameters, not from the settings, so it also holds the
// values taken from `base`. read_point_folder compares it byte for byte.
Point make_point(const std::vector<ConfigSetting>& settings, const Params& base,
                 const std::string& label, const std::string& source) {
    Point pt;
    pt.label = label;
    pt.params = apply_config_settings(settings, source + ", " + label, base);
    pt.params_text = config_to_toml(pt.params);
    pt.id = point_id(pt.params);
    return pt;
}

std::vector<std::pair<std::string, std::string>> swept_values(const Params& p,
                                                              const std::vector<std::string>& keys) {
    const std::vector<ConfigText> values = config_texts(p);
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& key : keys)
        for (const ConfigText& v : values)
            if (v.name == key || (v.name.size() > key.size() && v.name.compare(0, key.size(), key) == 0 &&
                                  v.name[key.size()] == '['))
                out.emplace_back(v.name, v.text);
    return out;
}

const char* status_name(PointStatus s) {
    switch (s) {
        case PointStatus::pending:
            return "pending";
        case PointStatus::incomplete:
            return "incomplete";
        case PointStatus::failed:
            return "failed";
        case PointStatus::complete:
            return "complete";
    }
    return "?";
}

namespace {

// The build.sha256 of a summary, "" when it names none.
std::string build_of(const json& summary) {
    // A missing entry or one of the wrong type gives "" instead of an exception, which
    // points_of_other_builds relies on, as it has no handler.
    const auto b = summary.find("build");
    if (b == summary.end() || !b->is_object()) return "";
    const auto h = b->find("sha256");
    return h != b->end() && h->is_string() ? h->get<std::string>() : "";
}

}  // namespace

// A missing points folder counts as 0. Folders whose summary.json is absent or does not parse are
// skipped, but a readable summary that names no build counts as another build.
size_t points_of_other_builds(const fs::path& root, const std::string& sha256) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(root / "points", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const auto text = read_file(it->path() / "summary.json");
        if (!text) continue;
        const json s = json::parse(*text, nullptr, false);
        if (!s.is_discarded() && build_of(s) != sha256) ++n;
    }
    return n;
}

// Goes through the evidence in the order a run leaves it: parameters, log, exit record, summary,
// inputs, build. The first thing that does not fit decides the status and `why`. The returns
// before the exit record is looked at leave the status at its default.
PointState read_point_folder(const fs::path& folder, const std::string& params_text,
                             const std::vector<InputRecord>& inputs, const BuildRule& rule) {
    PointState st;
    const std::optional<std::string> params = read_file(folder / kParamsFile);
    if (!params) {
        st.why = "not run";
        return st;
    }
    if (*params != params_text) {
        st.why = std::string(kParamsFile) + " holds another configuration";
        return st;
    }
    const std::optional<std::string> exit_text = read_file(folder / kExitFile);
    std::error_code ec;
    // The log tells a run that started from a folder that was merely prepared.
    if (!exit_text && !fs::exists(folder / kLogFile, ec)) {
        st.why = "prepared, but its run never started";
        return st;
    }
    if (!exit_text) {
        st.status = PointStatus::incomplete;
        st.why = "started, but the run has no record of its end (killed, or still running)";
        return st;
    }
    try {
        const json e = json::parse(*exit_text);
        ExitRecord r;
        // The exit code and wall time are required, and a missing one makes the point incomplete;
        // backend and where may be absent.
        r.exit_code = e.at("exit_code").get<int>();
        r.wall_seconds = e.at("wall_seconds").get<double>();
        r.backend = e.value("backend", "");
        r.where = e.value("where", "");
        st.exit = r;
    } catch (const json::exception&) {
        st.status = PointStatus::incomplete;
        st.why = std::string(kExitFile) + " cannot be read";
        return st;
    }
    if (st.exit->exit_code != 0) {
        st.status = PointStatus::failed;
        st.why = "exit code " + std::to_string(st.exit->exit_code);
        return st;
    }
    const std::optional<std::string> summary = read_file(folder / "summary.json");
    if (!summary) {
        st.status = PointStatus::failed;
        st.why = "exit code 0 but no summary.json";
        return st;
    }
    try {
        // The run read these inputs and this parameter file.
        const json s = json::parse(*summary, nullptr, false);
        // The parse above does not throw, so a broken file is turned into an exception here and
        // ends as `failed` in the handler below.
        if (s.is_discarded()) throw std::runtime_error("not a JSON document (cut short?)");
        std::vector<InputRecord> wanted = inputs;
        // The parameter file is checked like any other input, by the hash of the text this point
        // should have run with.
        wanted.push_back({"config_used.toml", "", params_text.size(), sha256_hex(params_text)});
        for (const InputRecord& in : wanted) {
            bool found = false;
            for (const json& r : s.at("inputs"))
                if (r.at("file").get<std::string>() == in.file) {
                    found = true;
                    if (r.at("sha256").get<std::string>() != in.sha256) {
                        // A result of other inputs is not a failure of the run: the point goes
                        // back to pending and its exit record is dropped from the state. An input
                        // the summary does not list at all makes the point failed instead.
                        st.status = PointStatus::pending;
                        st.exit.reset();
                        st.why = "its result is of another " + in.file;
                        return st;
                    }
                }
            if (!found) throw std::runtime_error("summary.json does not record " + in.file);
        }
        st.headline = read_headline(*summary);
        st.build = build_of(s);
    } catch (const std::exception& e) {
        st.status = PointStatus::failed;
        st.why = std::string("summary.json: ") + e.what();
        st.headline.reset();
        return st;
    }
    // An empty rule.sha256 turns the check off. With keep_other the point goes on to complete,
    // marked by other_build; otherwise it is pending, without its exit record and headline.
    if (!rule.sha256.empty() && st.build != rule.sha256) {
        st.other_build = true;
        if (!rule.keep_other) {
            st.status = PointStatus::pending;
            st.exit.reset();
            st.headline.reset();
            st.why = "its result was made by another build of olgsim (sha256 " +
                     (st.build.empty() ? std::string("unknown") : st.build) + ")";
            return st;
        }
    }
    st.status = PointStatus::complete;
    return st;
}

// Deletes whatever the folder holds, earlier results included, so no run may still be writing
// there. A folder that does not exist yet is no error. The parameter file comes last: a folder
// left without it reads as not run.
void prepare_point_folder(const fs::path& folder, const std::string& params_text) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) throw OutputError(folder.string() + ": cannot empty the point's folder: " + ec.message());
    fs::create_directories(folder, ec);
    if (ec) throw OutputError(folder.string() + ": cannot create the point's folder: " + ec.message());
    write_file_whole(folder / kParamsFile, params_text);
}

namespace {

// Decides for both pruning and recognising a pruned folder, so the two agree. Only regular files
// with a name before ".txt" count, and summary.txt is spared.
bool model_text_file(const fs::directory_entry& e) {
    std::error_code ec;
    const std::string name = e.path().filename().string();
    return e.is_regular_file(ec) && name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0 &&
           name != "summary.txt";
}

}  // namespace

size_t prune_point_folder(const fs::path& folder) {
    // The names are gathered before anything is removed, because deleting during the iteration may
    // or may not affect what it still lists. If a removal fails, the files before it are already
    // gone.
    std::vector<fs::path> gone;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (model_text_file(*it)) gone.push_back(it->path());
    if (ec) throw OutputError(folder.string() + ": cannot read the point's folder: " + ec.message());
    for (const fs::path& f : gone) {
        fs::remove(f, ec);
        if (ec) throw OutputError(f.string() + ": cannot remove the file: " + ec.message());
    }
    return gone.size();
}

// Having no model text files is not enough, as a folder just prepared has none either;
// summary.json must be there too. A folder that cannot be read to its end is not called pruned.
bool pruned_point_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder / "summary.json", ec)) return false;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (model_text_file(*it)) return false;
    return !ec;
}

std::uintmax_t folder_bytes(const fs::path& folder) {
    std::uintmax_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // lstat does not follow links, so a symbolic link adds nothing to the sum.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::uintmax_t size = static_cast<std::uintmax_t>(st.st_size);
        const std::uintmax_t blocks = static_cast<std::uintmax_t>(st.st_blocks) * 512u;
        // The larger of length and allocated space: a 100-byte file in 8 blocks counts 8 * 512 =
        // 4096, while a sparse file counts its full length.
        n += size > blocks ? size : blocks;
    }
    return n;
}

// The keys must match those read_point_folder asks for; without exit_code or wall_seconds the
// point would read as incomplete.
void write_exit_record(const fs::path& folder, const ExitRecord& r) {
    json j;
    j["exit_code"] = r.exit_code;
    j["wall_seconds"] = r.wall_seconds;
    j["backend"] = r.backend;
    j["where"] = r.where;
    write_file_whole(folder / kExitFile, j.dump() + "\n");
}

// Reads the whole file but holds at most n lines between reads. A file that cannot be opened gives
// "", and the last line gets a newline even if the file has none there.
std::string tail_of(const fs::path& file, int n) {
    std::ifstream in(file);
    if (!in) return "";
    std::deque<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
        if (static_cast<int>(lines.size()) > n) lines.pop_front();
    }
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

}  // namespace olg::workflow
