// Welfare of a newborn, and between two economies: the consumption-
// equivalent variation.
//
// A newborn of patience type t values its life as
//   V = E sum_a D(a) wbeta(t, a) u_a (+ at the last age the bequest term),
//   D(1) = 1, D(a + 1) = D(a) discount(t, a) surv(a),
// with the period utility u of the aggregate P = c H^JEI L^tau: ln P in the
// logarithmic form (sigma = 1), P^e / e - 1 / e with e = 1 - sigma in the
// power form. Scaling consumption by (1 + lambda) at every age and state,
// with housing, leisure and bequests held fixed, scales P by (1 + lambda):
//   logarithmic: V(lambda) = V + ln(1 + lambda) W,
//   power:       V(lambda) = (1 + lambda)^e (V + W / e) - W / e
//                (V without a bequest term),
// where W = sum_a D(a) wbeta(t, a) is the discounted, survival-weighted sum
// of the age weights of the utility of consumption. The variation of B
// against A for a group of newborns solves V_A(lambda) = V_B for the
// groups' mean values:
//   logarithmic: lambda = exp((V_B - V_A) / W) - 1,
//   power:       lambda = ((V_B + W / e) / (V_A + W / e))^(1 / e) - 1.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "setup/demography.hpp"
#include "setup/model_setup.hpp"
#include "simulation/newborns.hpp"

namespace olg {

// W of patience type t.
double consumption_weight(const ModelSetup& m, const Demography& demo, int type);

// The utility form of a type by the exponent of its power form, e = 1 -
// sigma; e = 0 stands for the logarithmic form.
struct UtilityForm {
    double e = 0;
    double W = 0;  // the consumption weight
};

// Lifetime value after consumption is scaled by (1 + lambda), and the lambda
// that takes va to vb (the closed forms above). `bequest` is the part of the
// value the bequest term makes, held fixed: in the power form
//   V(lambda) = (1 + lambda)^e (V - bequest + W / e) - W / e + bequest,
//   lambda = ((V_B - bequest_A + W / e) / (V_A - bequest_A + W / e))^(1 / e) - 1;
// the logarithmic form does not need it.
double scaled_value(const UtilityForm& u, double v, double lambda, double bequest = 0.0);
double consumption_equivalent(const UtilityForm& u, double va, double vb, double bequest_a = 0.0);

// One row of entry_values.csv.
struct EntryValue {
    int type = 0, income_state = 0;
    double value = 0;   // the mean value of the group's newborns
    double weight = 0;  // the group's share of all newborns
    double bequest = 0;  // the bequest term's part of the value, when valued
};

// The rows of the groups that have newborns, in group order.
std::vector<EntryValue> entry_values(const std::array<NewbornGroup, NewbornValues::kGroups>& groups);
// entry_values.csv: the header type,income_state,value,weight and a row a
// group, reals in their shortest exact form.
std::string entry_values_csv(const std::vector<EntryValue>& rows);
// Reads entry_values.csv back; throws std::runtime_error naming the line
// and the problem for a wrong header, a bad field, a value that is not a
// finite number, a weight outside [0, 1], a group out of range or twice.
std::vector<EntryValue> parse_entry_values(const std::string& text);

// The consumption-equivalent variation of economy B against economy A.
struct GroupVariation {
    int type = 0, income_state = 0;
    double weight = 0;            // the group's share of A's newborns
    double value_a = 0, value_b = 0;
    double lambda = 0;            // (1 + lambda) scales A's consumption
    double bequest_a = 0;         // the bequest part of value_a, held fixed
};
struct Variation {
    std::vector<GroupVariation> groups;  // in A's order
    std::array<double, NTYPE> by_type{};      // weighted by the groups' shares within the type
    std::array<double, NTYPE> type_weight{};  // the type's share of A's newborns
    double mean = 0;                          // weighted by the groups' shares
};
// The variation of every group A and B both value, with the utility form
// of each patience type (forms[type - 1]). Throws std::invalid_argument
// naming a group that one economy values and the other not.
Variation consumption_variation(const std::vector<EntryValue>& a, const std::vector<EntryValue>& b,
                                const std::array<UtilityForm, NTYPE>& forms);

}  // namespace olg
