// Age profiles of data: the file's checks, and the distance on profiles
// with known answers.
#include "analysis/data_profiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "io/errors.hpp"

namespace olg {
namespace {

TEST(DataProfiles, BadFilesNameTheLineAndTheFault) {
    const struct {
        const char* text;
        const char* where;
        const char* piece;
    } cases[] = {
        {"", "data.csv: ", "empty"},
        {"age,figure,value\n", "data.csv: ", "no rows"},
        {"age,figure\n20,ownership\n", "data.csv, line 1: ", "header must be age,figure,value"},
        {"age,figure,value\n20,ownership\n", "data.csv, line 2: ", "3 fields, found 2"},
        {"age,figure,value\n19,ownership,0.1\n", "data.csv, line 2: ", "age '19'"},
        {"age,figure,value\n90,ownership,0.1\n", "data.csv, line 2: ", "from 20 to 89"},
        {"age,figure,value\n25.5,ownership,0.1\n", "data.csv, line 2: ", "whole number"},
        {"age,figure,value\n25,wealth,0.1\n", "data.csv, line 2: ", "unknown figure 'wealth'"},
        {"age,figure,value\n25,ownership,high\n", "data.csv, line 2: ", "'high' is not a finite number"},
        {"age,figure,value\n25,ownership,inf\n", "data.csv, line 2: ", "not a finite number"},
        {"age,figure,value\n25,ownership,0.5\n\n25,ownership,0.6\n", "data.csv, line 4: ", "also on line 2"},
        {"age,figure,value\n25,net_worth,0\n26,net_worth,0\n", "data.csv, line 2: ", "every value of figure net_worth is 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_data_profiles(c.text, "data.csv");
            // Reached only if the parser did not throw. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            const std::string msg = e.what();
            // rfind with start 0 can match only at position 0, so this tests for a prefix.
            EXPECT_EQ(msg.rfind(c.where, 0), 0u) << msg;
            EXPECT_NE(msg.find(c.piece), std::string::npos) << msg;
        }
    }
    // Spaces, a carriage return and blank lines are fine.
    const DataProfiles ok = parse_data_profiles("age, figure, value\r\n\n 30 , ownership , 0.25\r\n", "d.csv");
    ASSERT_EQ(ok.points.size(), 1u);
    EXPECT_EQ(ok.points[0].age, 30);
    EXPECT_EQ(ok.points[0].figure, f_ownership);
    EXPECT_EQ(ok.points[0].value, 0.25);
}

// Two figures are given flat model profiles, so each difference can be worked out by hand from the
// data rows.
TEST(DataProfiles, DistanceIsTheRootMeanSquareDifferenceAndItsShareOfTheData) {
    Distribution d;
    for (int a = 0; a < NAGE; ++a) {
        d.by_age[f_ownership][static_cast<size_t>(a)] = 0.5;
        d.by_age[f_net_worth][static_cast<size_t>(a)] = 2.0;
    }
    // Index 0 is age 20, so index 5 is age 25. The data below has a row for that age, which must
    // drop out of the sums.
    d.by_age[f_net_worth][5] = std::nan("");  // real age 25: no number in the model
    const DataProfiles data = parse_data_profiles(
        "age,figure,value\n20,ownership,0.2\n21,ownership,0.6\n24,net_worth,1\n25,net_worth,9\n26,net_worth,4\n",
        "d.csv");
    const ProfileComparison c = compare_profiles(d, data);
    // Ownership: differences 0.3 and -0.1; data 0.2 and 0.6.
    EXPECT_EQ(c.figure[f_ownership].points, 2);
    EXPECT_NEAR(c.figure[f_ownership].rms_difference, std::sqrt((0.09 + 0.01) / 2), 1e-15);
    // The squared differences sum to 0.10 and the squared data to 0.04 + 0.36 = 0.40, so the share
    // is the root of 0.25, which is 0.5.
    EXPECT_NEAR(c.figure[f_ownership].relative, std::sqrt(0.10 / 0.40), 1e-15);
    // Net worth: age 25 is not compared; differences 1 and -2, data 1 and 4.
    EXPECT_EQ(c.figure[f_net_worth].points, 2);
    EXPECT_NEAR(c.figure[f_net_worth].rms_difference, std::sqrt(2.5), 1e-15);
    // The squared differences are 1 + 4 = 5 and the squared data 1 + 16 = 17; the 9 at age 25
    // enters neither sum.
    EXPECT_NEAR(c.figure[f_net_worth].relative, std::sqrt(5.0 / 17.0), 1e-15);
    EXPECT_FALSE(c.has_data[f_consumption]);
    // The distance is the plain mean of the relative figures over the two figures with data, about
    // (0.5 + 0.542) / 2 = 0.521. Consumption has no data and does not enter the divisor.
    EXPECT_NEAR(c.distance, (std::sqrt(0.25) + std::sqrt(5.0 / 17.0)) / 2, 1e-15);
    // The row at age 25 is still written, with nan for the model, although it is not compared.
    EXPECT_EQ(data_profiles_csv(c),
              "age,figure,model,data\n20,ownership,0.5,0.2\n21,ownership,0.5,0.6\n24,net_worth,2,1\n"
              "25,net_worth,nan,9\n26,net_worth,2,4\n");
}

}  // namespace
}  // namespace olg
