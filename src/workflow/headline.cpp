#include "workflow/headline.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace olg::workflow {

const std::vector<HeadlineColumn>& headline_columns() {
    static const std::vector<HeadlineColumn> columns = {
        {"converged", "/equilibrium/converged", "whether the forecasting rules converged"},
        {"iterations", "/equilibrium/iterations_run", "iterations of the equilibrium loop run"},
        {"final_distance", "/equilibrium/final_distance",
         "distance of the last estimates to the rules used"},
        {"K", "/window_means/capital", "mean capital K, periods 500..1500"},
        {"L", "/window_means/labour", "mean labour L"},
        {"Y", "/window_means/output", "mean output Y = Ags(s) K^ALPHA L^(1-ALPHA)"},
        {"K_over_Y", "/window_means/K_over_Y", "mean of K/Y"},
        {"C", "/window_means/consumption", "mean consumption C"},
        {"R", "/window_means/interest", "mean gross interest rate R"},
        {"w", "/window_means/wage", "mean wage w"},
        {"rental_price", "/window_means/hprice", "mean rental price of housing"},
        {"ownership_rate_type1", "/by_patience_type/ownership_rate/0",
         "ownership rate of patience type 1 (impatient)"},
        {"ownership_rate_type2", "/by_patience_type/ownership_rate/1",
         "ownership rate of patience type 2 (patient)"},
        {"debt_type1", "/by_patience_type/debt_outstanding/0", "debt outstanding of type 1"},
        {"debt_type2", "/by_patience_type/debt_outstanding/1", "debt outstanding of type 2"},
        {"den_haan_mean_error_pct", "/capital_rule_accuracy/dynamic/mean_abs_pct_error",
         "mean absolute error of the dynamic capital forecast, % of capital (Den Haan)"},
        {"den_haan_max_error_pct", "/capital_rule_accuracy/dynamic/max_abs_pct_error",
         "largest absolute error of the dynamic capital forecast, % of capital (Den Haan)"},
    };
    return columns;
}

std::optional<double> Headline::get(std::string_view name) const {
    const auto& cols = headline_columns();
    for (size_t i = 0; i < cols.size() && i < value.size(); ++i)
        if (name == cols[i].name) return value[i];
    return std::nullopt;
}

std::string exact_text(double x) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

Headline read_headline(const std::string& summary_json) {
    using nlohmann::json;
    json j;
    try {
        j = json::parse(summary_json);
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("not a JSON document: ") + e.what());
    }
    Headline h;
    for (const HeadlineColumn& c : headline_columns()) {
        const json::json_pointer ptr(c.pointer);
        if (!j.contains(ptr)) throw std::runtime_error(std::string(c.pointer) + " is missing");
        const json& v = j.at(ptr);
        if (v.is_boolean()) {
            h.value.push_back(v.get<bool>() ? 1.0 : 0.0);
            h.text.push_back(v.get<bool>() ? "true" : "false");
        } else if (v.is_number_integer()) {
            h.value.push_back(static_cast<double>(v.get<long long>()));
            h.text.push_back(std::to_string(v.get<long long>()));
        } else if (v.is_number_float()) {
            const double x = v.get<double>();
            h.value.push_back(x);
            h.text.push_back(exact_text(x));
        } else {
            throw std::runtime_error(std::string(c.pointer) + " is not a number");
        }
        h.json.push_back(v.dump());
    }
    return h;
}

}  // namespace olg::workflow
