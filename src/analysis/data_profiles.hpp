// The model's age profiles of the distribution against age profiles of
// data: a CSV file with the columns age, figure, value (a real age 20..89,
// a figure of age_profiles.csv, a number), read before the run starts. The
// distance of a figure is the root mean square of the model's profile
// minus the data over the data's ages, and relative to the root mean square
// of the data; the distance of the run is the mean of the figures'
// relative distances.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/distribution.hpp"
#include "io/run_io.hpp"

namespace olg {

struct DataPoint {
    int age = 0;     // real age
    int figure = 0;  // a DistFigure
    double value = 0;
};

struct DataProfiles {
    std::string file;
    std::vector<DataPoint> points;  // in the file's order
};

// Reads a data profile file (at most 1 MB). Throws InputError naming the
// file and the line: a header other than age,figure,value, a row without
// three fields, an age outside 20..89, an unknown figure, a value that is
// not a finite number, an age given twice for a figure, no rows, or a
// figure whose data are all 0 (its relative distance has no scale).
DataProfiles read_data_profiles(const std::filesystem::path& file);
DataProfiles parse_data_profiles(std::string_view text, const std::string& name);

struct ProfileDistance {
    int points = 0;            // data points compared (the model has a number at their age)
    double rms_difference = 0;  // root mean square of model minus data
    double relative = 0;       // over the root mean square of the data
};

struct ProfileComparison {
    std::string file;
    std::array<bool, kDistFigures> has_data{};
    std::array<ProfileDistance, kDistFigures> figure{};
    double distance = 0;  // mean relative distance over the figures with data
    struct Row {
        int age, figure;
        double model, data;
    };
    std::vector<Row> rows;  // every data point, with the model's value (NaN: none)
};

ProfileComparison compare_profiles(const Distribution& d, const DataProfiles& data);

// data_profiles.csv: age,figure,model,data.
std::string data_profiles_csv(const ProfileComparison& c);
void write_data_profiles_file(const ProfileComparison& c, const io::RunIo& rio);

}  // namespace olg
