/*
 * Writes the period series and the group means of a simulation to text files, one value per line.
 * Both entry points only build a list of file names, array pointers and lengths, which one shared
 * routine then writes in parallel. No values are copied into the list, so the arrays passed in
 * must stay unchanged until the call returns.
 */
#include <exception>
#include <string>
#include <vector>

#include "simulation/simul1.hpp"

namespace olg {

namespace {

// One file of reals, one value per line in F16.4.
struct ValueFile {
    std::string name;
    // Borrowed from the caller's array, which must hold at least n values.
    const double* x;
    int n;
};

// Writes the files side by side (each file by one thread, in its own line
// order); the failure of the first file in the list that failed is thrown.
void write_value_files(const std::vector<ValueFile>& files, const io::RunIo& rio) {
    const int n = static_cast<int>(files.size());
    // One slot per file: an exception may not leave an iteration of the parallel loop, so it is
    // parked here, and as each iteration touches only its own slot no lock is needed.
    std::vector<std::exception_ptr> errors(files.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int k = 0; k < n; ++k) {
        const ValueFile& vf = files[static_cast<size_t>(k)];
        try {
            auto f = rio.open(vf.name, io::Mode::Replace);
            for (int i = 0; i < vf.n; ++i) f.F(vf.x[i], 16, 4);
            f.close();
        } catch (...) {
            errors[static_cast<size_t>(k)] = std::current_exception();
        }
    }
    // Reached once every file has been tried, so one failure does not stop the others from being
    // written.
    for (auto& e : errors) {
        if (e) std::rethrow_exception(e);
    }
}

}  // namespace

void write_series_files(const PeriodSeries& s, const io::RunIo& rio) {
    const std::pair<const char*, const PeriodSeries::S*> items[] = {
        {"totKoverL.txt", &s.totKoverL},
        {"totK.txt", &s.totK},
        {"totS.txt", &s.totS},
        {"totH.txt", &s.totH},
        {"totRH.txt", &s.totRH},
        {"totL.txt", &s.totL},
        {"totC.txt", &s.totC},
        {"totV.txt", &s.totV},
        {"totAC.txt", &s.totAC},
        {"totD.txt", &s.totD},
        {"totZeta.txt", &s.totZeta},
        {"totZ.txt", &s.totZ},
        {"totETA.txt", &s.totETA},
        {"totD_lowbeta.txt", &s.totD_lowbeta},
        {"totD_highbeta.txt", &s.totD_highbeta},
        {"totH_lowbeta.txt", &s.totH_lowbeta},
        {"totH_highbeta.txt", &s.totH_highbeta},
        {"totC_lowbeta.txt", &s.totC_lowbeta},
        {"totC_highbeta.txt", &s.totC_highbeta},
        {"totL_lowbeta.txt", &s.totL_lowbeta},
        {"totL_highbeta.txt", &s.totL_highbeta},
        {"totZeta_lowbeta.txt", &s.totZeta_lowbeta},
        {"totZeta_highbeta.txt", &s.totZeta_highbeta},
        {"interest.txt", &s.interest},
        {"wage.txt", &s.wage},
        {"hprice.txt", &s.hprice},
        {"totNFA.txt", &s.totNFA},
    };
    std::vector<ValueFile> files;
    // The list keeps the order of the table above, which decides whose failure is reported if
    // several files fail.
    for (const auto& [name, x] : items) files.push_back({name, x->data(), kPeriods});
    write_value_files(files, rio);
}

void write_statistics_files(const std::array<GroupMeans, NSTATVAR>& mean, const io::RunIo& rio) {
    // Groupings in file order; each array is written whole in storage order
    // (first index fastest).
    std::vector<ValueFile> files;
    // n must be the product of the extents of the array that pick returns, as nothing here checks
    // it.
    const auto add = [&](const char* g, const auto& pick, int n) {
        for (int v = 0; v < NSTATVAR; ++v) {
            const std::string name =
                std::string("mean_") + g + "_" + std::string(stat_var_name[static_cast<size_t>(v)]) + ".txt";
            files.push_back({name, pick(mean[static_cast<size_t>(v)]), n});
        }
    };
    add("abs", [](const GroupMeans& m) { return m.abs.data(); }, NAGE * NTYPE * NAGG);
    add("as", [](const GroupMeans& m) { return m.as.data(); }, NAGE * NAGG);
    add("ab", [](const GroupMeans& m) { return m.ab.data(); }, NAGE * NTYPE);
    add("bs", [](const GroupMeans& m) { return m.bs.data(); }, NTYPE * NAGG);
    add("a", [](const GroupMeans& m) { return m.a.data(); }, NAGE);
    add("s", [](const GroupMeans& m) { return m.s.data(); }, NAGG);
    add("b", [](const GroupMeans& m) { return m.b.data(); }, NTYPE);
    write_value_files(files, rio);
}

}  // namespace olg
