#include <cmath>

#include "processes/chains.hpp"
#include "processes/normal.hpp"
#include "setup/model_setup.hpp"

namespace olg {

namespace {

constexpr double kRowLow = 0.999;  // accepted range of a row sum
constexpr double kRowHigh = 1.001;
constexpr double kStationaryTol = 1e-6;


// Evenly spaced grid of n points between -hw and hw, and its step.
template <int N>
double ar1_grid(double hw, Vec1<double, N>& g) {
    const double d = (hw - (-hw)) / static_cast<double>(N - 1);
    for (int i = 1; i <= N; ++i) g(i) = static_cast<double>(i - 1) * d - hw;
    return d;
}

// Transition probabilities of an AR(1) process on the grid g: the normal
// mass of the interval centred on each next point (the end intervals
// reach to infinity). Rows are not renormalised.
template <int N>
void ar1_transitions(const Vec1<double, N>& g, double rho, double d, double u, io::Console* pause,
                     Mat1<double, N, N>& P) {
    for (int i = 1; i <= N; ++i) {
        const double mu = rho * g(i);
        P(i, 1) = dnordf(((g(1) - mu) + d / 2.0) / u, pause);
        P(i, N) = 1.0 - dnordf(((g(N) - mu) - d / 2.0) / u, pause);
        for (int j = 2; j <= N - 1; ++j) {
            P(i, j) = dnordf(((g(j) - mu) + d / 2.0) / u, pause) -
                      dnordf(((g(j) - mu) - d / 2.0) / u, pause);
        }
    }
}

template <int N>
double row_sum(const Mat1<double, N, N>& P, int i) {
    double s = 0.0;
    for (int j = 1; j <= N; ++j) s += P(i, j);
    return s;
}

// Square matrix, row by row (second index fastest), one value per record.
template <int N>
void write_rows(const io::RunIo& rio, const char* name, const Mat1<double, N, N>& P, int w, int d) {
    auto f = rio.open(name, io::Mode::Replace);
    for (int i = 1; i <= N; ++i)
        for (int j = 1; j <= N; ++j) f.F(P(i, j), w, d);
    f.close();
}

// Square matrix, column by column (storage order).
template <int N>
void write_columns(const io::RunIo& rio, const char* name, const Mat1<double, N, N>& P, int w, int d) {
    auto f = rio.open(name, io::Mode::Replace);
    for (double v : P.v) f.F(v, w, d);
    f.close();
}

template <int N>
void write_vector(const io::RunIo& rio, const char* name, const Vec1<double, N>& v, int w, int d) {
    auto f = rio.open(name, io::Mode::Replace);
    for (int i = 1; i <= N; ++i) f.F(v(i), w, d);
    f.close();
}

void write_scalar(const io::RunIo& rio, const char* name, double x, int w, int d) {
    auto f = rio.open(name, io::Mode::Replace);
    f.F(x, w, d);
    f.close();
}

// A discretised AR(1) process: its grid, the grid step and the innovation
// standard deviation.
template <int N>
struct Ar1 {
    Vec1<double, N> grid;
    double step;
    double u;
};

// Discretises an AR(1) process with persistence rho and unconditional
// standard deviation sd on N points spanning width_sd standard deviations
// either side of zero: the grid, the innovation standard deviation and the
// transition matrix; reports any row that does not sum to one.
template <int N>
Ar1<N> ar1_chain(double width_sd, double rho, double sd, Mat1<double, N, N>& P, io::Console& console) {
    Ar1<N> a;
    a.step = ar1_grid(width_sd * sd, a.grid);
    a.u = sd * std::sqrt(1.0 - rho * rho);
    ar1_transitions(a.grid, rho, a.step, a.u, &console, P);
    for (int i = 1; i <= N; ++i)
        if (!markov_row_ok(row_sum(P, i))) console.line() << "Markov approximation failed";
    return a;
}

}  // namespace

bool markov_row_ok(double s) { return s >= kRowLow && s <= kRowHigh; }

Chains build_chains(const Params& p, const Demography& demo, io::Console& con) {
    static_assert(NTYPE == 2, "the population shares of the types are pbetastat1 and 1 - pbetastat1");
    Chains ch;

    // Age-efficiency profile of workers and the pension by age.
    for (int j = 1; j <= NAGE; ++j) {
        if (j < ret_age) {
            ch.eta(j) = efficiency_profile(p, j);
            ch.pension_age(j) = 0.0;
        } else {
            ch.eta(j) = 0.0;
            ch.pension_age(j) = p.pension;
        }
    }
    auto working_mean = [&] {
        double m = 0.0;
        for (int j = 1; j < ret_age; ++j) m += ch.eta(j) * demo.p_age(j);
        return m;
    };
    const double m_eta = working_mean();
    for (int j = 1; j <= NAGE; ++j) ch.eta(j) = ch.eta(j) / m_eta;
    con.line() << "exp_eta=" << working_mean();

    // Income chain.
    const Ar1<NY> inc = ar1_chain(p.y_width, p.rho_z, p.sigma_z, ch.pyy, con);
    const Vec1<double, NY>& g = inc.grid;
    ch.u_sigma = inc.u;

    // Stationary distribution by power iteration.
    for (int i = 1; i <= NY; ++i) ch.py(i) = 1.0 / static_cast<double>(NY);
    double change = 1.0;
    while (change > kStationaryTol) {
        Vec1<double, NY> next;
        for (int i = 1; i <= NY; ++i) {
            double s = 0.0;
            for (int j = 1; j <= NY; ++j) s += ch.pyy(j, i) * ch.py(j);
            next(i) = s;
        }
        change = 0.0;
        for (int i = 1; i <= NY; ++i) {
            const double dlt = std::fabs(next(i) - ch.py(i));
            if (dlt > change) change = dlt;
        }
        ch.py = next;
        ++ch.stationary_passes;
    }
    {
        auto line = con.line();
        line << "py:";
        for (int i = 1; i <= NY; ++i) line << ch.py(i);
    }

    // Income levels: lognormal mean correction, then rescaled to mean one.
    const double ycorr = p.sigma_z * p.sigma_z / 2.0;
    for (int i = 1; i <= NY; ++i) ch.y(i) = std::exp(g(i) - ycorr);
    auto income_mean = [&] {
        double m = 0.0;
        for (int i = 1; i <= NY; ++i) m += ch.y(i) * ch.py(i);
        return m;
    };
    const double m_y = income_mean();
    for (int i = 1; i <= NY; ++i) ch.y(i) = ch.y(i) / m_y;
    con.line() << "exp_y:" << income_mean();
    double v = 0.0;
    for (int i = 1; i <= NY; ++i) {
        const double ly = std::log(ch.y(i));
        v += ly * ly * ch.py(i);
    }
    con.line() << "var_y:" << v;

    // Aggregate chain.
    const Ar1<NAGG> agg = ar1_chain(p.a_width, p.rho_a, p.sigma_a, ch.pAA, con);
    const Vec1<double, NAGG>& ga = agg.grid;
    ch.u_sigmaa = agg.u;
    const double acorr = p.sigma_a * p.sigma_a / 2.0;
    for (int i = 1; i <= NAGG; ++i) ch.Ags(i) = std::exp(ga(i) - acorr);

    // Joint (aggregate, income) chain: the aggregate state is the slow index.
    Vec1<double, NSA> income;
    for (int ia = 1; ia <= NAGG; ++ia) {
        for (int iy = 1; iy <= NY; ++iy) {
            for (int ja = 1; ja <= NAGG; ++ja)
                for (int jy = 1; jy <= NY; ++jy)
                    ch.payay(pair_index(iy, ia), pair_index(jy, ja)) = ch.pAA(ia, ja) * ch.pyy(iy, jy);
            income(pair_index(iy, ia)) = ch.y(iy);
        }
    }
    for (int k = 1; k <= NSA; ++k)
        if (!markov_row_ok(row_sum(ch.payay, k))) con.line() << "Big approximation failed";

    ch.z = 1.0;
    ch.pz = 1.0;

    // Patience types never change.
    for (int i = 1; i <= NTYPE; ++i)
        for (int j = 1; j <= NTYPE; ++j) ch.pbeta(i, j) = (i == j) ? 1.0 : 0.0;
    ch.pbetastat(1) = p.pbetastat1;
    ch.pbetastat(2) = 1.0 - p.pbetastat1;

    for (int ib = 1; ib <= NTYPE; ++ib)
        for (int jb = 1; jb <= NTYPE; ++jb)
            for (int k = 1; k <= NSA; ++k)
                for (int l = 1; l <= NSA; ++l)
                    ch.pbyy(NSA * (ib - 1) + k, NSA * (jb - 1) + l) = ch.pbeta(ib, jb) * ch.payay(k, l);
    for (int i = 1; i <= NS; ++i) {
        const double s = row_sum(ch.pbyy, i);
        if (!markov_row_ok(s)) con.line() << "y-b trans approximation failed,sum=" << s;
    }
    for (int k = 1; k <= NSA; ++k) ch.zy(k) = ch.z * income(k);
    ch.zy_raw = ch.zy;

    // Combined states: income fastest, then aggregate state, then type.
    int s = 0;
    for (int ib = 1; ib <= NTYPE; ++ib) {
        for (int ia = 1; ia <= NAGG; ++ia) {
            for (int iy = 1; iy <= NY; ++iy) {
                ++s;
                ch.pstat(s) = ch.py(iy) * ch.pbetastat(ib) * ch.pz;
                ch.beta_of_s(s) = ib;
                ch.zy_of_s(s) = iy;
                ch.z_of_s(s) = 1;
                ch.y_of_s(s) = iy;
                ch.a_of_s(s) = ia;
            }
        }
    }
    ch.pbzyy = ch.pbyy;  // one z state: the combined chain is the (type, aggregate, income) chain

    // Total effective labour, then labour efficiency normalised by it.
    double tl = 0.0;
    for (int j = 1; j <= NAGE; ++j)
        for (int iy = 1; iy <= NY; ++iy)
            tl += (demo.p_age(j) * ch.pz * ch.py(iy)) * (ch.y(iy) * ch.z * ch.eta(j));
    for (int k = 1; k <= NSA; ++k) ch.zy(k) = ch.zy(k) / tl;
    tl = 0.0;
    for (int j = 1; j <= NAGE; ++j)
        for (int iy = 1; iy <= NY; ++iy) tl += (demo.p_age(j) * ch.pz * ch.py(iy)) * (ch.zy(iy) * ch.eta(j));
    ch.totlabor = tl;
    return ch;
}

void write_chain_files(const Chains& ch, const io::RunIo& rio) {
    write_vector(rio, "eta.txt", ch.eta, 16, 8);
    write_scalar(rio, "u_sigma.txt", ch.u_sigma, 16, 4);
    write_rows(rio, "pyy.txt", ch.pyy, 16, 8);
    write_vector(rio, "y.txt", ch.y, 16, 4);
    write_vector(rio, "py.txt", ch.py, 16, 4);
    write_scalar(rio, "u_sigmaa.txt", ch.u_sigmaa, 16, 4);
    write_rows(rio, "pAA.txt", ch.pAA, 16, 8);
    write_vector(rio, "Ags.txt", ch.Ags, 16, 4);
    write_columns(rio, "payay.txt", ch.payay, 16, 4);
    write_scalar(rio, "z.txt", ch.z, 16, 4);
    write_scalar(rio, "pz.txt", ch.pz, 16, 8);
    write_columns(rio, "pbeta.txt", ch.pbeta, 16, 4);
    write_vector(rio, "pbetastat.txt", ch.pbetastat, 16, 4);
    {
        // Row by row, eight values a line; rows do not start new lines.
        auto f = rio.open("pbyy.txt", io::Mode::Replace);
        int on_line = 0;
        for (int i = 1; i <= NS; ++i) {
            for (int j = 1; j <= NS; ++j) {
                f.field_F(ch.pbyy(i, j), 16, 8);
                if (++on_line == 8) {
                    f.end_record();
                    on_line = 0;
                }
            }
        }
        if (on_line > 0) f.end_record();
        f.close();
    }

    // The labour efficiency of each pair before its normalisation.
    write_vector(rio, "zy.txt", ch.zy_raw, 16, 4);
    write_vector(rio, "pstat.txt", ch.pstat, 16, 4);
    write_columns(rio, "pbzyy.txt", ch.pbzyy, 16, 4);
    write_scalar(rio, "totlabor.txt", ch.totlabor, 16, 4);
}

}  // namespace olg
