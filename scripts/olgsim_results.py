"""Read olgsim's output folders into pandas objects.

    import sys; sys.path.insert(0, "scripts")
    from olgsim_results import load_run, load_sweep, load_calibration

    run = load_run("run")                 # the folder of one run
    run.series["totK"]                    # a period series: index "period", 1..1500
    run.statistics[("age", "type")]["o"]  # ownership rate by age and patience type
    run.summary["window_means"]["capital"]

    table = load_sweep("sweeps/ltv")      # one row per point, index "point_id"
    table.attrs["swept"]                  # the swept columns, e.g. ["credit.M", "technology.COSTH"]
    load_run(table.attrs["folder"] + "/" + table.loc[pid, "folder"])

    trace = load_calibration("calibrations/ownership")  # one row per evaluation
    trace.attrs["free"], trace.attrs["targets"], trace.attrs["best"]

Uses only the standard library, numpy and pandas (Debian: python3-numpy,
python3-pandas). Every number is read exactly as written: the table's reals
are the shortest texts that read back as the program's doubles.
"""

import json
import os

import numpy as np
import pandas as pd

NAGE = 70    # model ages; model age a is real age a + 19
NTYPE = 2    # patience types: 1 impatient, 2 patient
NAGG = 7     # aggregate productivity states
T = 1500     # simulated periods

# The period series of the last simulation, one file each (NAME.txt).
SERIES = (
    "totKoverL", "totK", "totS", "totH", "totRH", "totL", "totC", "totV", "totAC", "totD",
    "totZeta", "totZ", "totETA", "totD_lowbeta", "totD_highbeta", "totH_lowbeta",
    "totH_highbeta", "totC_lowbeta", "totC_highbeta", "totL_lowbeta", "totL_highbeta",
    "totZeta_lowbeta", "totZeta_highbeta", "interest", "wage", "hprice", "totNFA",
)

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


def labelled(values, axes):
    """Values in file order (first axis fastest) as a Series indexed by the axes (from 1)."""
    sizes = [AXIS_SIZE[a] for a in axes]
    cube = np.asarray(values).reshape(sizes[::-1]).transpose(range(len(axes) - 1, -1, -1))
    index = pd.MultiIndex.from_product([range(1, n + 1) for n in sizes], names=list(axes))
    return pd.Series(cube.reshape(-1), index=index)


class Run:
    """One run folder. Each part is read when first asked for."""

    def __init__(self, folder):
        if not os.path.isdir(folder):
            raise FileNotFoundError(f"{folder}: no such folder")
        self.folder = folder
        self._series = None
        self._statistics = {}
        self._summary = False
        self._config = False

    def path(self, name):
        return os.path.join(self.folder, name)

    @property
    def summary(self):
        """summary.json as a dict, or None when the run wrote none."""
        if self._summary is False:
            p = self.path("summary.json")
            self._summary = None
            if os.path.exists(p):
                with open(p, encoding="utf-8") as f:
                    self._summary = json.load(f)
        return self._summary

    @property
    def config(self):
        """config_used.toml as a dict (the complete configuration), or None."""
        if self._config is False:
            p = self.path("config_used.toml")
            self._config = None
            if os.path.exists(p):
                try:
                    import tomllib  # Python 3.11 and later
                except ImportError:
                    return None
                with open(p, "rb") as f:
                    self._config = tomllib.load(f)
        return self._config

    @property
    def series(self):
        """The period series: a DataFrame with index "period" (1..T), one column each."""
        if self._series is None:
            data = {name: read_values(self.path(f"{name}.txt"), T) for name in SERIES}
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
            n = int(np.prod([AXIS_SIZE[a] for a in axes]))
            cols = {v: labelled(read_values(self.path(f"mean_{code}_{v}.txt"), n), axes)
                    for v in STAT_VARS}
            self._statistics[axes] = pd.DataFrame(cols)
        return self._statistics[axes]

    @property
    def iterations(self):
        """The equilibrium loop's record of each iteration (from summary.json)."""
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


def load_run(folder):
    """The run in `folder` (see Run)."""
    return Run(folder)


def load_sweep(folder):
    """The table of the sweep in `folder` (sweep.csv, with each run's wall time,
    backend and folder from sweep.json): a DataFrame indexed by point_id, in
    the sweep file's order. attrs["swept"] lists the swept columns,
    attrs["figures"] the headline figures, attrs["folder"] the folder."""
    csv = os.path.join(folder, "sweep.csv")
    if not os.path.exists(csv):
        raise FileNotFoundError(f"{csv} is missing")
    table = pd.read_csv(csv, dtype={"point_id": str, "status": str},
                        float_precision="round_trip", keep_default_na=False, na_values=[""])
    table["converged"] = table["converged"].map({True: True, False: False, "true": True,
                                                 "false": False})
    table["exit_code"] = table["exit_code"].astype("Int64")
    table["iterations"] = table["iterations"].astype("Int64")
    columns = list(table.columns)
    swept = columns[1:columns.index("status")]
    figures = columns[columns.index("exit_code") + 1:]
    meta = {}
    js = os.path.join(folder, "sweep.json")
    if os.path.exists(js):
        with open(js, encoding="utf-8") as f:
            meta = json.load(f)
        extra = pd.DataFrame(meta["points"]).set_index("point_id")
        for c in ("wall_seconds", "backend", "where", "folder"):
            if c in extra:
                table[c] = table["point_id"].map(extra[c])
    table = table.set_index("point_id")
    table.attrs["swept"] = swept
    table.attrs["figures"] = figures
    table.attrs["folder"] = os.path.abspath(folder)
    table.attrs["meaning"] = meta.get("meaning", {})
    return table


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
