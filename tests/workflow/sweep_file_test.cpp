// The sweep file and its points: the product of the axes in a fixed order,
// ids that follow the values whatever made them, and every bad entry
// rejected with the file, the point, the line and the key.
#include "workflow/sweep_file.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "io/errors.hpp"
#include "setup/config.hpp"
#include "test_support.hpp"
#include "workflow/point.hpp"
#include "workflow/sweep.hpp"

namespace olg::workflow {
namespace {

namespace fs = std::filesystem;

// Each call writes over the same sweep.toml, so a test that holds two SweepFile values has just
// the later text on disk. What the earlier value reports afterwards, such as a line number, comes
// from what was kept when it was read.
SweepFile read_text(const test::TempDir& dir, const std::string& text) {
    test::write_text(dir / "sweep.toml", text);
    return read_sweep_file(dir / "sweep.toml");
}

std::vector<Point> points_of(const SweepFile& sf) { return sweep_points(sf); }

TEST(SweepFile, AxesMakeTheProductWithTheLastAxisFastestThenTheExplicitPoints) {
    test::TempDir dir("sweepfile");
    const SweepFile sf = read_text(dir,
                                   "input_dir = \"inputs\"\n"
                                   "[axes]\n"
                                   "\"technology.COSTH\" = [0.05, 0.1]\n"
                                   "credit.M = [0.6, 0.7, 0.8]\n"  // a dotted key is the same key
                                   "[[points]]\n"
                                   "\"preferences.beta[1]\" = 0.9\n"
                                   "\"iteration.max_iter\" = 3\n");
    EXPECT_EQ(sf.input_dir, (dir.path() / "inputs").lexically_normal());
    EXPECT_TRUE(sf.base.empty());
    // In the order of the file, not of the keys' names.
    EXPECT_EQ(sf.swept, (std::vector<std::string>{"technology.COSTH", "credit.M",
                                                   "preferences.beta[1]", "iteration.max_iter"}));
    const std::vector<Point> pts = points_of(sf);
    // Two values of COSTH times three of M give six points, and the one explicit entry makes the
    // seventh. The ASSERT stops the test on another count, since the indexing below needs seven
    // entries.
    ASSERT_EQ(pts.size(), 7u);
    // Point i holds COSTH value i / 3 and M value i % 3: i = 4 gives the second COSTH, 0.1, and
    // the second M, 0.7.
    const double costh[] = {0.05, 0.05, 0.05, 0.1, 0.1, 0.1}, m[] = {0.6, 0.7, 0.8, 0.6, 0.7, 0.8};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(pts[i].params.COSTH, costh[i]) << i;
        EXPECT_EQ(pts[i].params.M, m[i]) << i;
    }
    // The number counts from 1 over axis points and explicit points together, and the brackets
    // list the keys this point sets, not those set elsewhere in the file.
    EXPECT_EQ(pts[0].label, "point 1 of 7 (technology.COSTH = 0.05, credit.M = 0.6)");
    // The explicit point sets one element of beta and keeps the other.
    EXPECT_EQ(pts[6].params.beta[0], 0.9);
    // Keys count elements from 1 and the C++ array from 0, so "preferences.beta[1]" is beta[0].
    // The untouched element is compared with a default Params because this file names no base.
    EXPECT_EQ(pts[6].params.beta[1], Params{}.beta[1]);
    EXPECT_EQ(pts[6].params.max_iter, 3);
    EXPECT_EQ(pts[6].params.M, Params{}.M);
    // A set drops duplicates, so equal sizes at the end mean that the seven ids differ from one
    // another.
    std::set<std::string> ids;
    for (const Point& p : pts) {
        ids.insert(p.id);
        EXPECT_EQ(p.params_text, config_to_toml(p.params));
    }
    EXPECT_EQ(ids.size(), pts.size());
    // Swept values element by element, in their shortest exact form.
    EXPECT_EQ(swept_values(pts[3].params, {"credit.M", "technology.COSTH"}),
              (std::vector<std::pair<std::string, std::string>>{{"credit.M", "0.6"},
                                                                {"technology.COSTH", "0.1"}}));
    const auto beta = swept_values(pts[6].params, {"preferences.beta"});
    ASSERT_EQ(beta.size(), 2u);
    EXPECT_EQ(beta[0], (std::pair<std::string, std::string>{"preferences.beta[1]", "0.9"}));
    EXPECT_EQ(beta[1].first, "preferences.beta[2]");
}

// The grid sizes are integers, per type or one: an axis may set an element
// of NB or the whole of NH, and a value that is not an integer of the range
// is refused like any other.
TEST(SweepFile, GridSizesSweepLikeAnyOtherKey) {
    test::TempDir dir("sweepgrids");
    const std::vector<Point> pts = points_of(read_text(dir,
                                                       "[axes]\n\"grids.NB[2]\" = [100, 200]\n"
                                                       "\"grids.NH\" = [[7, 7], [9, 5]]\n\"grids.NK\" = [3]\n"));
    // The product is 2 x 2 x 1. With the last axis fastest, points 0 and 1 share NB[2] = 100 and
    // differ in NH, and point 3 has the second value of both.
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_EQ(pts[3].params.NB, (std::array<int, NTYPE>{Params{}.NB[0], 200}));
    EXPECT_EQ(pts[3].params.NH, (std::array<int, NTYPE>{9, 5}));
    // The first values on the three axes are the defaults of Params, so setting them explicitly
    // leaves the id of an untouched Params. A change of those defaults needs a change of these
    // axes.
    EXPECT_EQ(pts[0].id, point_id(Params{}));
    EXPECT_EQ(swept_values(pts[1].params, {"grids.NH"}),
              (std::vector<std::pair<std::string, std::string>>{{"grids.NH[1]", "9"}, {"grids.NH[2]", "5"}}));
    struct Bad {
        // The first entry fails on the type and the second on the range. The second sets the whole
        // array, and the message still has to name the single element, NH[2].
        const char *text, *piece;
    } const bad[] = {{"[axes]\n\"grids.NB[2]\" = [100.5]\n", "'NB[2]' must be an integer"},
                     {"[axes]\n\"grids.NH\" = [[7, 64]]\n", "NH[2] = 64 must be in [3, 63]"}};
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.text);
        try {
            points_of(read_text(dir, c.text));
            // Reached when nothing was thrown. ADD_FAILURE records the failure without leaving the
            // test, so the remaining entries are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.piece), std::string::npos) << e.what();
        }
    }
}

TEST(SweepFile, TheIdFollowsTheValuesWhateverMadeThem) {
    test::TempDir dir("sweepid");
    test::write_text(dir / "base.toml", "[credit]\nM = 0.6\n");
    const SweepFile via_axis = read_text(dir, "[axes]\n\"credit.M\" = [0.6, 0.7]\n");
    const std::vector<Point> a = points_of(via_axis);
    const std::vector<Point> again = points_of(read_text(dir, "[axes]\n\"credit.M\" = [0.6, 0.7]\n"));
    // An empty [[points]] table sets no key, so this file has one point, equal to its base. It
    // reaches M = 0.6 without a swept key, which is what the id comparison needs.
    const SweepFile via_base = read_text(dir, "base = \"base.toml\"\n[[points]]\n");
    ASSERT_EQ(via_base.base, dir.path() / "base.toml");
    const std::vector<Point> b = points_of(via_base);
    Params direct;
    direct.M = 0.6;
    EXPECT_EQ(a[0].id, again[0].id);
    EXPECT_EQ(a[0].id, b[0].id);
    EXPECT_EQ(a[0].id, point_id(direct));
    EXPECT_NE(a[0].id, a[1].id);
    EXPECT_EQ(a[0].id.size(), 12u);
    // A search's trial values, given as numbers, land on the same point.
    EXPECT_EQ(make_point({{"credit.M", 0.6}}, Params{}, "trial 1", "search").id, a[0].id);
    try {
        make_point({{"credit.M", 0.6}, {"preferences.beta[1]", -1.0}}, Params{}, "trial 2", "search");
        ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
        // rfind with position 0 can match at the start alone, so a result of 0 is a prefix test. A
        // point made without a sweep file carries the given source and label, "search, trial 2",
        // in the place of file and line.
        EXPECT_EQ(std::string(e.what()).rfind("search, trial 2: beta[1] = -1.0 must be > 0", 0), 0u)
            << e.what();
    }
    // One ulp is another point.
    direct.M = std::nextafter(0.6, 1.0);
    // nextafter gives the neighbouring double above 0.6. An id built from text rounded to fewer
    // digits than a double needs would treat the two as one run.
    EXPECT_NE(point_id(direct), a[0].id);
}

// An element written with leading zeros is the element: one column, one
// value per point.
TEST(SweepFile, AnElementHasOneSpelling) {
    test::TempDir dir("sweepspell");
    const SweepFile sf = read_text(dir, "[axes]\n\"preferences.beta[01]\" = [0.9, 0.93]\n");
    // The key is held in its plain form, [01] as [1], from the reading on. The label and the swept
    // values below use that name, so the element has one column however it was written.
    EXPECT_EQ(sf.swept, std::vector<std::string>{"preferences.beta[1]"});
    const std::vector<Point> pts = points_of(sf);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[1].params.beta[0], 0.93);
    EXPECT_EQ(pts[1].label, "point 2 of 2 (preferences.beta[1] = 0.93)");
    EXPECT_EQ(swept_values(pts[1].params, sf.swept),
              (std::vector<std::pair<std::string, std::string>>{{"preferences.beta[1]", "0.93"}}));
}

// The demographic inputs of a sweep: a folder without them is named with
// the sweep file and the line of input_dir.
TEST(SweepFile, MissingInputsNameTheSweepFileAndTheLine) {
    test::TempDir dir("sweepinputs");
    const SweepFile elsewhere = read_text(dir, "\ninput_dir = \"nowhere\"\n[[points]]\n");
    test::copy_bundled_inputs(dir.path());
    const SweepFile here = read_text(dir, "input_dir = \".\"\n[[points]]\n");
    EXPECT_NO_THROW(check_sweep_inputs(here));
    try {
        check_sweep_inputs(elsewhere);
        ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()).rfind((dir / "sweep.toml").string() + ", line 2: input_dir: ", 0), 0u)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("nowhere/survival_probability.text"), std::string::npos) << e.what();
    }
}

// A device or a file longer than any sweep file is refused unread.
TEST(SweepFile, AFileLongerThanASweepFileIsRefusedUnread) {
    try {
        // /dev/zero has no end, so a reader that first took in the whole file would not return.
        // The limit has to act before that.
        read_sweep_file("/dev/zero");
        ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()), "/dev/zero: more than " + std::to_string(kMaxSweepFileBytes) +
                                             " bytes; a sweep file is a short text, so this is not one");
    }
}

TEST(SweepFile, BadEntriesNameTheFileThePointTheLineAndTheKey) {
    struct Case {
        const char* text;
        const char* piece;  // of the message
    } const cases[] = {
        {"[axes]\n\"credit.M\" = [0.6, 1.5]\n", "sweep.toml, point 2 of 2 (credit.M = 1.5), line 2: M = 1.5 must be in (0, 1]"},
        {"[axes]\n\"credit.Mx\" = [0.6]\n", "line 2: unknown key 'Mx' in [credit]"},
        {"[axes]\n\"credit\" = [0.6]\n", "'credit' is not a key of the parameter file"},
        {"[axes]\n\"M\" = [0.6]\n", "'M' needs its table: write credit.M"},
        {"[axes]\n\"grids.M\" = [0.6]\n", "key 'M' belongs in table [credit], not [grids]"},
        {"[axes]\n\"nosuch.M\" = [0.6]\n", "unknown table 'nosuch'"},
        {"[axes]\n\"iteration.max_iter\" = [1, 2.5]\n", "point 2 of 2 (iteration.max_iter = 2.5), line 2: 'max_iter' must be an integer"},
        {"[axes]\n\"credit.M\" = [\"high\"]\n", "'M' must be a real number, found a string"},
        {"[axes]\n\"preferences.beta\" = [[0.9]]\n", "'beta' must hold 2 values, found 1"},
        {"[axes]\n\"preferences.beta[3]\" = [0.9]\n", "'beta' holds 2 values, so i runs from 1 to 2"},
        {"[axes]\n\"preferences.beta[0]\" = [0.9]\n", "with i from 1"},
        {"[axes]\n\"credit.M[1]\" = [0.9]\n", "'M' is a single value, not an array"},
        {"[axes]\n\"technology.COSTH\" = [0.96]\n", "line 2: COSTH = 0.96 with DELTAH = 0.05"},
        {"[axes]\n\"credit.M\" = 0.6\n", "line 2: axis 'credit.M' must be an array of the values"},
        {"[axes]\n\"credit.M\" = []\n", "line 2: axis 'credit.M' has no values"},
        {"[axes]\n\"preferences.beta\" = [[0.9, 0.99]]\n\"preferences.beta[1]\" = [0.9]\n",
         "line 3: [axes] sets 'preferences.beta[1]' and 'preferences.beta' (line 2)"},
        {"[[points]]\ncredit.M = 0.6\n\"credit.M\" = 0.7\n", "point 1 of [[points]] sets 'credit.M' twice"},
        // Two spellings of one element, in the axes and in a point.
        {"[axes]\n\"preferences.beta[1]\" = [0.9]\n\"preferences.beta[01]\" = [0.93, 0.95]\n",
         "line 3: [axes] sets 'preferences.beta[01]' and 'preferences.beta[1]' (line 2), two "
         "spellings of the element preferences.beta[1]"},
        {"[[points]]\n\"grids.NB[002]\" = 60\n\"grids.NB[2]\" = 70\n",
         "line 3: point 1 of [[points]] sets 'grids.NB[2]' and 'grids.NB[002]' (line 2), two spellings"},
        // A base that is no parameter file is refused unread, naming the line.
        {"base = \"/dev/zero\"\n[[points]]\n", "sweep.toml, line 1: base: /dev/zero: more than 1048576 bytes"},
        {"\nbase = \"nothing.toml\"\n[[points]]\n", "sweep.toml, line 2: base: "},
        {"[[points]]\n\"credit.M\" = 0.6\n[[points]]\ncredit = { M = 0.6 }\n",
         "point 2 of 2 (credit.M = 0.6) is the same run as point 1 of 2"},
        {"bases = \"b.toml\"\n", "line 1: unknown key 'bases'"},
        {"base = 3\n", "line 1: 'base' must be a string"},
        {"axes = [1]\n", "line 1: 'axes' must be a table"},
        {"points = 1\n", "line 1: 'points' must be a list of tables"},
        {"[axes]\n", "[axes] names no key"},
        {"input_dir = \"x\"\n", "the sweep has no points"},
        {"[axes\n", "line 1: not a valid TOML file"},
        {"[axes]\n\"credit.M\" = [0.6]\n\"technology.COSTH\" = [0.05]\n\"preferences.JEI\" = "
         "[0.1]\n\"credit.minco\" = [0.1]\n\"credit.rpremium\" = [0.0]\n\"iteration.damping\" = "
         "[0.5]\n\"iteration.max_iter\" = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]\n"
         "\"grids.iniH\" = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]\n\"initial.iniK\" = [1, 2, 3, 4, 5, 6, 7, "
         "8, 9, 10]\n\"government.pension\" = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]\n"
         "\"government.wbequest\" = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]\n"
         "\"preferences.tau\" = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]\n",
         "line 13: the axes make more than 100000 points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new folder for each case holds nothing but sweep.toml, so a base such as nothing.toml
        // cannot exist from an earlier case.
        test::TempDir dir("sweepbad");
        try {
            points_of(read_text(dir, c.text));
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(c.piece), std::string::npos) << msg;
            // The message must begin with the path of the sweep file, also when the trouble lies
            // in the base file it names.
            EXPECT_EQ(msg.rfind((dir / "sweep.toml").string(), 0), 0u) << msg;
        }
    }
}

}  // namespace
}  // namespace olg::workflow
