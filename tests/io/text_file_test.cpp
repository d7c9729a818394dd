/*
 * Writes small files into temporary folders through OutFile and reads them back as text, so
 * padding and line ends are compared byte for byte. Failures are checked by exception type and by
 * message fragments: ModelError for a value that cannot be written, OutputError when opening or
 * closing fails.
 */
#include "io/text_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "io/errors.hpp"
#include "test_support.hpp"

namespace olg::io {
namespace {

using test::TempDir;

TEST(OutFile, WritesRecordsAndAppends) {
    TempDir dir("outfile");
    {
        OutFile f(dir / "a.txt", Mode::Replace);
        f.F(1.5, 16, 4);
        f.I(7, 3);
        f.field_F(0.25, 16, 8);
        f.field_F(0.5, 16, 8);
        f.end_record();
        f.close();
    }
    {
        OutFile f(dir / "a.txt", Mode::Append);
        f.I(8, 3);
        f.close();
    }
    EXPECT_EQ(test::read_text(dir / "a.txt"),
              "          1.5000\n  7\n      0.25000000      0.50000000\n  8\n");
    {
        // Replace with nothing written still empties the file, dropping the four earlier lines.
        OutFile f(dir / "a.txt", Mode::Replace);
        f.close();
    }
    EXPECT_EQ(test::read_text(dir / "a.txt"), "");
}

TEST(OutFile, RefusesNonFiniteValues) {
    TempDir dir("outfile");
    OutFile f(dir / "bad.txt", Mode::Replace);
    f.F(1.0, 16, 4);
    try {
        // The 1.0 above was record 1, so the message must say record 2.
        f.F(std::nan(""), 16, 4);
        FAIL() << "a NaN was written";
    } catch (const ModelError& e) {
        std::string msg = e.what();
        EXPECT_NE(msg.find("bad.txt"), std::string::npos) << msg;
        EXPECT_NE(msg.find("record 2"), std::string::npos) << msg;
    }
}

TEST(OutFile, FailuresNameTheFileAndTheReason) {
    TempDir dir("outfile");
    std::filesystem::create_directory(dir / "taken.txt");
    try {
        OutFile f(dir / "taken.txt", Mode::Replace);
        FAIL() << "opened a folder for writing";
    } catch (const OutputError& e) {
        std::string msg = e.what();
        EXPECT_NE(msg.find("taken.txt"), std::string::npos) << msg;
        EXPECT_NE(msg.find("Is a directory"), std::string::npos) << msg;
    }
    if (std::filesystem::exists("/dev/full")) {
        OutFile f("/dev/full", Mode::Replace);
        // Ten records of 17 bytes stay outside the try: the error is expected only at close, when
        // buffered text reaches the device.
        for (int i = 0; i < 10; ++i) f.F(1.0, 16, 4);
        try {
            f.close();
            FAIL() << "a write to a full device succeeded";
        } catch (const OutputError& e) {
            std::string msg = e.what();
            EXPECT_NE(msg.find("/dev/full"), std::string::npos) << msg;
            EXPECT_NE(msg.find("No space left"), std::string::npos) << msg;
        }
    }
}

}  // namespace
}  // namespace olg::io
