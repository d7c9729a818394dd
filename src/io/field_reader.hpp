// Reading fixed-width real fields (Fw.d input editing) and splitting a file
// into records.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olg::io {

// Result of reading one field: the value, or why the field is not a number.
struct FieldValue {
    std::optional<double> value;
    std::string problem;  // set when value is empty
};

// Reads the first w characters of `record` with the edit Fw.d:
// - a record shorter than w is padded with blanks; characters beyond w are
//   ignored;
// - blanks anywhere in the field are ignored; an all-blank field reads 0;
// - a value written without a decimal point gets an implied point before
//   its last d digits (the scaling applies to the mantissa of an exponent
//   form too: "12e-1" read with F5.1 is 0.12);
// - an exponent is E, D or Q with an optional sign, or a bare sign, followed
//   by digits.
FieldValue read_F(std::string_view record, int w, int d);

// The records (lines) of a text: split at LF, a trailing CR dropped, the
// empty text after a final LF is not a record.
std::vector<std::string_view> split_records(std::string_view text);

// Whole contents of a file; throws InputError naming the file and the
// system's reason when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace olg::io
