// The reference check itself: it passes on the reference's own bytes and,
// on a difference, says briefly where, never printing whole files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_support.hpp"

namespace olg {
namespace {

TEST(ReferenceCheck, TableCoversTheCompleteRunAndSaysBrieflyWhereAFileDeparts) {
    const auto& table = test::reference_digests();
    ASSERT_EQ(table.size(), 212u);
    ASSERT_TRUE(table.count("ALPHA.txt"));
    EXPECT_EQ(table.at("ALPHA.txt").lines, 1u);

    test::TempDir dir("refcheck");
    // The reference's own ALPHA.txt, as every run writes it.
    test::write_text(dir / "ALPHA.txt", "          0.2600\n");
    EXPECT_TRUE(test::matches_reference(dir / "ALPHA.txt"));

    // A changed value: the file, both line counts and both digests; with a
    // full reference folder at hand, the first differing line of each.
    test::write_text(dir / "ALPHA.txt", "          0.2700\n");
    test::TempDir full("refcheck-full");
    test::write_text(full / "ALPHA.txt", "          0.2600\n");
    ::setenv("OLGSIM_REFERENCE_DIR", full.path().c_str(), 1);
    std::string msg = test::matches_reference(dir / "ALPHA.txt").message();
    ::unsetenv("OLGSIM_REFERENCE_DIR");
    EXPECT_NE(msg.find("ALPHA.txt differs from the reference: 1 lines against 1, sha256 "), std::string::npos)
        << msg;
    EXPECT_NE(msg.find(table.at("ALPHA.txt").sha256), std::string::npos) << msg;
    EXPECT_NE(msg.find("first difference at line 1: ours \"          0.2700\", reference \"          0.2600\""),
              std::string::npos)
        << msg;

    EXPECT_FALSE(test::matches_reference(dir / "totK.txt"));  // missing
    EXPECT_FALSE(test::matches_reference(dir / "notes.txt"));  // not a reference file
}

TEST(ReferenceCheck, TextDifferenceGivesLineCountsAndTheFirstDifferingLineOnly) {
    std::string big;
    for (int i = 0; i < 10000; ++i) big += "          1.0000\n";
    std::string changed = big;
    changed[17 * 4000 + 10] = '2';
    const std::string msg = test::same_text(changed, big + "extra\n").message();
    EXPECT_NE(msg.find("10000 lines against 10001; first difference at line 4001: ours \"          2.0000\", "
                       "theirs \"          1.0000\""),
              std::string::npos)
        << msg;
    EXPECT_LT(msg.size(), 300u);
    // One text ends early: the other's line stands against no line.
    EXPECT_NE(std::string(test::same_text("a\n", "a\nb\n").message()).find("ours (no such line), theirs \"b\""),
              std::string::npos);
    EXPECT_TRUE(test::same_text(big, big));
}

}  // namespace
}  // namespace olg
