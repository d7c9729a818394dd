// The consumption-equivalent variation: the closed forms undo a scaling of
// consumption, and the entry values' file reads back what it wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/welfare.hpp"

namespace olg {
namespace {

// The value of a life whose utility aggregate P = c H^JEI L^tau is x at
// every age, W u(x): scaling consumption alone by (1 + lambda) makes it
// x (1 + lambda).
double value_of(const UtilityForm& u, double x) {
    return u.e == 0.0 ? u.W * std::log(x) : u.W * (std::pow(x, u.e) / u.e - 1.0 / u.e);
}

// An economy A with six groups of newborns of both types and an economy B
// whose newborns' values are A's with consumption scaled by (1 + lambda)
// at every age and state: the variation of B against A is lambda in every
// group, in each type and in the mean.
TEST(Welfare, TheClosedFormsRecoverAScalingOfConsumption) {
    const double sigmas[] = {1.0, 2.0, 0.5, 4.0, 1.5};
    const double lambdas[] = {-0.3, -0.01, 0.0, 1e-6, 0.02, 0.5};
    for (double sigma1 : sigmas)
        for (double lambda : lambdas)
            for (double bequest : {0.0, -2.5}) {
                // Type 2 keeps the other form, so that the two types differ.
                const double sigma2 = sigma1 == 1.0 ? 2.0 : 1.0;
                const std::array<UtilityForm, NTYPE> forms = {
                    UtilityForm{sigma1 == 1.0 ? 0.0 : 1.0 - sigma1, 31.342},
                    UtilityForm{sigma2 == 1.0 ? 0.0 : 1.0 - sigma2, 103.70}};
                std::vector<EntryValue> a, b;
                for (int t = 1; t <= NTYPE; ++t)
                    for (int y = 1; y <= NY; ++y) {
                        const UtilityForm& u = forms[static_cast<size_t>(t - 1)];
                        const double x = 0.4 + 0.35 * y + 0.1 * t;
                        // The bequest term's part of the values, held fixed.
                        const double v = value_of(u, x) + bequest, vb = value_of(u, x * (1.0 + lambda)) + bequest;
                        EXPECT_NEAR(scaled_value(u, v, lambda, bequest), vb, 1e-12 * std::fabs(vb) + 1e-12);
                        a.push_back({t, y, v, (t == 1 ? 0.66 : 0.34) * (y == 2 ? 0.5 : 0.25), bequest});
                        b.push_back({t, y, vb, a.back().weight, bequest});
                    }
                const Variation v = consumption_variation(a, b, forms);
                const double tol = 1e-11 * (1.0 + std::fabs(lambda));
                ASSERT_EQ(v.groups.size(), a.size());
                for (const GroupVariation& g : v.groups)
                    EXPECT_NEAR(g.lambda, lambda, tol) << "sigma " << sigma1 << ", type " << g.type << ", y " << g.income_state;
                for (double x : v.by_type) EXPECT_NEAR(x, lambda, tol) << "sigma " << sigma1;
                EXPECT_NEAR(v.mean, lambda, tol) << "sigma " << sigma1;
                EXPECT_NEAR(v.type_weight[0], 0.66, 1e-15);
                // An economy against itself: exactly no variation.
                const Variation same = consumption_variation(b, b, forms);
                for (const GroupVariation& g : same.groups) EXPECT_EQ(g.lambda, 0.0);
                EXPECT_EQ(same.mean, 0.0);
            }
    // The logarithmic form against its closed form as stated.
    const UtilityForm log_form{0.0, 50.0};
    EXPECT_DOUBLE_EQ(consumption_equivalent(log_form, 10.0, 11.0), std::exp(1.0 / 50.0) - 1.0);
    // A power form near the logarithmic one gives nearly its variation.
    EXPECT_NEAR(consumption_equivalent(UtilityForm{1e-7, 50.0}, 10.0, 11.0), std::exp(1.0 / 50.0) - 1.0, 1e-6);
}

TEST(Welfare, GroupsOfOnlyOneEconomyAreNamed) {
    const std::array<UtilityForm, NTYPE> forms = {UtilityForm{0.0, 30.0}, UtilityForm{0.0, 100.0}};
    const std::vector<EntryValue> a = {{1, 1, 18.0, 0.5}, {2, 1, 100.0, 0.5}};
    const std::vector<EntryValue> b = {{1, 1, 18.0, 0.5}, {2, 2, 100.0, 0.5}};
    try {
        consumption_variation(a, b, forms);
        FAIL() << "groups of one economy only were compared";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("type 2, income state 2"), std::string::npos) << e.what();
    }
}

TEST(Welfare, TheEntryValuesFileReadsBackAndBadFilesAreNamed) {
    std::array<NewbornGroup, NewbornValues::kGroups> groups{};
    for (int t = 1; t <= NTYPE; ++t)
        for (int y = 1; y <= NY; ++y) {
            NewbornGroup& g = groups[static_cast<size_t>(NewbornValues::group(t, y))];
            g = {t, y, t == 2 && y == 3 ? 0 : 10 * t + y, 0.1 * (10 * t + y) / 3.0};
        }
    const std::vector<EntryValue> rows = entry_values(groups);
    ASSERT_EQ(rows.size(), 5u);  // the group without newborns has no row
    double weights = 0;
    for (const EntryValue& r : rows) weights += r.weight;
    EXPECT_NEAR(weights, 1.0, 1e-15);
    const std::vector<EntryValue> back = parse_entry_values(entry_values_csv(rows));
    ASSERT_EQ(back.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(back[i].type, rows[i].type);
        EXPECT_EQ(back[i].income_state, rows[i].income_state);
        EXPECT_EQ(back[i].value, rows[i].value);  // exact
        EXPECT_EQ(back[i].weight, rows[i].weight);
    }
    const std::string head = "type,income_state,value,weight\n";
    const struct {
        std::string text, message;
    } bad[] = {
        {"", "empty"},
        {"type,value\n1,2\n", "header"},
        {head, "no newborn"},
        {head + "1,1,2.5\n", "four fields"},
        {head + "3,1,2.5,0.5\n", "type '3'"},
        {head + "1,0,2.5,0.5\n", "income state '0'"},
        {head + "1,1,nan,0.5\n", "value 'nan'"},
        {head + "1,1,2.5x,0.5\n", "value '2.5x'"},
        {head + "1,1,2.5,1.5\n", "weight '1.5'"},
        {head + "1,1,2.5,0.5\n1,1,3,0.5\n", "line 3: type 1, income state 1 comes twice"},
    };
    for (const auto& c : bad) {
        try {
            parse_entry_values(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace olg
