#include <string>

#include "simulation/simul1.hpp"

namespace olg {

namespace {

template <int N>
void write_values(const io::RunIo& rio, const std::string& name, const double* x) {
    auto f = rio.open(name, io::Mode::Replace);
    for (int k = 0; k < N; ++k) f.F(x[k], 16, 4);
    f.close();
}

}  // namespace

void write_series_files(const PeriodSeries& s, const io::RunIo& rio) {
    struct Item {
        const char* name;
        const PeriodSeries::S* x;
    };
    const Item items[] = {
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
    for (const Item& it : items) write_values<T>(rio, it.name, it.x->data());
}

void write_statistics_files(const std::array<GroupMeans, NSTATVAR>& mean, const io::RunIo& rio) {
    // Groupings in file order; each array is written whole in storage order
    // (first index fastest).
    const auto name = [](const char* g, int v) {
        return std::string("mean_") + g + "_" + std::string(stat_var_name[static_cast<size_t>(v)]) + ".txt";
    };
    for (int v = 0; v < NSTATVAR; ++v)
        write_values<NAGE * NTYPE * NAGG>(rio, name("abs", v), mean[static_cast<size_t>(v)].abs.data());
    for (int v = 0; v < NSTATVAR; ++v)
        write_values<NAGE * NAGG>(rio, name("as", v), mean[static_cast<size_t>(v)].as.data());
    for (int v = 0; v < NSTATVAR; ++v)
        write_values<NAGE * NTYPE>(rio, name("ab", v), mean[static_cast<size_t>(v)].ab.data());
    for (int v = 0; v < NSTATVAR; ++v)
        write_values<NTYPE * NAGG>(rio, name("bs", v), mean[static_cast<size_t>(v)].bs.data());
    for (int v = 0; v < NSTATVAR; ++v)
        write_values<NAGE>(rio, name("a", v), mean[static_cast<size_t>(v)].a.data());
    for (int v = 0; v < NSTATVAR; ++v)
        write_values<NAGG>(rio, name("s", v), mean[static_cast<size_t>(v)].s.data());
    for (int v = 0; v < NSTATVAR; ++v)
        write_values<NTYPE>(rio, name("b", v), mean[static_cast<size_t>(v)].b.data());
}

}  // namespace olg
