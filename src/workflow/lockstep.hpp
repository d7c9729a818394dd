// Several sequential searches advanced together in lockstep rounds. Each
// search runs in a thread of its own and asks for one value at a time (the
// way an optimizer with a callback does); in every round each search that
// has not ended asks once, and the round's questions are answered together,
// in the order of the searches, by one call on the calling thread. What each
// search is told, and so everything it does, does not depend on the timing
// of the threads. Scheduling only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace olg::workflow {

// Thrown by Ask inside a search whose rounds have ended: the answer said it
// gets no value, or the rounds stop for every search.
struct RoundsEnded : std::runtime_error {
    RoundsEnded() : std::runtime_error("the rounds of the searches have ended") {}
};

// Asks for the value at x; blocks until the round is answered.
using Ask = std::function<double(const std::vector<double>& x)>;

// Search `index` (0-based): runs until it is done, asking through `ask`.
using SearchBody = std::function<void(size_t index, const Ask& ask)>;

struct Question {
    size_t search;
    std::vector<double> x;
};

// Answers one round: a value for each question, in order, or nothing for a
// search that must end (its Ask throws RoundsEnded).
using Answer = std::function<std::vector<std::optional<double>>(const std::vector<Question>& round)>;

// Runs searches 0..count-1 until every one has returned. An exception thrown
// by `answer` or by a search ends the rounds of all of them (their Ask
// throws RoundsEnded) and is rethrown here once every thread has ended;
// the first one thrown wins.
void run_in_lockstep(size_t count, const SearchBody& body, const Answer& answer);

}  // namespace olg::workflow
