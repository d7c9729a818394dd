// The panel extracts: what household 1, household guy2 and the window of
// households did, period by period.
#pragma once

#include <vector>

#include "io/run_io.hpp"
#include "simulation/aggregates.hpp"

namespace olg {

// The 27 panel-extract files: household 1, household guy2 and the window of
// households in the last periods, nine files each (y, b, c, h, l, adj, d,
// age, rh). Each file is written by one thread at a time, in period order.
class Extracts {
public:
    static constexpr int kVars = 9;
    // Creates (or empties) the files.
    explicit Extracts(const io::RunIo& rio);

    // The lines of period records r for household 1 and household guy2
    // (all nine files each), and of the window's households i = lo..hi for
    // variable v; `ages` are the ages of the period.
    void write_first(const PeriodRecords& r, const std::uint8_t* ages);
    void write_guy2(const PeriodRecords& r, const std::uint8_t* ages, int guy2);
    void write_window(int v, const PeriodRecords& r, const std::uint8_t* ages, int lo, int hi);
    void close();

private:
    enum Group { kFirst, kGuy2, kWindow, kGroups };
    // Line of variable v of household i (age a) in its file of group g.
    void write(Group g, int v, const PeriodRecords& r, int i, int a);
    std::vector<io::OutFile> files_;
};

}  // namespace olg
