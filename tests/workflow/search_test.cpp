// The calibration's search on known functions standing in for the model,
// through the same code as a calibration: it finds the known minimum with
// each local algorithm, asks for the same points in the same order whatever
// the timing, never sends a point twice, keeps to its budget, skips
// penalised points, and stops when the evaluator says so. The lockstep
// rounds that advance the local searches together are tested on their own.
#include "workflow/search.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "workflow/lockstep.hpp"

namespace olg::workflow {
namespace {

using Point = std::vector<double>;
using Function = std::function<double(const Point&)>;

// A bowl with its minimum at c, scaled differently along each axis.
Function bowl(const Point& c) {
    return [c](const Point& u) {
        double f = 0;
        for (size_t i = 0; i < u.size(); ++i)
            f += static_cast<double>(i + 1) * (u[i] - c[i]) * (u[i] - c[i]);
        return f;
    };
}

// The bowl with ripples: local minima about every 0.2 around the global
// one at c, where it is 0.
Function rippled(const Point& c) {
    const double pi = std::acos(-1.0);
    return [c, pi](const Point& u) {
        double f = 0;
        for (size_t i = 0; i < u.size(); ++i) {
            const double d = u[i] - c[i];
            f += d * d + 0.05 * (1.0 - std::cos(2.0 * pi * 5.0 * d));
        }
        return f;
    };
}

// An evaluator of a known function that records every batch it gets.
struct Known {
    Function f;
    std::function<bool(const Point&)> fails = [](const Point&) { return false; };
    double penalty = 1e3;
    std::vector<std::vector<Trial>> batches;
    std::set<Point> seen;
    size_t stop_at_batch = 0;  // 0: never
    bool jitter = false;       // sleeps a while in every batch

    BatchEvaluator evaluator() {
        return [this](const std::vector<Trial>& batch,
                      size_t runs_before) -> std::optional<std::vector<TrialValue>> {
            EXPECT_EQ(runs_before, seen.size());
            batches.push_back(batch);
            if (stop_at_batch != 0 && batches.size() == stop_at_batch) return std::nullopt;
            if (jitter)
                std::this_thread::sleep_for(std::chrono::microseconds(200 * (batches.size() % 7)));
            std::vector<TrialValue> v;
            for (const Trial& t : batch) {
                EXPECT_TRUE(seen.insert(t.u).second) << "a point was sent twice";
                for (double x : t.u) EXPECT_TRUE(x >= 0.0 && x <= 1.0) << x;
                if (fails(t.u))
                    v.push_back({penalty, false});
                else
                    v.push_back({f(t.u), true});
            }
            return v;
        };
    }
};

SearchSettings settings(LocalAlgorithm a) {
    SearchSettings s;
    s.sobol_points = 16;
    s.local_searches = 3;
    s.algorithm = a;
    s.local_evaluations = 200;
    s.max_runs = 1000;
    s.xtol = 1e-6;
    s.ftol = 0;
    return s;
}

double distance(const Point& a, const Point& b) {
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

TEST(Search, SobolPointsAreBoostsSequenceFromTheCentre) {
    const auto p = sobol_points(2, 5);
    const std::vector<Point> expected = {
        {0.5, 0.5}, {0.75, 0.25}, {0.25, 0.75}, {0.375, 0.375}, {0.875, 0.875}};
    EXPECT_EQ(p, expected);
    // Every coordinate in [0, 1) in every dimension.
    for (const Point& q : sobol_points(7, 64))
        for (double x : q) EXPECT_TRUE(x >= 0.0 && x < 1.0);
}

struct Case {
    const char* name;
    LocalAlgorithm algorithm;
    Point start, minimum;
    bool ripples;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class SearchFinds : public ::testing::TestWithParam<Case> {};

TEST_P(SearchFinds, TheKnownMinimum) {
    const Case& c = GetParam();
    Known k;
    k.f = c.ripples ? rippled(c.minimum) : bowl(c.minimum);
    const SearchRecord rec = run_search(c.start, settings(c.algorithm), k.evaluator());
    ASSERT_GT(rec.best, 0u);
    const Evaluation& best = rec.evaluations[rec.best - 1];
    EXPECT_LT(distance(best.trial.u, c.minimum), 1e-3) << best.trial.u[0] << " " << best.trial.u[1];
    EXPECT_LT(best.value.objective, 1e-5);
    EXPECT_EQ(best.trial.stage, Stage::local);
    // The global batch first: the start, then the Sobol points.
    EXPECT_EQ(rec.evaluations[0].trial.stage, Stage::start);
    EXPECT_EQ(rec.evaluations[0].trial.u, c.start);
    EXPECT_EQ(k.batches[0].size(), 17u);
    // Each local search starts from a seed of the global batch (its first
    // evaluation repeats it) and ends by its own stopping rule: its steps
    // or its local_evaluations.
    ASSERT_EQ(rec.searches.size(), 3u);
    for (const LocalSearch& ls : rec.searches) {
        EXPECT_EQ(ls.wave, 1);
        EXPECT_LE(ls.seed, 17u);
        EXPECT_EQ(ls.start, rec.evaluations[ls.seed - 1].trial.u);
        EXPECT_TRUE(ls.end.find("converged") != std::string::npos ||
                    ls.end == "used its local_evaluations")
            << ls.end;
    }
    EXPECT_FALSE(rec.budget_spent);
    EXPECT_FALSE(rec.stopped);
    // Every evaluation beyond the distinct points repeats an earlier one.
    size_t repeats = 0;
    for (const Evaluation& e : rec.evaluations) {
        if (e.repeat_of == 0) continue;
        ++repeats;
        EXPECT_EQ(rec.evaluations[e.repeat_of - 1].trial.u, e.trial.u);
        EXPECT_EQ(rec.evaluations[e.repeat_of - 1].value.objective, e.value.objective);
    }
    EXPECT_EQ(rec.evaluations.size(), rec.runs + repeats);
    EXPECT_EQ(k.seen.size(), rec.runs);

    if (c.ripples) {
        // A local search from the start alone ends in a ripple: the global
        // batch is what finds the minimum's basin.
        SearchSettings alone = settings(c.algorithm);
        alone.sobol_points = 0;
        alone.local_searches = 1;
        Known k1;
        k1.f = k.f;
        const SearchRecord r1 = run_search(c.start, alone, k1.evaluator());
        ASSERT_GT(r1.best, 0u);
        EXPECT_GT(r1.evaluations[r1.best - 1].value.objective, 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Search, SearchFinds,
    ::testing::Values(
        Case{"bobyqa_bowl", LocalAlgorithm::bobyqa, {0.9, 0.1, 0.5}, {0.3, 0.7, 0.55}, false},
        Case{"neldermead_bowl", LocalAlgorithm::neldermead, {0.9, 0.1, 0.5}, {0.3, 0.7, 0.55}, false},
        Case{"sbplx_bowl", LocalAlgorithm::sbplx, {0.9, 0.1, 0.5}, {0.3, 0.7, 0.55}, false},
        // From a start in another basin, the ripples trap a local search
        // started there; the Sobol batch seeds one in the right basin.
        Case{"bobyqa_ripples", LocalAlgorithm::bobyqa, {0.05, 0.95}, {0.62, 0.41}, true},
        Case{"sbplx_ripples", LocalAlgorithm::sbplx, {0.05, 0.95}, {0.62, 0.41}, true}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

std::vector<std::pair<Point, int>> sequence(const SearchRecord& rec) {
    std::vector<std::pair<Point, int>> s;
    for (const Evaluation& e : rec.evaluations) s.emplace_back(e.trial.u, e.trial.search);
    return s;
}

TEST(Search, AsksForTheSamePointsInTheSameOrderWhateverTheTiming) {
    SearchSettings s = settings(LocalAlgorithm::bobyqa);
    s.local_searches = 4;
    s.searches_at_once = 2;  // two waves
    s.local_evaluations = 25;
    Known a, b;
    a.f = b.f = rippled({0.62, 0.41, 0.2});
    b.jitter = true;
    const SearchRecord ra = run_search({0.5, 0.5, 0.5}, s, a.evaluator());
    const SearchRecord rb = run_search({0.5, 0.5, 0.5}, s, b.evaluator());
    EXPECT_EQ(sequence(ra), sequence(rb));
    EXPECT_EQ(ra.best, rb.best);
    // The second wave starts between its seed and the best point of the
    // first, TikTak's weight growing with the seed's rank.
    ASSERT_EQ(ra.searches.size(), 4u);
    EXPECT_EQ(ra.searches[2].wave, 2);
    EXPECT_EQ(ra.searches[2].blend, std::sqrt(0.75));
    EXPECT_EQ(ra.searches[3].blend, 0.995);
    size_t best_first_wave = 0;
    for (const Evaluation& e : ra.evaluations)
        if (e.value.ok && (e.trial.stage != Stage::local || e.trial.search <= 2) &&
            (best_first_wave == 0 ||
             e.value.objective < ra.evaluations[best_first_wave - 1].value.objective))
            best_first_wave = e.number;
    const Point& z = ra.evaluations[best_first_wave - 1].trial.u;
    const Point& seed = ra.evaluations[ra.searches[2].seed - 1].trial.u;
    const double t = std::sqrt(0.75);
    for (size_t d = 0; d < 3; ++d) EXPECT_EQ(ra.searches[2].start[d], (1.0 - t) * seed[d] + t * z[d]);
}

TEST(Search, PenalisedPointsAreNeverBestAndTheBudgetHolds) {
    SearchSettings s = settings(LocalAlgorithm::bobyqa);
    s.max_runs = 40;
    Known k;
    k.f = bowl({0.3, 0.7});
    // A failing region around the minimum, and a penalty below every
    // objective: a search that took penalties for objectives would end
    // there.
    k.fails = [](const Point& u) { return u[0] < 0.35; };
    k.penalty = -1.0;
    const SearchRecord rec = run_search({0.9, 0.9}, s, k.evaluator());
    EXPECT_EQ(rec.runs, 40u);
    EXPECT_TRUE(rec.budget_spent);
    size_t penalised = 0;
    for (const Evaluation& e : rec.evaluations) penalised += !e.value.ok;
    EXPECT_GT(penalised, 0u);
    ASSERT_GT(rec.best, 0u);
    const Evaluation& best = rec.evaluations[rec.best - 1];
    EXPECT_TRUE(best.value.ok);
    EXPECT_GE(best.trial.u[0], 0.35);
    for (const LocalSearch& ls : rec.searches) EXPECT_EQ(ls.end, "the budget is spent");
}

TEST(Search, AStopRequestEndsTheSearchWithWhatWasEvaluated) {
    Known k;
    k.f = bowl({0.3, 0.7});
    // The evaluator's fourth batch is the fourth round of the local searches:
    // the first repeats their seeds and so asks the evaluator nothing.
    k.stop_at_batch = 4;
    const SearchRecord rec = run_search({0.9, 0.9}, settings(LocalAlgorithm::sbplx), k.evaluator());
    EXPECT_TRUE(rec.stopped);
    EXPECT_EQ(k.batches.size(), 4u);
    size_t local = 0;
    for (const Evaluation& e : rec.evaluations) local += e.trial.stage == Stage::local;
    EXPECT_EQ(local, 3u * 3u);  // three rounds of three searches
    ASSERT_EQ(rec.searches.size(), 3u);
    for (const LocalSearch& ls : rec.searches) EXPECT_EQ(ls.end, "stopped");
}

TEST(Lockstep, EveryRoundAsksEachSearchStillRunningOnceInOrder) {
    // Search i asks i + 2 times; the answer is the round number.
    std::vector<std::vector<size_t>> rounds;
    std::vector<std::vector<double>> told(3);
    run_in_lockstep(
        3,
        [&](size_t i, const Ask& ask) {
            for (size_t k = 0; k < i + 2; ++k) told[i].push_back(ask({static_cast<double>(i)}));
        },
        [&](const std::vector<Question>& q) {
            rounds.emplace_back();
            std::vector<std::optional<double>> v;
            for (const Question& x : q) {
                rounds.back().push_back(x.search);
                EXPECT_EQ(x.x[0], static_cast<double>(x.search));
                v.emplace_back(static_cast<double>(rounds.size()));
            }
            return v;
        });
    EXPECT_EQ(rounds, (std::vector<std::vector<size_t>>{{0, 1, 2}, {0, 1, 2}, {1, 2}, {2}}));
    EXPECT_EQ(told[2], (std::vector<double>{1, 2, 3, 4}));
}

TEST(Lockstep, AnErrorEndsEverySearchAndIsRethrown) {
    std::atomic<int> ended{0};
    const SearchBody forever = [&](size_t, const Ask& ask) {
        try {
            for (;;) ask({0.0});
        } catch (const RoundsEnded&) {
            ++ended;
            throw;
        }
    };
    int calls = 0;
    EXPECT_THROW(
        run_in_lockstep(4, forever,
                        [&](const std::vector<Question>& q) -> std::vector<std::optional<double>> {
                            if (++calls == 3) throw std::runtime_error("the batch failed");
                            return std::vector<std::optional<double>>(q.size(), 1.0);
                        }),
        std::runtime_error);
    EXPECT_EQ(ended.load(), 4);
    // A search that throws ends the others too.
    ended = 0;
    EXPECT_THROW(run_in_lockstep(
                     3,
                     [&](size_t i, const Ask& ask) {
                         if (i == 1) {
                             ask({0.0});
                             throw std::invalid_argument("bad search");
                         }
                         forever(i, ask);
                     },
                     [](const std::vector<Question>& q) {
                         return std::vector<std::optional<double>>(q.size(), 1.0);
                     }),
                 std::invalid_argument);
    EXPECT_EQ(ended.load(), 2);
}

}  // namespace
}  // namespace olg::workflow
