// The background writer writes the posted jobs in their order, stops at the
// first failure and hands it to finish(), writes every posted job even when
// it is destroyed without finish(), and an interrupt lets its posted jobs
// finish before it ends the run.
#include "io/background_writer.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "io/interrupt.hpp"
#include "test_support.hpp"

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

// The signal comes while the writer still sleeps over its first job and the
// second waits behind it: the run ends only once both files are written.
TEST(BackgroundWriter, AnInterruptLetsThePostedJobsFinish) {
    test::TempDir dir("pending");
    const std::filesystem::path first = dir / "first.txt", second = dir / "second.txt";
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            BackgroundWriter w([&](int job) {
                if (job == 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::ofstream(job == 1 ? first : second) << "written " << job << '\n';
            });
            w.post(1);
            w.post(2);
            ::raise(SIGINT);
            std::this_thread::sleep_for(std::chrono::seconds(10));
        },
        ::testing::ExitedWithCode(128 + SIGINT), "interrupted \\(SIGINT\\).*Files closed before this point");
    EXPECT_EQ(test::read_text(first), "written 1\n");
    EXPECT_EQ(test::read_text(second), "written 2\n");
}

}  // namespace
}  // namespace olg::io
