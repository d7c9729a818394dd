// The background writer writes the posted jobs in their order, stops at the
// first failure and hands it to finish(), and writes every posted job even
// when it is destroyed without finish().
#include "io/background_writer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace olg::io {
namespace {

TEST(BackgroundWriter, WritesTheJobsInTheOrderPosted) {
    std::vector<int> written;
    {
        BackgroundWriter w([&](int job) {
            if (job % 7 == 0) std::this_thread::yield();
            written.push_back(job);
        });
        for (int job = 100; job >= 1; --job) w.post(job);
        w.finish();
    }
    ASSERT_EQ(written.size(), 100u);
    for (int k = 0; k < 100; ++k) EXPECT_EQ(written[static_cast<size_t>(k)], 100 - k);

    std::vector<int> dropped;
    {
        BackgroundWriter w([&](int job) { dropped.push_back(job); });
        for (int job = 1; job <= 20; ++job) w.post(job);
    }
    EXPECT_EQ(dropped.size(), 20u);
}

TEST(BackgroundWriter, TheFirstFailureStopsTheWritingAndReachesFinish) {
    std::vector<int> written;
    BackgroundWriter w([&](int job) {
        if (job == 3) throw std::runtime_error("job 3");
        if (job == 5) throw std::runtime_error("job 5");
        written.push_back(job);
    });
    for (int job = 1; job <= 6; ++job) w.post(job);
    try {
        w.finish();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "job 3");
    }
    EXPECT_TRUE(w.failed());
    EXPECT_EQ(written, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace olg::io
