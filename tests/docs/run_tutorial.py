"""Executes docs/tutorial.ipynb with `jupyter nbconvert --execute` in a
temporary folder, against the built program (OLGSIM_BINARY), and checks what
it did: every cell ran without an error, it drew its two figures, the run
used the changed parameter and the sweep completed its two points. Exit 77
(skipped) when Jupyter or the report's modules are missing."""

import base64
import csv
import importlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
NOTEBOOK = os.path.join(REPO, "docs", "tutorial.ipynb")


def skip_reason():
    missing = []
    for module in ("nbconvert", "nbformat", "ipykernel", "jupyter_client",
                   "numpy", "pandas", "matplotlib", "tomllib"):
        try:
            importlib.import_module(module)
        except ImportError:
            missing.append(module)
    if missing:
        return (f"{sys.executable} cannot import {', '.join(missing)} (install them with: "
                "bash scripts/install-deps.sh --report; bash scripts/install-deps.sh --notebook)")
    if shutil.which("jupyter") is None:
        return "no jupyter command (install it with: bash scripts/install-deps.sh --notebook)"
    return None


def fail(message):
    print(f"FAILED: {message}")
    sys.exit(1)


def outputs(nb):
    for cell in nb["cells"]:
        if cell["cell_type"] == "code":
            yield from cell.get("outputs", [])


def main():
    reason = skip_reason()
    if reason:
        print(f"skipped: {reason}")
        return 77
    binary = os.environ.get("OLGSIM_BINARY")
    if not binary or not os.access(binary, os.X_OK):
        fail(f"OLGSIM_BINARY is not the built program: {binary!r}")

    with tempfile.TemporaryDirectory(prefix="olgsim-tutorial-") as tmp:
        shutil.copy(NOTEBOOK, tmp)
        work = os.path.join(tmp, "runs")
        env = dict(os.environ, OLGSIM_BINARY=binary, OLGSIM_SOURCE_DIR=REPO,
                   OLGSIM_TUTORIAL_DIR=work, MPLCONFIGDIR=os.path.join(tmp, "mpl"),
                   IPYTHONDIR=os.path.join(tmp, "ipython"),
                   JUPYTER_RUNTIME_DIR=os.path.join(tmp, "runtime"))
        r = subprocess.run(["jupyter", "nbconvert", "--to", "notebook", "--execute",
                            "--ExecutePreprocessor.timeout=240", "--output", "executed.ipynb",
                            "tutorial.ipynb"],
                           cwd=tmp, env=env, capture_output=True, text=True, timeout=600)
        if r.returncode != 0:
            fail(f"jupyter nbconvert exited with {r.returncode}:\n{r.stdout}{r.stderr}")
        with open(os.path.join(tmp, "executed.ipynb"), encoding="utf-8") as f:
            nb = json.load(f)

        errors = [o for o in outputs(nb) if o["output_type"] == "error"]
        if errors:
            fail(f"a cell raised {errors[0]['ename']}: {errors[0]['evalue']}")
        figures = [base64.b64decode(o["data"]["image/png"]) for o in outputs(nb)
                   if "image/png" in o.get("data", {})]
        if len(figures) != 2 or not all(png.startswith(b"\x89PNG\r\n\x1a\n") for png in figures):
            fail(f"expected two PNG figures, found {len(figures)}")

        import tomllib
        with open(os.path.join(work, "tight_ltv", "config_used.toml"), "rb") as f:
            used = tomllib.load(f)
        if used["credit"]["M"] != 0.6:
            fail(f"the run used M = {used['credit']['M']}, not the notebook's 0.6")
        with open(os.path.join(work, "sweep_M", "sweep.csv"), encoding="ascii") as f:
            rows = list(csv.DictReader(f))
        got = [(row["credit.M"], row["status"]) for row in rows]
        if got != [("0.6", "complete"), ("0.9", "complete")]:
            fail(f"the sweep's points are {got}, expected M = 0.6 and 0.9, both complete")
    print("tutorial notebook: every cell ran, two figures, the run and the sweep as written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
