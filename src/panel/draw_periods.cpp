// The ages and histories of the panel's periods, stepped by a team over
// chunks of households.
//
// A correction walks the households of its pool in increasing order and
// moves the members whose running count meets its picks. Pool membership
// depends only on a household's own draw or state, which only its own move
// changes, so the moves of a walk are known from the picks and the pool's
// size alone, and each chunk of households can apply its share of them once
// it knows how many pool members lie before it. A period is therefore one
// pass of the team over the chunks (the moves of the period before, the new
// ages, the raw income states and the chunk's counts) and one short serial
// step (the counts summed in chunk order, the selections of every
// correction with their generators, each chunk's share of the picks, the
// count checks), during which the other threads draw the next period's
// blocks, each part from the generator jumped to its first household. The
// selections decide the seed word of the next period's income draws: those
// are drawn from the word they will most likely start from, and drawn again
// by the pass in the rare period whose word is another.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <sstream>
#include <utility>
#include <vector>

#include <omp.h>

#include "panel/draws.hpp"
#include "panel/seed_words.hpp"
#include "panel/stages.hpp"
#include "sched/free_processors.hpp"
#include "sched/round_team.hpp"
#include "sched/thread_team.hpp"

namespace olg::panel {

namespace {

// A chunk's counts of the households of each age, of those whose survival
// draw lies above surv(a) and of those whose draw equals it, packed in one
// word per age: a chunk holds fewer than 2^kField households.
constexpr int kField = 21;
constexpr std::uint64_t kFieldMask = (std::uint64_t{1} << kField) - 1;
constexpr int kMostPerChunk = 1 << (kField - 1);
inline int field(std::uint64_t w, int k) { return static_cast<int>((w >> (kField * k)) & kFieldMask); }

// The share of one walk's picks that fall in a chunk: picks [k0, k1), with
// `counted` pool members before the chunk.
struct Share {
    int k0 = 0, k1 = 0, counted = 0;
};

// A part of the households whose blocks of draws are drawn as one job,
// and the period and seed word its blocks were drawn for.
struct DrawJob {
    int lo = 0, hi = 0;  // households [lo, hi), 0-based
    int survival_for = 0, income_for = 0;
    std::int32_t income_word = 0;
};
constexpr size_t kJobsPerChunk = 4;

struct alignas(64) Chunk {
    int lo = 0, hi = 0;                                   // households [lo, hi), 0-based
    std::pair<size_t, size_t> jobs;                       // its parts [first, second) of the draws
    std::array<std::uint64_t, NAGE + 2> ages{};           // packed counts by the age of the period before
    std::array<std::array<int, NY + 1>, NTYPE> incomes{};  // households by type and raw income state
    std::array<Share, NAGE> deaths{};                     // share of the death correction of age a
    std::array<std::array<Share, NY + 1>, NTYPE> moves{};  // share of the income correction (ib, iy)
};

// A death correction of one period: the pool is the households of age a
// with a draw above surv(a) (dir > 0: too many deaths) or below it (dir <
// 0), and a moved household's draw becomes `to`.
struct DeathWalk {
    int dir = 0;
    double to = 0.0;
    std::vector<int> picks;  // the moved ones
};

// An income correction: households of state iy - 1 move up (up) or of
// state iy down.
struct IncomeWalk {
    bool up = false;
    std::vector<int> picks;  // the moved ones
};

constexpr int kBatch = 32;
constexpr double kNever = std::numeric_limits<double>::infinity();

}  // namespace

int panel_team(int threads, int households) {
    // The largest T with kHouseholdsPerTeamMate T^2 <= households, in
    // integers: T <= households / (kHouseholdsPerTeamMate T).
    int team = 1;
    while (team < threads && static_cast<long long>(kHouseholdsPerTeamMate) * (team + 1) * (team + 1) <= households)
        ++team;
    return team;
}

PeriodLines draw_periods(const Demography& demo, const Population& pop, int periods, std::uint8_t* age_sim,
                         const Chains& ch, int n_type1, int population_seed, int aggregate_seed,
                         std::uint8_t* state_sim, int parts_wanted) {
    const size_t np = static_cast<size_t>(pop.num_pop);
    // The ages and the histories share no draws: each has its generator,
    // selector and console lines.
    std::ostringstream age_lines, history_lines;
    io::Console age_console(age_lines, nullptr), history_console(history_lines, nullptr);
    Draws age_d(population_seed), history_d(population_seed);
    Selector age_sel, history_sel;
    const IncomeDraws incomes(ch, pop.num_pop, n_type1);
    const Vec1<int, NAGE> death_target = death_targets(demo, pop);
    std::array<double, NAGE + 2> surv{};
    for (int a = 1; a <= NAGE; ++a) surv[static_cast<size_t>(a)] = demo.surv(a);

    // Income states of periods of either parity, survival draws of the
    // period stepped and the one before, income draws of one period.
    std::array<std::vector<std::uint8_t>, 2> inc{std::vector<std::uint8_t>(np), std::vector<std::uint8_t>(np)};
    std::array<std::vector<double>, 2> survival{std::vector<double>(np), std::vector<double>(np)};
    std::vector<double> income_u(np);
    auto ages_of = [&](int t) { return age_sim + np * static_cast<size_t>(t - 1); };
    auto states_of = [&](int t) { return state_sim + np * static_cast<size_t>(t - 1); };
    auto inc_of = [&](int t) { return inc[static_cast<size_t>(t & 1)].data(); };
    auto survival_of = [&](int t) { return survival[static_cast<size_t>(t & 1)].data(); };

    // Period 1 and the aggregate history, whose states every period's
    // combined states carry.
    std::vector<int> ia_of(static_cast<size_t>(periods) + 1, 1);
    {
        history_d.reseed(kSeedInitialIncome);
        history_d.fill(income_u.data(), np);
        incomes.first(inc_of(1), state_sim, income_u.data(), history_d, history_sel, history_console);
        std::vector<double> vA(static_cast<size_t>(periods) + 1);
        history_d.reseed(kSeedAggregate, aggregate_seed);
        history_d.fill(vA.data() + 1, static_cast<size_t>(periods));
        const AggregateChain chain(ch);
        for (int t = 2; t <= periods; ++t)
            ia_of[static_cast<size_t>(t)] = chain.next(ia_of[static_cast<size_t>(t - 1)], vA[static_cast<size_t>(t)]);
    }
    // The income draws continue from the most recent seed word.
    if (periods >= 2) history_d.reseed(history_d.seed_word() + 2);

    std::array<DeathWalk, NAGE> deaths;
    std::array<std::array<IncomeWalk, NY + 1>, NTYPE> moves;
    std::vector<Chunk> chunks;
    std::vector<DrawJob> jobs;
    // Households by age of the period whose deaths were corrected last and
    // the ages corrected, for that period's death checks.
    std::array<int, NAGE + 2> n_before{};
    std::array<bool, NAGE> corrected{};

    // The blocks of draws, in parts of the households: a part's survival
    // draws of period t, its income draws of period t from the generator
    // `from` (reseeded for them), and both of period t + 1 while the
    // selections of period t are made, the income draws from the seed word
    // they most likely start from: almost always the one the correction of
    // the second type's income state 2 leaves.
    auto draw_survival = [&](DrawJob& job, int t) {
        Draws d(population_seed);
        d.reseed(kSeedSurvival * t);
        d.skip(static_cast<std::uint64_t>(job.lo));
        d.fill(survival_of(t) + job.lo, static_cast<size_t>(job.hi - job.lo));
        job.survival_for = t;
    };
    auto draw_income = [&](DrawJob& job, int t, const Draws& from) {
        Draws d = from;
        d.skip(static_cast<std::uint64_t>(job.lo));
        d.fill(income_u.data() + job.lo, static_cast<size_t>(job.hi - job.lo));
        job.income_for = t;
        job.income_word = from.seed_word();
    };
    auto draw_ahead = [&](DrawJob& job, int t) {
        draw_survival(job, t + 1);
        Draws likely(population_seed);
        likely.reseed(income_seed(t, 2) + t + 1);
        draw_income(job, t + 1, likely);
    };

    // One chunk's part of a period t: the moves of period t - 1's
    // corrections and its ages (pending), then t's draws, its raw income
    // states and the chunk's counts (draw). Without draws, the chunk counts
    // only the ages of period t - 1.
    auto pass = [&](Chunk& c, int t, bool pending, bool draw) {
        const size_t lo = static_cast<size_t>(c.lo), hi = static_cast<size_t>(c.hi);
        if (pending) {
            std::uint8_t* in = inc_of(t - 1);
            std::uint8_t* st = states_of(t - 1);
            for (int ib = 1; ib <= NTYPE; ++ib) {
                const auto [tlo, thi] = incomes.households(ib);
                const int l = std::max(tlo, c.lo), h = std::min(thi, c.hi);
                if (l >= h) continue;
                for (int iy = NY; iy >= 2; --iy) {
                    const Share& s = c.moves[static_cast<size_t>(ib - 1)][static_cast<size_t>(iy)];
                    if (s.k0 == s.k1) continue;
                    const IncomeWalk& w = moves[static_cast<size_t>(ib - 1)][static_cast<size_t>(iy)];
                    const std::span<const int> picks(w.picks.data() + s.k0, static_cast<size_t>(s.k1 - s.k0));
                    const auto lower = static_cast<std::uint8_t>(iy - 1), upper = static_cast<std::uint8_t>(iy);
                    if (w.up) {
                        walk_equal(picks, in, l, h, lower, [&](int i) {
                            in[i] = upper;
                            st[i] = static_cast<std::uint8_t>(st[i] + 1);
                        }, s.counted);
                    } else {
                        walk_equal(picks, in, l, h, upper, [&](int i) {
                            in[i] = lower;
                            st[i] = static_cast<std::uint8_t>(st[i] - 1);
                        }, s.counted);
                    }
                }
            }
        }
        double* u = survival_of(t);
        if (draw) {
            for (size_t q = c.jobs.first; q < c.jobs.second; ++q)
                if (jobs[q].survival_for != t) draw_survival(jobs[q], t);
        }
        c.ages.fill(0);
        std::uint8_t* last = ages_of(t - 1);
        if (pending) {
            // The death corrections of period t - 1 walk the households of
            // each age at once, each age with its own count and picks. A
            // household is in its age's pool when its draw lies strictly
            // between the age's bounds (none when the chunk has no picks
            // of the age left).
            static constexpr int kNoPick = -1;  // a pick no count meets
            struct Cursor {
                double lo = kNever, hi = kNever;
                int count = 0;
                const int* next = &kNoPick;
                const int* end = nullptr;
                double to = 0.0;
            };
            std::array<Cursor, NAGE + 2> cur{};
            for (int a = 1; a < NAGE; ++a) {
                const Share& s = c.deaths[static_cast<size_t>(a)];
                if (s.k0 == s.k1) continue;
                const DeathWalk& w = deaths[static_cast<size_t>(a)];
                const double sv = surv[static_cast<size_t>(a)];
                cur[static_cast<size_t>(a)] = Cursor{w.dir > 0 ? sv : -kNever, w.dir > 0 ? kNever : sv, s.counted,
                                                     w.picks.data() + s.k0, w.picks.data() + s.k1, w.to};
            }
            const std::uint8_t* older = ages_of(t - 2);
            const double* up = survival_of(t - 1);
            for (size_t i = lo; i < hi; ++i) {
                const int a = older[i];
                double x = up[i];
                Cursor& k = cur[static_cast<size_t>(a)];
                const bool in = (x > k.lo) & (x < k.hi);
                k.count += in;
                if (in & (k.count == *k.next)) {
                    x = k.to;
                    if (++k.next == k.end) {
                        k.lo = kNever;
                        k.next = &kNoPick;
                    }
                }
                // The dead are born again at age 1, the others are a year older.
                const std::uint8_t g = x <= surv[static_cast<size_t>(a)] ? static_cast<std::uint8_t>(a + 1) : std::uint8_t{1};
                last[i] = g;
                if (draw) {
                    const double y = u[i], sg = surv[g];
                    c.ages[g] += 1 + (static_cast<std::uint64_t>(y > sg) << kField) +
                                 (static_cast<std::uint64_t>(y == sg) << (2 * kField));
                } else {
                    c.ages[g] += 1;
                }
            }
        } else {
            for (size_t i = lo; i < hi; ++i) {
                const std::uint8_t g = last[i];
                const double y = u[i], sg = surv[g];
                c.ages[g] += 1 + (static_cast<std::uint64_t>(y > sg) << kField) +
                             (static_cast<std::uint64_t>(y == sg) << (2 * kField));
            }
        }
        if (!draw) return;

        for (size_t q = c.jobs.first; q < c.jobs.second; ++q)
            if (jobs[q].income_for != t || jobs[q].income_word != history_d.seed_word())
                draw_income(jobs[q], t, history_d);
        const std::uint8_t* in_prev = inc_of(t - 1);
        std::uint8_t* in = inc_of(t);
        std::uint8_t* st = states_of(t);
        const int ia = ia_of[static_cast<size_t>(t)];
        for (int ib = 1; ib <= NTYPE; ++ib) {
            std::array<int, NY + 1>& count = c.incomes[static_cast<size_t>(ib - 1)];
            count.fill(0);
            const auto [tlo, thi] = incomes.households(ib);
            const int l = std::max(tlo, c.lo), h = std::min(thi, c.hi);
            for (int i = l; i < h; ++i) {
                const size_t k = static_cast<size_t>(i);
                const int iy = state_of_draw(income_u[k], incomes.transition(in_prev[k]), NY);
                in[k] = static_cast<std::uint8_t>(iy);
                st[k] = static_cast<std::uint8_t>(state_index(iy, ia, ib));
                ++count[static_cast<size_t>(iy)];
            }
        }
    };

    // The death checks of period t: the deaths at each corrected age, from
    // the households by age before (n_before) and after (n_after).
    auto check_deaths = [&](int t, const std::array<int, NAGE + 2>& n_after) {
        for (int a = 1; a < NAGE; ++a) {
            if (!corrected[static_cast<size_t>(a)]) continue;
            const int D = n_before[static_cast<size_t>(a)] - n_after[static_cast<size_t>(a + 1)];
            if (D - death_target(a) < -kTolerance || D - death_target(a) > kTolerance) {
                age_console.line() << "mistake tm =" << t;
                age_console.line() << "age =" << a;
            }
        }
    };
    auto households_by_age = [&] {
        std::array<int, NAGE + 2> n{};
        for (const Chunk& c : chunks)
            for (int a = 1; a <= NAGE + 1; ++a) n[static_cast<size_t>(a)] += field(c.ages[static_cast<size_t>(a)], 0);
        return n;
    };

    // The serial step of period t after its pass, in two parts that share
    // nothing: the death checks of period t - 1 (checked_before), the
    // selections of t's death corrections and each chunk's share of their
    // picks; then the same for the income corrections, t's income checks
    // and the seed word of period t + 1's income draws.
    auto settle_deaths = [&](int t, bool checked_before) {
        std::array<int, NAGE + 2> n{}, dying{}, equal{};
        for (const Chunk& c : chunks)
            for (int a = 1; a <= NAGE + 1; ++a) {
                const std::uint64_t w = c.ages[static_cast<size_t>(a)];
                n[static_cast<size_t>(a)] += field(w, 0);
                dying[static_cast<size_t>(a)] += field(w, 1);
                equal[static_cast<size_t>(a)] += field(w, 2);
            }
        if (checked_before) check_deaths(t - 1, n);
        n_before = n;
        for (int a = 1; a < NAGE; ++a) {
            const size_t ka = static_cast<size_t>(a);
            DeathWalk& w = deaths[ka];
            const int D = dying[ka];
            const int L = n[ka] - D;  // draws not above surv(a)
            const int e = D - death_target(a);
            corrected[ka] = e != 0;
            size_t m = 0;
            if (e != 0) {
                const double below = a == 1 ? kShiftAge1 : kShiftSurvive;
                const double above = a == 1 ? kShiftAge1 : kShiftDie;
                // Too many deaths: some of the dying survive; too few: some
                // strict survivors die.
                const auto picks = age_sel.select(age_d, std::abs(e), e > 0 ? D : L, death_seed(t, a));
                w.picks.assign(picks.begin(), picks.end());
                w.dir = e > 0 ? 1 : -1;
                w.to = e > 0 ? surv[ka] - below : surv[ka] + above;
                m = reach(w.picks, e > 0 ? D : L - equal[ka]);
            }
            int counted = 0;
            size_t k = 0;
            for (Chunk& c : chunks) {
                Share& s = c.deaths[ka];
                const std::uint64_t cw = c.ages[ka];
                const int pool = e > 0 ? field(cw, 1) : field(cw, 0) - field(cw, 1) - field(cw, 2);
                s.counted = counted;
                s.k0 = static_cast<int>(k);
                if (e != 0)
                    while (k < m && w.picks[k] <= counted + pool) ++k;
                s.k1 = static_cast<int>(k);
                counted += pool;
            }
        }
    };
    auto settle_incomes = [&](int t) {
        // Type by type, state iy = NY down to 2: `count` as the
        // corrections count the type's households, `held` as their moves
        // leave them, and each chunk's households by state as the moves
        // before leave them.
        std::vector<std::array<int, NY + 1>> part(chunks.size());
        for (int ib = 1; ib <= NTYPE; ++ib) {
            const size_t kb = static_cast<size_t>(ib - 1);
            std::array<int, NY + 1> count{};
            for (size_t j = 0; j < chunks.size(); ++j) {
                part[j] = chunks[j].incomes[kb];
                for (int iy = 1; iy <= NY; ++iy) count[static_cast<size_t>(iy)] += part[j][static_cast<size_t>(iy)];
            }
            std::array<int, NY + 1> held = count;
            for (int iy = NY; iy >= 2; --iy) {
                const size_t ky = static_cast<size_t>(iy);
                IncomeWalk& w = moves[kb][ky];
                const int e = count[ky] - incomes.target(iy, ib);
                if (e == 0) {
                    for (Chunk& c : chunks) c.moves[kb][ky] = Share{};
                    continue;
                }
                const int M = e > 0 ? count[ky] : count[ky - 1];
                const auto picks = history_sel.select(history_d, std::abs(e), M, income_seed(t, iy));
                w.picks.assign(picks.begin(), picks.end());
                w.up = e < 0;
                // The pool: the households of state iy - 1 (up) or iy.
                const size_t from = w.up ? ky - 1 : ky, to = w.up ? ky : ky - 1;
                const size_t m = reach(w.picks, held[from]);
                int counted = 0;
                size_t k = 0;
                for (size_t j = 0; j < chunks.size(); ++j) {
                    Share& s = chunks[j].moves[kb][ky];
                    const int pool = part[j][from];
                    s.counted = counted;
                    s.k0 = static_cast<int>(k);
                    while (k < m && w.picks[k] <= counted + pool) ++k;
                    s.k1 = static_cast<int>(k);
                    counted += pool;
                    part[j][from] -= s.k1 - s.k0;
                    part[j][to] += s.k1 - s.k0;
                }
                held[from] -= static_cast<int>(m);
                held[to] += static_cast<int>(m);
                if (m == w.picks.size()) count[ky - 1] += e;
            }
            for (int iy = 1; iy <= NY; ++iy)
                if (std::abs(held[static_cast<size_t>(iy)] - incomes.target(iy, ib)) > kTolerance)
                    history_console.line() << "mistake at tm," << t;
        }
        // The income draws continue from the most recent seed word.
        history_d.reseed(history_d.seed_word() + t + 1);
    };

    // Periods go in batches, each with a team no larger than the processors
    // the rest of the machine leaves free (sampled before every batch): a
    // thread that waits for a descheduled one only holds its processor. A
    // batch ends with the pass of its last period's moves. With one thread,
    // everything runs in turn on the calling thread. The team is also no
    // larger than the households make worth a meeting per period.
    sched::FreeProcessors free = sched::FreeProcessors::of_this_process();
    const int most = panel_team(omp_get_max_threads(), pop.num_pop);
    for (int t0 = 2; t0 <= periods; t0 += kBatch) {
        const int n = periods - t0 + 1 < kBatch ? periods - t0 + 1 : kBatch;
        free.sample_program();
        const int team = free.free() < most ? free.free() : most;
        // A chunk a thread (it finds the draws of its last period in its
        // own cache), never one too large for its counts; the draws in
        // finer parts, shared out as the threads come free.
        size_t parts = parts_wanted > 0 ? static_cast<size_t>(parts_wanted) : static_cast<size_t>(team);
        parts = std::max(parts, (np + kMostPerChunk - 1) / kMostPerChunk);
        parts = std::min(parts, np);
        chunks.assign(parts, Chunk{});
        jobs.assign(parts * kJobsPerChunk, DrawJob{});
        for (size_t q = 0; q < jobs.size(); ++q) {
            jobs[q].lo = static_cast<int>(np * q / jobs.size());
            jobs[q].hi = static_cast<int>(np * (q + 1) / jobs.size());
        }
        for (size_t j = 0; j < parts; ++j) {
            chunks[j].jobs = {j * kJobsPerChunk, (j + 1) * kJobsPerChunk};
            chunks[j].lo = jobs[j * kJobsPerChunk].lo;
            chunks[j].hi = jobs[(j + 1) * kJobsPerChunk - 1].hi;
        }
        const int chunk_count = static_cast<int>(parts), job_count = static_cast<int>(jobs.size());
        if (team <= 1) {
            // In chunks, in the team's order.
            for (int b = 0; b < n; ++b) {
                for (Chunk& c : chunks) pass(c, t0 + b, b > 0, true);
                settle_deaths(t0 + b, b > 0);
                settle_incomes(t0 + b);
                if (parts > 1 && b + 1 < n)
                    for (DrawJob& job : jobs) draw_ahead(job, t0 + b);
            }
            for (Chunk& c : chunks) pass(c, t0 + n, true, false);
            check_deaths(t0 + n - 1, households_by_age());
            continue;
        }
        // The periods of the batch as rounds of the team: the pass of a
        // period over the chunks (a thread's own chunks first, then those
        // the others have not reached); then its death and income
        // selections, two items, beside the next period's draws; the batch
        // ends with the pass of its last period's moves and that period's
        // death checks. A round waits for no thread that has not joined it,
        // so that a thread woken late, or stopped for a while between
        // rounds, holds up nobody.
        enum class Round { pass, select, last_pass };
        Round round = Round::pass;
        int b = 0;
        sched::SharedRanges passes(team);
        sched::ItemQueue selections;  // 0: the deaths, 1: the incomes, 2 + q: draw job q
        passes.assign(chunk_count, team);
        sched::RoundTeam rounds(team);
        const auto work = [&](int me, int size) {
            if (round == Round::select) {
                selections.drain([&](int item) {
                    if (item == 0) {
                        settle_deaths(t0 + b, b > 0);
                    } else if (item == 1) {
                        settle_incomes(t0 + b);
                    } else {
                        draw_ahead(jobs[static_cast<size_t>(item - 2)], t0 + b);
                    }
                });
                return;
            }
            const bool last = round == Round::last_pass;
            passes.run(me, size, [&](int j) {
                pass(chunks[static_cast<size_t>(j)], last ? t0 + n : t0 + b, last || b > 0, !last);
            });
        };
        const auto between = [&]() -> int {
            switch (round) {
                case Round::pass:
                    round = Round::select;
                    selections.reset(0, 2 + (b + 1 < n ? job_count : 0));
                    return team;
                case Round::select:
                    round = ++b < n ? Round::pass : Round::last_pass;
                    passes.assign(chunk_count, team);
                    return team;
                case Round::last_pass:
                    check_deaths(t0 + n - 1, households_by_age());
                    return 0;
            }
            return 0;
        };
#pragma omp parallel num_threads(team)
        rounds.run(omp_get_thread_num(), work, between);
    }
    return PeriodLines{age_lines.str(), history_lines.str()};
}

}  // namespace olg::panel
