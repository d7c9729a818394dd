/*
 * Writes selected households' period records to text files, one value per line call, with one file
 * per variable and group. The files sit in one flat list, group by group, and the writers find
 * theirs by position, so the opening order and the variable numbers must agree.
 */
#include "simulation/extracts.hpp"

#include <string>

namespace olg {

static_assert(NAGE <= 99, "the extracts write ages in two columns");

Extracts::Extracts(const io::RunIo& rio) {
    static const char* const suffix[kGroups] = {"_1", "_2", ""};
    static const char* const var[kVars] = {"y", "b", "c", "h", "l", "adj", "d", "age", "rh"};
    files_.reserve(kGroups * kVars);
    for (int g = 0; g < kGroups; ++g) {
        for (const char* v : var) {
            files_.push_back(rio.open(std::string("sim_") + v + suffix[g] + ".txt", io::Mode::Replace));
        }
    }
}

void Extracts::write(Group g, int v, const PeriodRecords& r, int i, int a) {
    // Variable 3 (h) of kGuy2 is entry 1 * 9 + 3 = 12, which the constructor opened as
    // sim_h_2.txt.
    io::OutFile& f = files_[static_cast<size_t>(g * kVars + v)];
    const size_t k = static_cast<size_t>(i - 1);
    // The case numbers follow the order of var in the constructor; reordering one without the
    // other would put values in the wrong files.
    switch (v) {
        case 0: f.F(r.y[k], 16, 4); break;
        case 1: f.F(r.b_next[k], 16, 4); break;
        case 2: f.F(r.c[k], 16, 4); break;
        case 3: f.F(r.h_next[k], 16, 4); break;
        case 4: f.F(r.l[k], 16, 4); break;
        case 5: f.F(r.adj[k], 16, 4); break;
        case 6: f.F(r.d[k], 16, 4); break;
        case 7: f.I(a, 2); break;
        default: f.F(r.rh[k], 16, 4); break;
    }
}

void Extracts::write_first(const PeriodRecords& r, const std::uint8_t* ages) {
    for (int v = 0; v < kVars; ++v) write(kFirst, v, r, 1, ages[0]);
}

void Extracts::write_guy2(const PeriodRecords& r, const std::uint8_t* ages, int guy2) {
    for (int v = 0; v < kVars; ++v) write(kGuy2, v, r, guy2, ages[guy2 - 1]);
}

// Takes a single variable, so different variables go to different files; a window with lo above hi
// writes nothing.
void Extracts::write_window(int v, const PeriodRecords& r, const std::uint8_t* ages, int lo, int hi) {
    for (int i = lo; i <= hi; ++i) write(kWindow, v, r, i, ages[i - 1]);
}

void Extracts::close() {
    for (auto& f : files_) f.close();
}

}  // namespace olg
