/*
 * Renders the points of a sweep as a CSV text and a JSON text and writes both into one folder.
 * Each row pairs a point with the state at the same index, so both vectors behind a SweepTable
 * must be set, outlive the call and run in the same order. The CSV header and the CSV rows come
 * from separate loops, which must add their columns in the same order. Both outputs take the
 * figures from headline_columns, by index.
 */
#include "workflow/sweep_table.hpp"

#include <nlohmann/json.hpp>

#include "workflow/files.hpp"
#include "workflow/progress.hpp"

namespace olg::workflow {

using nlohmann::ordered_json;

namespace {

// The element names of the swept keys (from the first point: every point
// has the same keys).
std::vector<std::string> swept_columns(const SweepTable& t) {
    std::vector<std::string> out;
    // With no points there are no swept columns, and front() on an empty vector would be
    // undefined. The table then has just its fixed and headline columns.
    if (t.points->empty()) return out;
    for (const auto& [name, text] : swept_values(t.points->front().params, t.swept)) out.push_back(name);
    return out;
}

}  // namespace

std::vector<std::string> table_columns(const SweepTable& t) {
    std::vector<std::string> c = {"point_id"};
    for (const std::string& s : swept_columns(t)) c.push_back(s);
    c.push_back("status");
    c.push_back("exit_code");
    for (const HeadlineColumn& h : headline_columns()) c.push_back(h.name);
    c.push_back("build");  // the SHA-256 of the program that made the point's result
    return c;
}

std::string sweep_csv(const SweepTable& t) {
    std::string out;
    const std::vector<std::string> cols = table_columns(t);
    for (size_t i = 0; i < cols.size(); ++i) out += (i ? "," : "") + cols[i];
    out += "\n";
    for (size_t r = 0; r < t.points->size(); ++r) {
        const Point& p = (*t.points)[r];
        const PointState& st = (*t.states)[r];
        out += p.id;
        for (const auto& [name, text] : swept_values(p.params, t.swept)) out += "," + text;
        out += std::string(",") + status_name(st.status) + ",";
        // The comma before this cell is already out, so a point without an exit record leaves the
        // cell empty and the later cells stay in their columns.
        if (st.exit) out += std::to_string(st.exit->exit_code);
        for (size_t h = 0; h < headline_columns().size(); ++h)
            out += "," + (st.headline ? st.headline->text[h] : std::string());
        out += "," + (st.headline ? st.build : std::string());
        out += "\n";
    }
    return out;
}

std::string sweep_json(const SweepTable& t, const std::string& sweep_file,
                       const std::string& input_dir) {
    // ordered_json keeps keys in the order of insertion, so the order of the assignments below is
    // the order in the file.
    ordered_json j;
    j["program"] = "olgsim";
    j["version"] = OLGSIM_VERSION;
    j["sweep_file"] = sweep_file;
    j["input_dir"] = input_dir;
    j["swept"] = t.swept;
    j["columns"] = table_columns(t);
    ordered_json meaning = ordered_json::object();
    for (const HeadlineColumn& h : headline_columns()) meaning[h.name] = h.meaning;
    j["meaning"] = meaning;
    // The headline figures as the program declares them: a reader takes the
    // list from here instead of keeping its own.
    j["figures"] = ordered_json::array();
    for (const HeadlineColumn& h : headline_columns())
        j["figures"].push_back({{"name", h.name},
                                {"kind", figure_kind_name(h.kind)},
                                {"type", figure_type_name(h)},
                                {"from", std::string("summary.json ") + h.pointer},
                                {"meaning", h.meaning}});
    const Counts c = count_states(*t.states);
    j["counts"] = {{"complete", c.complete}, {"failed", c.failed}, {"incomplete", c.incomplete},
                   {"pending", c.pending}};
    j["points"] = ordered_json::array();
    for (size_t r = 0; r < t.points->size(); ++r) {
        const Point& p = (*t.points)[r];
        const PointState& st = (*t.states)[r];
        ordered_json row;
        row["point_id"] = p.id;
        for (const auto& [name, text] : swept_values(p.params, t.swept)) {
            // With exceptions off, a text that is not JSON gives a discarded value instead of a
            // throw: 0.5 is stored as a number, while a bare word such as abc fails to parse and
            // is stored as a string.
            ordered_json v = ordered_json::parse(text, nullptr, false);
            row[name] = v.is_discarded() ? ordered_json(text) : v;  // a number, or a name
        }
        row["status"] = status_name(st.status);
        row["exit_code"] = st.exit ? ordered_json(st.exit->exit_code) : ordered_json(nullptr);
        // This parse does throw on bad text, so json[h] must hold valid JSON. A point without
        // headline figures gets null under each figure name, which keeps the figure keys the same
        // in every row.
        for (size_t h = 0; h < headline_columns().size(); ++h)
            row[headline_columns()[h].name] =
                st.headline ? ordered_json::parse(st.headline->json[h]) : ordered_json(nullptr);
        row["build"] = st.headline ? ordered_json(st.build) : ordered_json(nullptr);
        // The key is left out rather than set to false, so a reader must test for its presence.
        if (st.other_build && st.headline) row["other_build"] = true;
        row["wall_seconds"] = st.exit ? ordered_json(st.exit->wall_seconds) : ordered_json(nullptr);
        row["backend"] = st.exit ? st.exit->backend : "";
        row["where"] = st.exit ? st.exit->where : "";
        row["folder"] = "points/" + p.id;
        row["label"] = p.label;
        if (st.status != PointStatus::complete) row["why"] = st.why;
        j["points"].push_back(row);
    }
    return j.dump(2) + "\n";
}

void write_sweep_table(const std::filesystem::path& dir, const SweepTable& t,
                       const std::string& sweep_file, const std::string& input_dir) {
    write_file_whole(dir / "sweep.csv", sweep_csv(t));
    write_file_whole(dir / "sweep.json", sweep_json(t, sweep_file, input_dir));
}

}  // namespace olg::workflow
