"""Read olgsim's output folders into pandas objects.

    import sys; sys.path.insert(0, "scripts")
    from olgsim_results import load_run, load_sweep, load_calibration

    run = load_run("run")                 # the folder of one run
    run.complete                          # it ended with exit 0 and a summary of its own parameter file
    run.series["totK"]                    # a period series: index "period", 1..T
    run.statistics[("age", "type")]["o"]  # ownership rate by age and patience type
    run.history                           # iterations.csv: one row per iteration of the loop
    run.summary["window_means"]["capital"]
    run.sizes.NB, run.sizes.periods       # the run's grid sizes and periods
    run.policy("b", "m1")                 # a policy file as an array [age - 1, house, debt]
    run.summary_only                      # the folder kept only its summary (--keep summary)
    run.irf.loc[("K", "up"), "response"]  # an analysis table (irf, distribution, lorenz, ...)

    table = load_sweep("sweeps/ltv")      # one row per point, index "point_id"
    table.attrs["swept"]                  # the swept columns, e.g. ["credit.M", "technology.COSTH"]
    load_run(table.attrs["folder"] + "/" + table.loc[pid, "folder"])
    stats = load_sweep("sweeps/ltv", statistics=True)   # by swept values, age and type

    trace = load_calibration("calibrations/ownership")  # one row per evaluation
    trace.attrs["free"], trace.attrs["targets"], trace.attrs["best"]

The sizes of a run (its grids, its periods) and its parameters come from the
run's own files, never from this module: config_used.toml, T.txt, T1.txt and
dipK.txt. The list of period series and the headline figures are the
program's own (summary.json and sweep.json name them).

Uses only the standard library, numpy and pandas (Debian: python3-numpy,
python3-pandas). Every number is read exactly as written: the table's reals
are the shortest texts that read back as the program's doubles.
"""

import hashlib
import json
import os
import warnings
from dataclasses import dataclass

import numpy as np
import pandas as pd

# Dimensions the program is built with (not parameters of a run).
NAGE = 70      # model ages; model age a is real age a + 19
RET_AGE = 46   # first retirement age: labour policies cover ages 1..RET_AGE - 1
NTYPE = 2      # patience types: 1 impatient, 2 patient
NAGG = 7       # aggregate productivity states

# The statistics (mean_G_V.txt): variable V by grouping G. A grouping's
# letters name its axes; the first axis varies fastest in the file.
STAT_VARS = ("y", "b", "c", "h", "l", "adj", "d", "rh", "o")
GROUPINGS = {
    "abs": ("age", "type", "state"),
    "as": ("age", "state"),
    "ab": ("age", "type"),
    "bs": ("type", "state"),
    "a": ("age",),
    "s": ("state",),
    "b": ("type",),
}
AXIS_SIZE = {"age": NAGE, "type": NTYPE, "state": NAGG}

# Policy files pol_K_XY.txt: X the aggregate state (1 lowest, m middle,
# 2 highest), Y the patience type.
POLICY_SLICES = {"11": (1, 1), "m1": (NAGG // 2 + 1, 1), "21": (NAGG, 1),
                 "12": (1, 2), "m2": (NAGG // 2 + 1, 2), "22": (NAGG, 2)}
POLICY_KINDS = ("b", "h", "l")   # next debt node, next house node, labour

# The periods of a run when its files do not say (the program's defaults).
DEFAULT_PERIODS = 1500
DEFAULT_DISCARD = 500


# The tables of the analyses: file, index columns, and the [analysis] key
# that has the run write it.
ANALYSIS_TABLES = {
    "irf": ("irf.csv", ["variable", "shock", "period"], "irf_horizon"),
    "distribution": ("distribution.csv", ["group", "figure", "statistic"], "distribution"),
    "lorenz": ("lorenz.csv", ["figure", "population_share"], "distribution"),
    "age_profiles": ("age_profiles.csv", ["age", "figure"], "distribution"),
    "data_profiles": ("data_profiles.csv", ["age", "figure"], "data_profiles"),
}


class IncompleteRun(RuntimeError):
    """The run did not end with a summary of its own parameter file: its
    files are those of an earlier iteration or an earlier run."""


class SummaryOnly(FileNotFoundError):
    """A file that a folder kept with --keep summary does not hold: the
    series, statistics, grids and policies need the run's full folder."""


class IncompleteRunWarning(UserWarning):
    pass


def read_values(path, count=None, dtype=float):
    """A one-value-per-line file as an array; `count` values if given."""
    if not os.path.exists(path):
        raise FileNotFoundError(f"{path} is missing")
    try:
        a = np.loadtxt(path, dtype=dtype, ndmin=1)
    except ValueError as e:
        raise ValueError(f"{path} cannot be read: {e}") from None
    if count is not None and a.size != count:
        raise ValueError(f"{path} holds {a.size} values, expected {count}")
    return a


def count_lines(path):
    """Lines of a text file that are not blank."""
    with open(path, encoding="ascii") as f:
        return sum(1 for ln in f if ln.strip())


def labelled(values, axes):
    """Values in file order (first axis fastest) as a Series indexed by the axes (from 1)."""
    sizes = [AXIS_SIZE[a] for a in axes]
    cube = np.asarray(values).reshape(sizes[::-1]).transpose(range(len(axes) - 1, -1, -1))
    index = pd.MultiIndex.from_product([range(1, n + 1) for n in sizes], names=list(axes))
    return pd.Series(cube.reshape(-1), index=index)


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read_toml(path):
    import tomllib  # Python 3.11 and later
    with open(path, "rb") as f:
        return tomllib.load(f)


@dataclass(frozen=True)
class Sizes:
    """The sizes of one run. periods: simulated periods 1..periods (T.txt);
    kept: the last periods the regressions use (the lines of dipK.txt), so
    the regression sample starts at first_kept = periods - kept + 1 and the
    statistics window at periods - kept; window: the periods of the
    per-household window records (T1.txt); NB, NH: debt and house points of
    each patience type, NK: capital points (config_used.toml)."""
    periods: int
    kept: int
    window: int
    NB: tuple
    NH: tuple
    NK: int

    @property
    def first_kept(self):
        return self.periods - self.kept + 1

    @property
    def statistics_first(self):
        return self.periods - self.kept


class Run:
    """One run folder. Each part is read when first asked for.

    complete is True only when the run ended with exit 0 and a summary of its
    own parameter file: summary.json records the SHA-256 of the folder's
    config_used.toml (and of params.toml, in a sweep's point), and, where the
    folder records how the run ended (exit.json, a sweep's or calibration's
    point), it ended with exit code 0. The program writes summary.json last
    and removes an earlier run's when it starts. `why` says what is missing.
    The series and statistics of a run that is not complete are refused
    (IncompleteRun) unless the run was loaded with allow_incomplete=True:
    they are the files of an earlier iteration or an earlier run."""

    def __init__(self, folder, allow_incomplete=False):
        if not os.path.isdir(folder):
            raise FileNotFoundError(f"{folder}: no such folder")
        self.folder = folder
        self.allow_incomplete = allow_incomplete
        self._series = None
        self._statistics = {}
        self._analyses = {}
        self._summary = False
        self._config = False
        self._sizes = None
        self.complete, self.why = self._completeness()
        self.summary_only = summary_only(folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def _model_file(self, name, what):
        """The path of one of the model's text files, or SummaryOnly when the
        folder kept only the run's summary."""
        p = self.path(name)
        if self.summary_only and not os.path.exists(p):
            raise SummaryOnly(f"{self.folder}: the folder kept only the run's summary (--keep summary), so "
                              f"{name} is not there; the {what} need the run's full folder (run the point "
                              "again without --keep summary)")
        return p

    def _completeness(self):
        s = self.summary
        if s is None:
            if os.path.exists(self.path("summary.json")):
                return False, "summary.json cannot be read (cut short?)"
            return False, "no summary.json: the run did not end (killed, failed or still running)"
        if not os.path.exists(self.path("config_used.toml")):
            return False, "config_used.toml is missing"
        recorded = [r.get("sha256") for r in s.get("inputs", []) if r.get("file") == "config_used.toml"]
        if not recorded:
            return False, "summary.json does not record the parameter file config_used.toml"
        if sha256_of(self.path("config_used.toml")) != recorded[0]:
            return False, "summary.json is of another config_used.toml (an earlier run in this folder)"
        point = os.path.exists(self.path("params.toml"))
        if point and sha256_of(self.path("params.toml")) != recorded[0]:
            return False, "summary.json is not of the point's params.toml"
        exit_file = self.path("exit.json")
        if os.path.exists(exit_file):
            try:
                with open(exit_file, encoding="utf-8") as f:
                    code = json.load(f)["exit_code"]
            except (ValueError, KeyError):
                return False, "exit.json cannot be read"
            if code != 0:
                return False, f"the run ended with exit code {code}"
        elif point:
            return False, "the point has no record of its end (exit.json)"
        return True, ""

    def _need_complete(self, what):
        if not self.complete and not self.allow_incomplete:
            raise IncompleteRun(f"{self.folder}: the run is not complete ({self.why}); its {what} "
                                "would be those of an earlier iteration or run (load_run(folder, "
                                "allow_incomplete=True) reads them anyway)")

    @property
    def summary(self):
        """summary.json as a dict, or None when the run wrote none (or it cannot be read)."""
        if self._summary is False:
            p = self.path("summary.json")
            self._summary = None
            if os.path.exists(p):
                try:
                    with open(p, encoding="utf-8") as f:
                        self._summary = json.load(f)
                except ValueError:
                    pass
        return self._summary

    @property
    def config(self):
        """config_used.toml as a dict (the complete configuration), or None."""
        if self._config is False:
            p = self.path("config_used.toml")
            self._config = read_toml(p) if os.path.exists(p) else None
        return self._config

    @property
    def sizes(self):
        """The run's grid sizes and periods (Sizes). The periods come from the
        [simulation] keys periods and discard where the run's configuration
        has them, else from T.txt and the lines of dipK.txt."""
        if self._sizes is None:
            cfg = self.config
            if cfg is None:
                raise FileNotFoundError(f"{self.path('config_used.toml')} is missing: the run's sizes are unknown")
            sim = cfg.get("simulation", {})
            if "periods" in sim:
                periods = int(sim["periods"])
            elif os.path.exists(self.path("T.txt")):
                periods = int(read_values(self.path("T.txt"), 1, dtype=int)[0])
            else:
                periods = DEFAULT_PERIODS
            if "discard" in sim:
                kept = periods - int(sim["discard"])
            elif os.path.exists(self.path("dipK.txt")):
                kept = count_lines(self.path("dipK.txt"))
            else:
                kept = periods - DEFAULT_DISCARD
            window = int(read_values(self.path("T1.txt"), 1, dtype=int)[0]) \
                if os.path.exists(self.path("T1.txt")) else None
            g = cfg.get("grids", {})
            missing = [k for k in ("NB", "NH", "NK") if k not in g]
            if missing:
                raise KeyError(f"{self.path('config_used.toml')} does not give [grids] {', '.join(missing)}")
            self._sizes = Sizes(periods=periods, kept=kept, window=window, NB=tuple(g["NB"]),
                                NH=tuple(g["NH"]), NK=int(g["NK"]))
        return self._sizes

    @property
    def series(self):
        """The period series: a DataFrame with index "period" (1..T), one
        column per series the run wrote (summary.json lists them)."""
        if self._series is None:
            self._need_complete("series")
            names = (self.summary or {}).get("period_series")
            if not names:
                raise FileNotFoundError(f"{self.path('summary.json')} does not list the period series")
            T = self.sizes.periods
            data = {name: read_values(self._model_file(f"{name}.txt", "series"), T) for name in names}
            self._series = pd.DataFrame(data, index=pd.RangeIndex(1, T + 1, name="period"))
        return self._series

    @property
    def statistics(self):
        """The statistics by grouping: statistics[("age", "type", "state")] is a
        DataFrame indexed by those axes with one column per variable (y, b, c, h,
        l, adj, d, rh, o); the groupings are the keys of the axes in GROUPINGS."""
        return _Statistics(self)

    def statistics_of(self, axes):
        axes = tuple(axes)
        code = next((g for g, a in GROUPINGS.items() if a == axes), None)
        if code is None:
            raise KeyError(f"no statistics by {axes}; the groupings are {list(GROUPINGS.values())}")
        if axes not in self._statistics:
            self._need_complete("statistics")
            n = int(np.prod([AXIS_SIZE[a] for a in axes]))
            cols = {v: labelled(read_values(self._model_file(f"mean_{code}_{v}.txt", "statistics"), n), axes)
                    for v in STAT_VARS}
            self._statistics[axes] = pd.DataFrame(cols)
        return self._statistics[axes]

    def analysis(self, name):
        """A table of the analyses (ANALYSIS_TABLES: irf, distribution, lorenz,
        age_profiles, data_profiles) as a DataFrame indexed by its key
        columns, read exactly. A run writes each only when its [analysis] key
        asks for it; a missing table raises FileNotFoundError naming the key."""
        if name not in ANALYSIS_TABLES:
            raise KeyError(f"no analysis table {name!r}; the tables are {', '.join(ANALYSIS_TABLES)}")
        if name not in self._analyses:
            file, index, key = ANALYSIS_TABLES[name]
            p = self.path(file)
            if not os.path.exists(p):
                raise FileNotFoundError(f"{p} is missing: the run writes it with [analysis] {key}")
            self._need_complete(file)
            self._analyses[name] = pd.read_csv(p, float_precision="round_trip").set_index(index)
        return self._analyses[name]

    @property
    def irf(self):
        """irf.csv: the impulse responses, indexed by variable, shock ("up",
        "down") and period, columns response and standard_error (percent of
        the baseline)."""
        return self.analysis("irf")

    @property
    def distribution(self):
        """distribution.csv: indexed by group, figure and statistic, column value."""
        return self.analysis("distribution")

    @property
    def lorenz(self):
        """lorenz.csv: indexed by figure and population_share, column share."""
        return self.analysis("lorenz")

    @property
    def age_profiles(self):
        """age_profiles.csv: indexed by real age and figure, column value."""
        return self.analysis("age_profiles")

    @property
    def data_profiles(self):
        """data_profiles.csv: indexed by real age and figure, columns model and data."""
        return self.analysis("data_profiles")

    def grids(self, ptype):
        """The debt grid (b.txt) and the house grid (h.txt) of patience type
        `ptype` (1 or 2), as arrays of the run's NB and NH points."""
        nb, nh = self.sizes.NB, self.sizes.NH
        b = read_values(self._model_file("b.txt", "grids"), sum(nb))
        h = read_values(self._model_file("h.txt", "grids"), sum(nh))
        i = ptype - 1
        return b[sum(nb[:i]):sum(nb[:i + 1])], h[sum(nh[:i]):sum(nh[:i + 1])]

    def policy(self, kind, suffix):
        """The policy file pol_KIND_SUFFIX.txt (KIND b: next debt node, h: next
        house node, both from 1; l: labour) of the last iteration at the middle
        capital and income points, as an array [age - 1, house node - 1, debt
        node - 1] of the type's NH x NB points; labour covers the working ages
        1..RET_AGE - 1. SUFFIX is one of POLICY_SLICES (aggregate state, type)."""
        if kind not in POLICY_KINDS or suffix not in POLICY_SLICES:
            raise KeyError(f"no policy file pol_{kind}_{suffix}.txt; kinds {POLICY_KINDS}, "
                           f"slices {list(POLICY_SLICES)}")
        ptype = POLICY_SLICES[suffix][1]
        nb, nh = self.sizes.NB[ptype - 1], self.sizes.NH[ptype - 1]
        ages = RET_AGE - 1 if kind == "l" else NAGE
        a = read_values(self._model_file(f"pol_{kind}_{suffix}.txt", "policies"), ages * nh * nb,
                        dtype=float if kind == "l" else int)
        return a.reshape(ages, nh, nb)[::-1]   # the file starts at the oldest age

    @property
    def history(self):
        """iterations.csv: one row per iteration of the equilibrium loop,
        indexed by "iteration", with its distances (the criterion's, of the
        coefficients and of the forecasts), the Den Haan errors of its
        estimated capital rule, the grid bounds and the gain."""
        p = self.path("iterations.csv")
        if not os.path.exists(p):
            raise FileNotFoundError(f"{p} is missing")
        h = pd.read_csv(p, float_precision="round_trip")
        return h.set_index("iteration")

    @property
    def iterations(self):
        """summary.json's record of each iteration (equilibrium.iterations):
        the grid bounds minK, maxK, the fits RsquaredK, RsquaredL, the
        criterion's distance, the wall time, and the rules the households
        forecast with (coefK_used, coefL_used) and the regression estimates
        (coefK, coefL) in full precision. For the columns of iterations.csv
        (forecast distances, Den Haan errors) see history."""
        s = self.summary
        if s is None:
            raise FileNotFoundError(f"{self.path('summary.json')} is missing")
        return pd.DataFrame(s["equilibrium"]["iterations"]).set_index("iteration")


class _Statistics:
    def __init__(self, run):
        self._run = run

    def __getitem__(self, axes):
        if isinstance(axes, str):
            axes = (axes,)
        return self._run.statistics_of(axes)

    def keys(self):
        return list(GROUPINGS.values())


def summary_only(folder):
    """Whether a run folder kept only its summary (olgsim sweep or calibrate
    --keep summary): it holds summary.json but none of the model's text files
    (every *.txt but summary.txt)."""
    try:
        names = os.listdir(folder)
    except OSError:
        return False
    return "summary.json" in names and not any(n.endswith(".txt") and n != "summary.txt" for n in names)


def load_run(folder, allow_incomplete=False):
    """The run in `folder` (see Run). Warns (IncompleteRunWarning) when the
    run is not complete; its series and statistics are then refused unless
    allow_incomplete is True."""
    run = Run(folder, allow_incomplete=allow_incomplete)
    if not run.complete:
        warnings.warn(f"{folder}: the run is not complete: {run.why}", IncompleteRunWarning, stacklevel=2)
    return run


# The pandas type of a headline figure of each type: nullable, so that a
# point without a result holds a missing value of the figure's kind.
FIGURE_DTYPE = {"boolean": "boolean", "integer": "Int64", "real": "float64"}


def _figures(meta, columns):
    """The headline figures, as sweep.json declares them: (name, type, kind)."""
    if "figures" in meta:
        return [(f["name"], f["type"], f["kind"]) for f in meta["figures"]]
    # A sweep.json that does not declare them (an older program): the
    # columns after exit_code, the loop's records typed as they were then.
    loop = {"converged": "boolean", "iterations": "integer", "final_distance": "real"}
    return [(c, loop.get(c, "real"), "loop" if c in loop else "moment")
            for c in columns[columns.index("exit_code") + 1:]]


def load_sweep(folder, statistics=False):
    """The table of the sweep in `folder` (sweep.csv, with each run's wall time,
    backend and folder from sweep.json): a DataFrame indexed by point_id, in
    the sweep file's order. attrs["swept"] lists the swept columns,
    attrs["figures"] the headline figures, attrs["kinds"] their kinds
    ("loop": a record of the equilibrium loop, "moment"), attrs["meaning"]
    their meanings, attrs["folder"] the folder. Each figure has its type: converged is a
    nullable boolean, iterations and exit_code nullable integers, the reals
    floats; a point without a result holds missing values (<NA>, NaN).

    With statistics=True: instead of the table, the statistics by age and
    type of every complete point stacked in one DataFrame, indexed by the
    swept values, then age and type (by point_id where nothing is swept),
    one column per variable; statistics=("age", "state") or another grouping
    of GROUPINGS stacks that one. Points that are not complete are left out
    with a warning (attrs["left_out"]). attrs["summary_only"] lists the
    complete points whose folders kept only their summary (--keep summary):
    the table holds their figures, but their statistics cannot be stacked
    (SummaryOnly names them)."""
    csv = os.path.join(folder, "sweep.csv")
    if not os.path.exists(csv):
        raise FileNotFoundError(f"{csv} is missing")
    meta = {}
    js = os.path.join(folder, "sweep.json")
    if os.path.exists(js):
        with open(js, encoding="utf-8") as f:
            meta = json.load(f)
    with open(csv, encoding="ascii") as f:
        columns = f.readline().rstrip("\n").split(",")
    figures = _figures(meta, columns)
    names = [n for n, _, _ in figures]
    swept = columns[1:columns.index("status")]
    text = {c: str for c in columns if c not in names and c not in swept and c != "exit_code"}
    table = pd.read_csv(csv, dtype=text, float_precision="round_trip", keep_default_na=False,
                        na_values=[""])
    table["exit_code"] = table["exit_code"].astype("Int64")
    for name, kind, _ in figures:
        if kind == "boolean":
            table[name] = table[name].map({True: True, False: False, "true": True, "false": False},
                                          na_action="ignore").astype("boolean")
        else:
            table[name] = table[name].astype(FIGURE_DTYPE.get(kind, "float64"))
    if meta.get("points"):
        extra = pd.DataFrame(meta["points"]).set_index("point_id")
        for c in ("wall_seconds", "backend", "where", "folder"):
            if c in extra:
                table[c] = table["point_id"].map(extra[c])
    table = table.set_index("point_id")
    table.attrs["swept"] = swept
    table.attrs["figures"] = names
    table.attrs["kinds"] = {n: k for n, _, k in figures}
    table.attrs["folder"] = os.path.abspath(folder)
    table.attrs["meaning"] = meta.get("meaning", {})
    table.attrs["summary_only"] = [
        pid for pid, row in table.iterrows() if row["status"] == "complete"
        and summary_only(os.path.join(folder, _point_folder(row, pid)))]
    if statistics:
        axes = ("age", "type") if statistics is True else tuple(statistics)
        return _stacked_statistics(table, axes)
    return table


def _point_folder(row, pid):
    return row["folder"] if "folder" in row and isinstance(row["folder"], str) else f"points/{pid}"


def _stacked_statistics(table, axes):
    folder, swept = table.attrs["folder"], table.attrs["swept"]
    done = table[table["status"] == "complete"]
    left_out = [pid for pid in table.index if pid not in done.index]
    if left_out:
        warnings.warn(f"{folder}: {len(left_out)} of {len(table)} points have no complete result and "
                      f"are left out of the statistics: {', '.join(left_out)}", IncompleteRunWarning,
                      stacklevel=3)
    pruned = [pid for pid in done.index if pid in table.attrs["summary_only"]]
    if pruned:
        raise SummaryOnly(f"{folder}: {len(pruned)} of {len(done)} complete points kept only their summary "
                          f"(--keep summary): {', '.join(pruned)}; stacking the statistics by "
                          f"{' and '.join(axes)} needs the points' full folders (run the sweep again without "
                          "--keep summary in another folder)")
    frames, keys = [], []
    for pid, row in done.iterrows():
        sub = _point_folder(row, pid)
        run = Run(os.path.join(folder, sub))
        if not run.complete:
            raise IncompleteRun(f"{sub}: the table calls the point complete, but {run.why}")
        try:
            frames.append(run.statistics_of(axes))
        except FileNotFoundError as e:
            raise FileNotFoundError(f"{sub}: {e}; stacking the statistics needs the points' full "
                                    "folders") from None
        keys.append(tuple(row[c] for c in swept) if swept else (pid,))
    levels = swept if swept else ["point_id"]
    if not frames:
        empty = pd.MultiIndex.from_tuples([], names=[*levels, *axes])
        out = pd.DataFrame(columns=list(STAT_VARS), index=empty, dtype=float)
    else:
        out = pd.concat(frames, keys=keys, names=levels)
    out.attrs["swept"] = swept
    out.attrs["folder"] = folder
    out.attrs["points"] = list(done.index)
    out.attrs["left_out"] = left_out
    return out


def load_calibration(folder):
    """The trace of the calibration in `folder` (calibration.csv): a DataFrame
    indexed by "evaluation" (from 1, in the order the search asked), with the
    columns stage (start, sobol, local), search and round (of the local
    searches; 0 in the global batch), point_id, one per free parameter,
    status (ok, not_converged, failed, invalid), objective (the penalty
    unless ok), one per target figure, and repeat_of (the first evaluation
    of the same point, or <NA>). From calibration.json: attrs["free"] the
    free parameters (key, lower, upper, start), attrs["targets"] (figure,
    value, weight), attrs["best"] and attrs["start"] (evaluation,
    parameters, moments against the targets, objective; best is None when
    no evaluation gave an objective), attrs["summary"] the whole document,
    attrs["folder"] the folder."""
    csv = os.path.join(folder, "calibration.csv")
    if not os.path.exists(csv):
        raise FileNotFoundError(f"{csv} is missing")
    trace = pd.read_csv(csv, dtype={"point_id": str, "status": str, "stage": str},
                        float_precision="round_trip", keep_default_na=False, na_values=[""])
    for c in ("search", "round"):
        trace[c] = trace[c].astype(int)
    trace["repeat_of"] = trace["repeat_of"].astype("Int64")
    if "build" in trace:
        trace["build"] = trace["build"].astype("string")
    trace = trace.set_index("evaluation")
    summary = {}
    js = os.path.join(folder, "calibration.json")
    if os.path.exists(js):
        with open(js, encoding="utf-8") as f:
            summary = json.load(f)
    columns = list(trace.columns)
    free = summary.get("free") or [{"key": k} for k in columns[columns.index("point_id") + 1:columns.index("status")]]
    targets = summary.get("targets") or [{"figure": k} for k in
                                         columns[columns.index("objective") + 1:columns.index("repeat_of")]]
    trace.attrs["free"] = free
    trace.attrs["targets"] = targets
    trace.attrs["best"] = summary.get("best")
    trace.attrs["start"] = summary.get("start")
    trace.attrs["summary"] = summary
    trace.attrs["folder"] = os.path.abspath(folder)
    return trace
