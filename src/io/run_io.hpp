// Where a run writes: the output folder and the console. Every stage that
// writes files or console lines receives this explicitly.
#pragma once

#include <filesystem>
#include <string_view>

#include "io/console.hpp"
#include "io/text_file.hpp"

namespace olg::io {

struct RunIo {
    std::filesystem::path out_dir;  // every output file goes here
    Console& console;

    std::filesystem::path file(std::string_view name) const { return out_dir / name; }
    OutFile open(std::string_view name, Mode mode) const { return OutFile(file(name), mode); }
};

}  // namespace olg::io
