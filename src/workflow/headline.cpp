/*
 * Turns the JSON summary of a run into three parallel lists, a number, a table text and a JSON
 * text for each headline column, and looks a number up by its column's name.
 */
#include "workflow/headline.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace olg::workflow {

std::optional<double> Headline::get(std::string_view name) const {
    const auto& cols = headline_columns();
    for (size_t i = 0; i < cols.size() && i < value.size(); ++i)
        if (name == cols[i].name) return value[i];
    return std::nullopt;
}

std::string exact_text(double x) {
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
    // the error code needs no check.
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
            // The text comes from the integer, not from the double: 9007199254740993 is printed
            // exactly, while value holds 9007199254740992.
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
