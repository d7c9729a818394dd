// The table of headline figures: summary.json holds every figure at the
// place the table names, the sweep's reader finds it there, and no two
// figures share a name, a place or a number of the summary.
#include "driver/headline_figures.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "workflow/headline.hpp"
#include "workflow/sweep_table.hpp"

namespace olg {
namespace {

using nlohmann::json;

// A summary whose every number differs from every other, so a figure that
// reads or places the wrong one shows.
Summary distinct_summary() {
    Summary s;
    double x = 100.0;  // above the counts and flags
    auto next = [&x] { return x += 0.125; };
    s.num_pop = 9001;
    s.iterations_run = 7;
    s.max_iterations = 9;
    s.converged = true;
    s.final_distance = next();
    s.tolerance = next();
    for (RuleFit* f : {&s.capital, &s.labour}) {
        for (double& c : f->coef) c = next();
        f->Rsquared = next();
        f->SSE = next();
        f->SST = next();
        f->standard_error = next();
    }
    int period = 500;
    for (ForecastAccuracy* a : {&s.one_step, &s.dynamic}) {
        a->first_period = ++period;
        a->last_period = 1500;
        a->mean_abs_pct_error = next();
        a->max_abs_pct_error = next();
        a->max_at_period = ++period;
    }
    WindowMeans& m = s.means;
    m.first_period = 500;
    m.last_period = 1500;
    for (double* v : {&m.capital, &m.labour, &m.output, &m.K_over_Y, &m.consumption, &m.interest,
                      &m.wage, &m.hprice})
        *v = next();
    for (auto* a : {&s.ownership_rate, &s.debt_outstanding, &s.chosen_debt})
        for (double& v : *a) v = next();
    return s;
}

double as_double(const FigureValue& v) {
    return std::visit([](auto x) { return static_cast<double>(x); }, v);
}

TEST(HeadlineFigures, EachIsWrittenWhereTheTableSaysAndReadBackExactly) {
    const Summary s = distinct_summary();
    const std::string text = summary_json(s);
    const json j = json::parse(text);
    const workflow::Headline h = workflow::read_headline(text);
    ASSERT_EQ(h.value.size(), headline_figures().size());
    std::set<std::string> names, places;
    std::set<double> numbers;
    for (const HeadlineFigure& f : headline_figures()) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(names.insert(f.name).second) << "a second figure of this name";
        EXPECT_TRUE(places.insert(f.pointer).second) << "a second figure at " << f.pointer;
        EXPECT_NE(std::string(f.meaning), "");
        const FigureValue v = f.of(s);
        EXPECT_TRUE(numbers.insert(as_double(v)).second) << "reads the number of another figure";
        const json& at = j.at(json::json_pointer(f.pointer));
        std::visit(
            [&](auto x) {
                using T = decltype(x);
                if constexpr (std::is_same_v<T, bool>) {
                    EXPECT_TRUE(at.is_boolean());
                } else if constexpr (std::is_same_v<T, long long>) {
                    EXPECT_TRUE(at.is_number_integer());
                } else {
                    EXPECT_TRUE(at.is_number_float());
                }
                EXPECT_EQ(at.get<T>(), x);
            },
            v);
        EXPECT_EQ(h.get(f.name), as_double(v));
    }
}

// The loop's own records are not moments a calibration could match.
TEST(HeadlineFigures, KindsAndLookUp) {
    std::set<std::string> loop;
    for (const HeadlineFigure& f : headline_figures())
        if (f.kind == FigureKind::loop) loop.insert(f.name);
    EXPECT_EQ(loop, (std::set<std::string>{"converged", "iterations", "final_distance"}));
    ASSERT_NE(find_headline_figure("ownership_rate_type1"), nullptr);
    EXPECT_EQ(find_headline_figure("ownership_rate_type1")->kind, FigureKind::moment);
    EXPECT_EQ(find_headline_figure("ownership_rate"), nullptr);
}

// sweep.json declares the figures as the table does, for readers that must
// not keep a list of their own; its columns and meanings stay as they were.
TEST(HeadlineFigures, SweepJsonDeclaresThem) {
    const std::vector<workflow::Point> points;
    const std::vector<workflow::PointState> states;
    const workflow::SweepTable t{{}, &points, &states};
    const json j = json::parse(workflow::sweep_json(t, "s.toml", "in"));
    const auto& figures = headline_figures();
    ASSERT_EQ(j["figures"].size(), figures.size());
    ASSERT_EQ(j["meaning"].size(), figures.size());
    for (size_t i = 0; i < figures.size(); ++i) {
        const json& f = j["figures"][i];
        EXPECT_EQ(f["name"], figures[i].name);
        EXPECT_EQ(f["kind"], figure_kind_name(figures[i].kind));
        EXPECT_EQ(f["from"], std::string("summary.json ") + figures[i].pointer);
        EXPECT_EQ(f["meaning"], figures[i].meaning);
        EXPECT_EQ(j["meaning"][figures[i].name], figures[i].meaning);
        EXPECT_EQ(j["columns"][3 + i], figures[i].name);  // after point_id, status, exit_code
    }
    EXPECT_EQ(j["figures"][0]["type"], "boolean");  // converged
    EXPECT_EQ(j["figures"][1]["type"], "integer");  // iterations
    EXPECT_EQ(j["figures"][3]["type"], "real");     // K
}

}  // namespace
}  // namespace olg
