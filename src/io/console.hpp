// Console lines in free format: a label followed by values, each line
// starting with a blank, reals with full double precision.
#pragma once

#include <iosfwd>
#include <sstream>
#include <string>
#include <string_view>

namespace olg::io {

// A real as a free-format field: 17 significant digits, fixed notation for
// magnitudes in [0.1, 1e17), otherwise a mantissa and a three-digit
// exponent.
std::string list_real(double x);
// An integer as a free-format field, right-aligned in 12 columns.
std::string list_int(long long n);

class Console {
public:
    // `in` may be null: pauses then continue at once.
    Console(std::ostream& out, std::istream* in) : out_(out), in_(in) {}

    // Collects the items of one console line and prints it when destroyed.
    class Line {
    public:
        explicit Line(Console& c) : c_(c) { buf_ << ' '; }
        ~Line();
        Line(const Line&) = delete;
        Line& operator=(const Line&) = delete;
        Line& operator<<(std::string_view s) {
            buf_ << s;
            return *this;
        }
        Line& operator<<(const char* s) {
            buf_ << s;
            return *this;
        }
        Line& operator<<(double x) {
            buf_ << list_real(x);
            return *this;
        }
        Line& operator<<(int n) {
            buf_ << list_int(n);
            return *this;
        }
        Line& operator<<(long long n) {
            buf_ << list_int(n);
            return *this;
        }

    private:
        Console& c_;
        std::ostringstream buf_;
    };

    Line line() { return Line(*this); }
    // Prints `text` as a line of its own exactly as given (no leading blank).
    void raw(std::string_view text);

    // Keeps the lines from now on instead of printing them, until
    // release(): for a part of the run that goes on beside another part
    // whose lines come first.
    void hold() { held_ = true; }
    // Prints `before`, then the kept lines, and prints lines as they come
    // again.
    void release(std::string_view before);

    // Prints the message and waits for the operator to enter one line;
    // end of input (or no input at all) continues at once.
    void pause(std::string_view message);

    // The stream the lines go to (while held, what is written to it directly
    // comes before the kept lines).
    std::ostream& stream() { return out_; }

private:
    void print(const std::string& text);

    std::ostream& out_;
    std::istream* in_;
    bool held_ = false;
    std::string kept_;  // the lines kept while held
};

}  // namespace olg::io
