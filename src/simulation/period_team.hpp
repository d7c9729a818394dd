// The pipelined executor of the simulated periods: a team of threads runs
// the steps of PeriodSteps, those of two periods side by side. This is
// scheduling only; what is computed is the steps' own, so the results equal
// simulate_period's bit for bit whatever the team's size.
#pragma once

#include <optional>

#include "sched/round_team.hpp"
#include "sched/thread_team.hpp"
#include "simulation/period.hpp"

namespace olg {

class PeriodTeam {
public:
    // A team of up to team.threads (0: omp_get_max_threads()), no more than
    // the panel pays for.
    PeriodTeam(PeriodSteps& steps, const sched::TeamPolicy& team);
    // Periods kFirst..last_period() of steps, from start() to finish().
    void run();

private:
    int between_rounds();
    void prepare(int t, int team);
    void parallel_work(int me, int team, bool first);
    void add_capital(int chunk);

    PeriodSteps& steps_;
    const int threads_;
    const bool measured_;
    int team_ = 1;
    sched::TeamSizer sizer_{1};
    // The prepared round: the period whose households it steps and the one
    // whose later sums run beside them (0: none), and the queues of its work.
    int round_t_ = PeriodSteps::kFirst;
    int cur_t_ = 0, later_t_ = 0;
    sched::DealtShares ranges_;    // chunks of households, a share per thread
    sched::OrderedFold capital_;  // the capital sums over the chunks stepped
    sched::ItemQueue later_items_;
    sched::ItemErrors errors_;
    std::optional<sched::RoundTeam> rounds_;
};

}  // namespace olg
