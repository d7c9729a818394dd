/*
 * Reads the estimation file, a TOML document, into an EstimationFile and refuses one whose parts
 * do not fit together. Three tables of fields describe the keys; the same tables drive the reading
 * and the reference text of estimation_file_markdown. read_estimation_file goes from the top keys
 * to the base and the free parameters, then [estimation], the moments and the search, and builds
 * the data covariance last, since it needs the finished list of moments. Errors leave through
 * io::Source::bad, and the code after each such call relies on it not returning.
 */
#include "workflow/estimation_file.hpp"

#include <cmath>
#include <cstdlib>
#include <set>
#include <span>
#include <sstream>

#include "io/errors.hpp"
#include "io/toml_schema.hpp"
#include "setup/dims.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;
using io::line_of;
using io::Type;

namespace {

// More replications than this is a mistake in the file, not an estimate.
constexpr long long kMaxReplications = 1000;
// A covariance file holds a small matrix.
constexpr std::size_t kMaxCovarianceBytes = std::size_t{1} << 20;
// Entries (i, j) and (j, i) of a covariance file may differ by this much
// relatively (rounding in the file); the matrix used is their mean.
constexpr double kSymmetry = 1e-10;

// Holds the two paths as written in the file; read_estimation_file resolves them. An empty string
// means the key was not given.
struct EstimationPaths {
    std::string base, input_dir;
};

// The entries of type table and tables have no accessor into EstimationPaths: they make the key
// known and documented, while its contents are read separately from the root table.
const io::Field<EstimationPaths> kTopFields[] = {
    {.table = "", .key = "base", .type = Type::text,
     .doc = "the parameter file every evaluation starts from, taken from the estimation file's folder",
     .text = [](EstimationPaths& c) { return &c.base; }, .absent = "the built-in calibration"},
    {.table = "", .key = "input_dir", .type = Type::text,
     .doc = "the folder of the two demographic input files, taken from the estimation file's folder",
     .text = [](EstimationPaths& c) { return &c.input_dir; }, .absent = "the working folder"},
    {.table = "", .key = "iteration", .type = Type::table,
     .doc = "keys of the parameter file's [iteration] table: the stopping rule of every evaluation",
     .absent = "the base's"},
    {.table = "", .key = "free", .type = Type::tables,
     .doc = "one table per estimated parameter, as in a calibration file", .absent = "required"},
    {.table = "", .key = "moment", .type = Type::tables,
     .doc = "one table per data moment, with the keys below", .absent = "required"},
    {.table = "", .key = "estimation", .type = Type::table,
     .doc = "the data sample, the replications and the weighting, with the keys below",
     .absent = "required"},
    {.table = "", .key = "search", .type = Type::table,
     .doc = "the search and its budget, as in a calibration file", .absent = "the defaults"},
};

// The text in .absent only documents a key. That value is required, and that se is required or
// forbidden depending on the covariance, is enforced in read_moment.
const io::Field<DataMoment> kMomentFields[] = {
    {.table = "moment", .key = "figure", .type = Type::text,
     .doc = "a headline figure of the run summary (a column of sweep.csv)",
     .text = [](DataMoment& m) { return &m.figure; }, .absent = "required"},
    {.table = "moment", .key = "value", .type = Type::real,
     .range = io::any_finite("a data moment is a number"), .doc = "its value in the data",
     .reals = [](DataMoment& m) { return std::span<double>(&m.value, 1); }, .absent = "required"},
    {.table = "moment", .key = "se", .type = Type::real,
     .range = io::above(0.0, "a standard error is positive"),
     .doc = "its standard error in the data",
     .reals = [](DataMoment& m) { return std::span<double>(&m.se, 1); },
     .absent = "required unless [estimation] covariance is given"},
};

// The order must match the enumerators of Weighting, because the weighting field casts between an
// index in this list and the enum. With this list, "diagonal" is index 1 and becomes
// static_cast<Weighting>(1).
constexpr const char* kWeightingNames[] = {"identity", "diagonal", "optimal"};

// Views a single count as a span of length one, the form the .counts accessors return. The span
// points into the settings object, so it is valid only as long as that object is.
std::span<std::size_t> count_of(std::size_t& n) { return {&n, 1}; }

const io::Field<EstimationSettings> kEstimationFields[] = {
    {.table = "estimation", .key = "observations", .type = Type::integer,
     .range = io::at_least(1, "a data sample holds at least one observation"),
     .doc = "the size of the data sample",
     .counts = [](EstimationSettings& e) { return count_of(e.observations); }, .absent = "required"},
    {.table = "estimation", .key = "replications", .type = Type::integer,
     .range = io::between(1, true, kMaxReplications, true, "more is a mistake, not an estimate"),
     .doc = "simulated economies averaged at every evaluation, each with its own seeds",
     .counts = [](EstimationSettings& e) { return count_of(e.replications); }},
    {.table = "estimation", .key = "weighting", .type = Type::name,
     .doc = "the weighting of the moments: identity, the inverse of their variances, or two-step "
            "optimal",
     .choices = kWeightingNames,
     .get_choice = [](const EstimationSettings& e) { return static_cast<int>(e.weighting); },
     .set_choice = [](EstimationSettings& e, int i) { e.weighting = static_cast<Weighting>(i); }},
    {.table = "estimation", .key = "covariance", .type = Type::text,
     .doc = "a comma-separated file of the data moments' covariance, used instead of their se",
     .text = [](EstimationSettings& e) { return &e.covariance; }, .absent = "the moments' se"},
    {.table = "estimation", .key = "noise_seeds", .type = Type::integer,
     .range = io::between(10, true, kMaxReplications, true,
                          "a covariance of the simulated moments needs at least 10 draws"),
     .doc = "extra seed pairs at the estimate whose economies measure the noise of one simulated "
            "economy's moments",
     .counts = [](EstimationSettings& e) { return count_of(e.noise_seeds); }},
    {.table = "estimation", .key = "jacobian_step", .type = Type::real,
     .range = io::between(0.0, false, 0.25, true, "a share of the bounds' width, at most a quarter"),
     .doc = "the first step of the central differences of the moments, a share of each free "
            "parameter's bounds; doubled while the moments move less than 10 times their noise",
     .reals = [](EstimationSettings& e) { return std::span<double>(&e.jacobian_step, 1); }},
};

// Reads the [[moment]] table with index i (from 0; messages count from 1). `seen` carries the
// figures of the earlier tables across calls, so the caller must pass the same set for the whole
// file.
DataMoment read_moment(const io::Source& src, const toml::table& t, size_t i, std::set<std::string>& seen,
                       bool covariance_given) {
    const std::span<const io::Field<DataMoment>> fields(kMomentFields);
    const std::string where = "moment " + std::to_string(i + 1);
    DataMoment m;
    m.line = line_of(t);
    const toml::node* figure = t.get("figure");
    if (!figure) src.bad(m.line, where + " needs figure = \"NAME\", one of " + moment_figure_list());
    // The figure is read ahead of the other keys so that m.figure can prefix the messages of
    // read_table below, which goes over the whole table, figure included.
    io::read_field(src, *io::find_field(fields, "moment", "figure"), m, "figure", *figure, line_of(*figure));
    const io::KeyLines lines = io::read_table(src, fields, "moment", t, m, "", m.figure + ": ", where);
    const int fl = lines.at("figure");
    if (!is_moment_figure(m.figure))
        src.bad(fl, "figure = \"" + m.figure + "\" is not a moment of the run summary; the figures are " +
                        moment_figure_list());
    // insert reports false when the figure is already in the set, so the second table of a pair is
    // the one refused. A repeated moment would also make the covariance matrix singular if its
    // rows were repeated.
    if (!seen.insert(m.figure).second) src.bad(fl, "'" + m.figure + "' is a moment twice");
    if (!lines.count("value")) src.bad(m.line, where + " (" + m.figure + ") needs its value");
    // The noise of the data has exactly one source: either each moment has an se or none has,
    // depending on whether the covariance key is present.
    if (covariance_given && lines.count("se"))
        src.bad(lines.at("se"), m.figure +
                                    ": se and [estimation] covariance both give the data's noise; "
                                    "give one of them");
    if (!covariance_given && !lines.count("se"))
        src.bad(m.line, where + " (" + m.figure +
                            ") needs its standard error, se, unless [estimation] covariance is given");
    return m;
}

// The fields of a line of a comma-separated file, trimmed of blanks.
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, ',')) {
        // Stripping \r as well as blanks lets files with Windows line ends pass, where the last
        // cell of each line would otherwise end in \r.
        const size_t a = cell.find_first_not_of(" \t\r");
        const size_t b = cell.find_last_not_of(" \t\r");
        out.push_back(a == std::string::npos ? std::string() : cell.substr(a, b - a + 1));
    }
    // getline yields no cell after a final comma, so the empty one is added here: "a,b," gives
    // three cells, the last empty, and the column count of the caller then catches it. An empty
    // line gives no cells.
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

// The data moments' covariance from its file, in the order of `moments`.
Matrix read_covariance(const fs::path& file, const std::vector<DataMoment>& moments) {
    const std::string text = io::read_capped(file, "covariance file", kMaxCovarianceBytes);
    const io::Source src(file.string());
    std::vector<std::string> lines;
    {
        std::istringstream in(text);
        std::string l;
        while (std::getline(in, l)) lines.push_back(l);
    }
    while (!lines.empty() && lines.back().find_first_not_of(" \t\r") == std::string::npos) lines.pop_back();
    const size_t m = moments.size();
    std::string order;
    for (const DataMoment& d : moments) order += (order.empty() ? "" : ",") + d.figure;
    if (lines.empty()) src.bad(0, "the file is empty; its header names the moments: " + order);
    const std::vector<std::string> head = cells(lines[0]);
    if (head.size() != m)
        src.bad(1, "the header has " + std::to_string(head.size()) + " columns for " + std::to_string(m) +
                       " moments; it names the moments in the order of the [[moment]] tables: " + order);
    // The names must match position by position, not just as a set: the matrix is stored by index,
    // so a different order would silently give moments each other's variances.
    for (size_t j = 0; j < m; ++j)
        if (head[j] != moments[j].figure)
            src.bad(1, "column " + std::to_string(j + 1) + " is '" + head[j] + "' where moment " +
                           std::to_string(j + 1) + " is '" + moments[j].figure +
                           "'; the header names the moments in the order of the [[moment]] tables: " +
                           order);
    // One header plus m rows. Trailing blank lines were dropped above, but a blank line in the
    // middle still counts as a row and is refused here or by the column count.
    if (lines.size() != m + 1)
        src.bad(static_cast<int>(lines.size()), "the matrix has " + std::to_string(lines.size() - 1) +
                                                    " rows for " + std::to_string(m) + " moments");
    Matrix c(m, m);
    for (size_t i = 0; i < m; ++i) {
        const int line = static_cast<int>(i + 2);
        const std::vector<std::string> row = cells(lines[i + 1]);
        if (row.size() != m)
            src.bad(line, "the row of " + moments[i].figure + " has " + std::to_string(row.size()) +
                              " values for " + std::to_string(m) + " moments");
        for (size_t j = 0; j < m; ++j) {
            char* end = nullptr;
            const double v = row[j].empty() ? NAN : std::strtod(row[j].c_str(), &end);
            // The empty test must come first, because `end` is still null for an empty cell.
            // Requiring *end to be the terminator refuses partly numeric cells such as "1.5x", and
            // isfinite refuses "nan", "inf" and values that overflow a double.
            if (row[j].empty() || *end != '\0' || !std::isfinite(v))
                src.bad(line, "column " + std::to_string(j + 1) + " ('" + row[j] + "') is not a finite number");
            c(i, j) = v;
        }
    }
    for (size_t i = 0; i < m; ++i) {
        // Written as a negated comparison, so zero is refused along with negative values.
        if (!(c(i, i) > 0.0))
            src.bad(static_cast<int>(i + 2), "the variance of " + moments[i].figure + " is " + io::shortest_text(c(i, i)) +
                                                 "; a variance must be positive");
        for (size_t j = 0; j < i; ++j) {
            const double a = c(i, j), b = c(j, i);
            // The tolerance scales with the larger entry: 0.5 against 0.50000000001 differ by
            // 1e-11, under the limit of about 5e-11, and pass. Two zeros pass as well, since 0 > 0
            // is false.
            if (std::fabs(a - b) > kSymmetry * std::fmax(std::fabs(a), std::fabs(b)))
                src.bad(static_cast<int>(i + 2), "the matrix is not symmetric: " + moments[i].figure + " with " +
                                                     moments[j].figure + " is " + io::shortest_text(a) + " here and " +
                                                     io::shortest_text(b) + " on line " + std::to_string(j + 2));
            // Writing the mean to both places makes the matrix exactly symmetric. With j < i each
            // pair is visited once, so no entry is compared after it was changed.
            c(i, j) = c(j, i) = 0.5 * (a + b);
        }
    }
    // Positive variances and symmetry are not enough: variances of 1 and 1 with a covariance of 2
    // have determinant 1 − 4 = −3. The test runs on the averaged matrix, the one that is returned.
    if (!positive_definite(c))
        src.bad(0, "the matrix is not positive definite: some combination of the moments would have no "
                   "noise");
    return c;
}

}  // namespace

std::string estimation_file_markdown() {
    std::string out;
    // A generic lambda, because the three field tables have different struct types. `defaults` is
    // a freshly constructed struct from which each row can take the value that holds when its key
    // is left out.
    auto table = [&](const char* title, auto fields, auto defaults) {
        out += std::string(title) + "\n\n" + io::kMarkdownHead;
        for (const auto& f : fields) out += io::markdown_row(f, defaults);
    };
    table("The top of the file (`[[free]]`, `[iteration]` and `[search]` as in a calibration file):",
          std::span(kTopFields), EstimationPaths{});
    table("\nEach `[[moment]]` table:", std::span(kMomentFields), DataMoment{});
    table("\nThe `[estimation]` table:", std::span(kEstimationFields), EstimationSettings{});
    return out;
}

// Returns a fully checked file or throws; no partly filled result reaches the caller. The
// calibration part is filled in place through `cf`, a reference into `ef`.
EstimationFile read_estimation_file(const fs::path& file) {
    const io::TomlText tf = io::read_toml(file, "estimation file", kMaxEstimationFileBytes);
    EstimationFile ef;
    CalibrationFile& cf = ef.calibration;
    cf.file = file;
    cf.text = tf.text;
    const toml::table& root = *tf.document;
    const io::Source src(file.string());

    EstimationPaths paths;
    const io::KeyLines top = io::read_top(
        src, std::span<const io::Field<EstimationPaths>>(kTopFields), root, paths, "estimation file",
        " (the other parameters of the evaluations go into the base parameter file)");
    if (!paths.base.empty()) cf.base = io::beside(file, paths.base);
    // Without input_dir the folder is the process's working folder, not the folder of the
    // estimation file, against which a given path is resolved.
    cf.input_dir = paths.input_dir.empty() ? fs::current_path() : io::beside(file, paths.input_dir);
    read_base_and_free(src, root, top, cf);

    const toml::table* est = src.table(root, "estimation");
    if (!est) src.bad(0, "no [estimation] table: give at least its observations, the size of the data sample");
    const io::KeyLines elines =
        io::read_table(src, std::span<const io::Field<EstimationSettings>>(kEstimationFields), "estimation",
                       *est, ef.settings, "estimation.", "", "[estimation]");
    if (!elines.count("observations"))
        src.bad(line_of(*est), "[estimation] needs observations, the size of the data sample");
    // Needed before the moments are read, since it decides whether each of them must or must not
    // have an se; [estimation] is therefore read first, wherever it stands in the file. The
    // presence of the key counts, not its text.
    const bool covariance_given = elines.count("covariance") > 0;

    std::set<std::string> seen;
    const std::vector<const toml::table*> tables = src.tables(root, "moment");
    if (tables.empty()) src.bad(0, "no moment: give one [[moment]] table per data moment");
    for (size_t i = 0; i < tables.size(); ++i)
        ef.moments.push_back(read_moment(src, *tables[i], i, seen, covariance_given));
    // Equal numbers are allowed: three moments can pin down three parameters, though no moment is
    // then left over to test the model. Two moments for three parameters are refused.
    if (ef.moments.size() < cf.free.size())
        src.bad(0, std::to_string(ef.moments.size()) + " moments cannot identify " +
                       std::to_string(cf.free.size()) + " free parameters: give at least as many [[moment]] "
                                                        "tables as [[free]] ones");

    read_search_and_start(src, root, cf);

    // Replication r and noise seed n run with the base's seeds plus r − 1 and
    // plus replications + n − 1: every one must be a seed.
    const long long offsets =
        static_cast<long long>(ef.settings.replications + ef.settings.noise_seeds) - 1;
    // With 20 replications and 100 noise seeds the offsets run from 0 to 119, so each base seed
    // may be at most kMaxSeed − 119. Checking here stops a long estimate from reaching an invalid
    // seed only at its noise runs.
    for (const auto& [name, seed] : {std::pair{"population.seed", cf.params.population_seed},
                                     std::pair{"aggregate.seed", cf.params.aggregate_seed}})
        if (seed + offsets > kMaxSeed)
            src.bad(line_of(*est), std::string("the base's ") + name + " = " + std::to_string(seed) +
                                       " plus the " + std::to_string(offsets) +
                                       " further seeds of the replications and the noise seeds passes " +
                                       std::to_string(kMaxSeed) + ", the last seed");

    if (covariance_given) {
        ef.covariance_file = io::beside(file, ef.settings.covariance);
        try {
            ef.data_covariance = read_covariance(ef.covariance_file, ef.moments);
        } catch (const InputError& e) {
            // Reports the error again at the covariance key of the estimation file, keeping the
            // inner message, so the user sees both the key and the place in the matrix file.
            src.bad(elines.at("covariance"), std::string("estimation.covariance: ") + e.what());
        }
    } else {
        std::vector<double> var;
        // Without a covariance file the moments count as uncorrelated: an se of 0.02 becomes a
        // variance of 0.0004 on the diagonal, with zeros elsewhere. The order is that of
        // ef.moments, as for a matrix read from a file.
        for (const DataMoment& m : ef.moments) var.push_back(m.se * m.se);
        ef.data_covariance = diagonal_matrix(var);
    }
    return ef;
}

}  // namespace olg::workflow
