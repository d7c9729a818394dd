/*
 * Compares two economies by the relative change in consumption that would make newborns of the
 * first as well off as those of the second. entry_values turns newborn groups into weighted rows,
 * and entry_values_csv and parse_entry_values carry such rows to text and back.
 * consumption_variation matches the rows of both economies by type and income state, applies
 * consumption_equivalent to each pair and averages the results.
 */
#include "analysis/welfare.hpp"

#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace olg {

namespace {

std::string number_text(double x) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

template <class T>
bool parse_field(const std::string& f, T& x) {
    const char* end = f.data() + f.size();
    const auto r = std::from_chars(f.data(), end, x);
    // The whole field has to be used up: 2x, a leading blank and an empty field all fail.
    return r.ec == std::errc() && r.ptr == end;
}

}  // namespace

double consumption_weight(const ModelSetup& m, const Demography& demo, int type) {
    double W = 0.0, D = 1.0;
    for (int a = 1; a <= NAGE; ++a) {
        W = W + D * m.wbeta(type, a);
        // D is the discounting and survival accumulated up to the next age, so it is updated only
        // after age a has been counted; age 1 enters with D = 1.
        D = D * (m.discount(type, a) * demo.surv(a));
    }
    return W;
}

double scaled_value(const UtilityForm& u, double v, double lambda, double bequest) {
    if (u.e == 0.0) return v + std::log(1.0 + lambda) * u.W;
    // v - bequest + W / e is the part that scales with consumption to the power e. The constant -W
    // / e and the bequest part do not scale and are put back afterwards, so lambda = 0 returns v.
    return std::pow(1.0 + lambda, u.e) * (v - bequest + u.W / u.e) - u.W / u.e + bequest;
}

// Solves scaled_value(u, va, lambda, bequest_a) = vb for lambda. With e = -1, W = 10, no bequest
// part, va = -10 and vb = -6, the ratio is -16 / -20 = 0.8 and lambda is 1 / 0.8 - 1 = 0.25.
double consumption_equivalent(const UtilityForm& u, double va, double vb, double bequest_a) {
    if (u.e == 0.0) return std::exp((vb - va) / u.W) - 1.0;
    return std::pow((vb - bequest_a + u.W / u.e) / (va - bequest_a + u.W / u.e), 1.0 / u.e) - 1.0;
}

std::vector<EntryValue> entry_values(const std::array<NewbornGroup, NewbornValues::kGroups>& groups) {
    long long all = 0;
    for (const NewbornGroup& g : groups) all += g.count;
    std::vector<EntryValue> rows;
    for (const NewbornGroup& g : groups) {
        if (g.count == 0) continue;  // no newborn of the group
        rows.push_back({g.type, g.income_state, g.mean(), static_cast<double>(g.count) / static_cast<double>(all),
                        g.bequest_mean()});
    }
    return rows;
}

std::string entry_values_csv(const std::vector<EntryValue>& rows) {
    std::string out = "type,income_state,value,weight\n";
    for (const EntryValue& r : rows)
        out += std::to_string(r.type) + "," + std::to_string(r.income_state) + "," + number_text(r.value) + "," +
               number_text(r.weight) + "\n";
    return out;
}

std::vector<EntryValue> parse_entry_values(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    auto fail = [&](const std::string& what) {
        throw std::runtime_error("line " + std::to_string(n) + ": " + what);
    };
    std::vector<EntryValue> rows;
    bool seen[NTYPE][NY] = {};
    while (std::getline(in, line)) {
        // Blank lines count too, so that messages give the line's true place in the text.
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (n == 1) {
            if (line != "type,income_state,value,weight")
                fail("the header is not type,income_state,value,weight");
            continue;
        }
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::stringstream ls(line);
        for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
        if (f.size() != 4) fail("a row has four fields, this one " + std::to_string(f.size()));
        EntryValue r;
        if (!parse_field(f[0], r.type) || r.type < 1 || r.type > NTYPE)
            fail("the type '" + f[0] + "' is not 1 to " + std::to_string(NTYPE));
        if (!parse_field(f[1], r.income_state) || r.income_state < 1 || r.income_state > NY)
            fail("the income state '" + f[1] + "' is not 1 to " + std::to_string(NY));
        if (!parse_field(f[2], r.value) || !std::isfinite(r.value)) fail("the value '" + f[2] + "' is not a number");
        // Written as a negated range test so that NaN, which fails both comparisons, is refused.
        if (!parse_field(f[3], r.weight) || !(r.weight >= 0.0 && r.weight <= 1.0))
            fail("the weight '" + f[3] + "' is not a share");
        bool& s = seen[r.type - 1][r.income_state - 1];
        if (s) fail("type " + f[0] + ", income state " + f[1] + " comes twice");
        s = true;
        rows.push_back(r);
    }
    if (n == 0) throw std::runtime_error("the file is empty");
    if (rows.empty()) throw std::runtime_error("no newborn is valued");
    return rows;
}

Variation consumption_variation(const std::vector<EntryValue>& a, const std::vector<EntryValue>& b,
                                const std::array<UtilityForm, NTYPE>& forms) {
    auto group_text = [](const EntryValue& e) {
        return "type " + std::to_string(e.type) + ", income state " + std::to_string(e.income_state);
    };
    auto find = [](const std::vector<EntryValue>& in, const EntryValue& e) -> const EntryValue* {
        for (const EntryValue& x : in)
            if (x.type == e.type && x.income_state == e.income_state) return &x;
        return nullptr;
    };
    // The groups must match both ways: this loop finds those only B has, the loop over A those
    // only A has.
    for (const EntryValue& e : b)
        if (find(a, e) == nullptr) throw std::invalid_argument("economy B has newborns of " + group_text(e) + ", A none");
    Variation v;
    double total = 0.0;
    for (const EntryValue& e : a) {
        const EntryValue* other = find(b, e);
        if (other == nullptr) throw std::invalid_argument("economy A has newborns of " + group_text(e) + ", B none");
        const UtilityForm& u = forms[static_cast<size_t>(e.type - 1)];
        // The weight and the bequest part are A's; B contributes only its value.
        v.groups.push_back({e.type, e.income_state, e.weight, e.value, other->value,
                            consumption_equivalent(u, e.value, other->value, e.bequest), e.bequest});
        total = total + e.weight;
    }
    for (const GroupVariation& g : v.groups) {
        const size_t t = static_cast<size_t>(g.type - 1);
        v.type_weight[t] = v.type_weight[t] + g.weight;
    }
    // Needs the finished sums in type_weight, hence a second pass. Weights 0.3 and 0.1 within a
    // type, with lambda 0.1 and 0.2, give 0.75 * 0.1 + 0.25 * 0.2 = 0.125 for that type.
    for (const GroupVariation& g : v.groups) {
        const size_t t = static_cast<size_t>(g.type - 1);
        v.by_type[t] = v.by_type[t] + g.weight / v.type_weight[t] * g.lambda;
        v.mean = v.mean + g.weight / total * g.lambda;
    }
    // Turned into shares last, because by_type above divides by the unscaled sums.
    for (double& w : v.type_weight) w = w / total;
    return v;
}

}  // namespace olg
