#include "panel/continuation.hpp"

namespace olg::panel {

namespace {

// The words the check's two streams start from, and the streams of a
// check's seed: above every panel and aggregate seed, so that no stream of
// the panel's own draws is reused.
constexpr std::int32_t kAggregateWord = 985867345;
constexpr std::int32_t kHouseholdWord = 3461808;
int stream_of(int seed) { return kMaxSeed + 1 + seed; }

}  // namespace

AggregateBeyond::AggregateBeyond(const Chains& ch, int last_state, int seed)
    : chain_(ch), draws_(stream_of(seed)), ia_(last_state) {
    draws_.reseed(kAggregateWord);
}

int AggregateBeyond::next() {
    ia_ = chain_.next(ia_, draws_.uniform());
    return ia_;
}

PanelContinuation::PanelContinuation(const Params& p, const Demography& demo, const Chains& ch, const Panel& panel,
                                     int seed, io::Console& console)
    : ch_(ch), np_(panel.num_pop), guy2_(panel.guy2), pop_(population_size(p, demo)),
      ages_of_(demo, pop_, panel.ages(panel.length.periods)),
      history_(ch, ch.a_of_s(panel.states(panel.length.periods)[0]), seed),
      incomes_(ch, panel.num_pop, panel.guy2 - 1), households_(stream_of(seed)), corrections_(stream_of(seed)), console_(console),
      u_(static_cast<size_t>(panel.num_pop)) {
    households_.reseed(kHouseholdWord);
    const size_t np = static_cast<size_t>(np_);
    const int last = panel.length.periods;
    for (int b = 0; b < 2; ++b) {
        ages_[b].assign(np, 0);
        states_[b].assign(np, 0);
        income_[b].assign(np, 0);
    }
    // The last period of the panel sits in buffer 1; its income states are
    // those of its combined states (the tracked households' included).
    std::copy(panel.ages(last), panel.ages(last) + np, ages_[1].begin());
    std::copy(panel.states(last), panel.states(last) + np, states_[1].begin());
    for (size_t i = 0; i < np; ++i) income_[1][i] = static_cast<std::uint8_t>(ch.y_of_s(states_[1][i]));
    ia_[1] = ch.a_of_s(states_[1][0]);
    t_ = last;
    draw(0);  // the first period after the panel
    cur_ = 0;
    t_ = last + 1;
    draw(1);  // and the one after it
}

std::int32_t PanelContinuation::seed_word() {
    return static_cast<std::int32_t>(1.0 + households_.uniform() * static_cast<double>(kM1 - 3));
}

void PanelContinuation::draw(int into) {
    const int from = 1 - into;
    const int t = t_ + 1;  // the period drawn
    const size_t np = static_cast<size_t>(np_);
    ia_[into] = history_.next();

    households_.fill(u_.data(), np);
    std::array<std::int32_t, NAGE + 1> age_seeds{};
    for (int a = 1; a <= NAGE; ++a) age_seeds[static_cast<size_t>(a)] = seed_word();
    ages_of_.next(t, ages_[from].data(), ages_[into].data(), u_,
                  [&](int a) { return age_seeds[static_cast<size_t>(a)]; }, corrections_, sel_, console_);

    households_.fill(u_.data(), np);
    std::array<std::int32_t, NY + 1> income_seeds{};
    for (int iy = 1; iy <= NY; ++iy) income_seeds[static_cast<size_t>(iy)] = seed_word();
    incomes_.next(t, ia_[into], income_[from].data(), income_[into].data(), states_[into].data(), u_.data(),
                  [&](int iy) { return income_seeds[static_cast<size_t>(iy)]; }, corrections_, sel_, console_);
    fix_tracked(ch_, states_[into].data(), guy2_);
}

void PanelContinuation::advance() {
    const int done = cur_;
    cur_ = 1 - cur_;
    ++t_;
    draw(done);
}

}  // namespace olg::panel
