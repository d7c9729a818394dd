"""Runs the Python tests with pytest; exit 77 (skipped) when pytest, numpy,
pandas or matplotlib are missing."""

import importlib
import os
import sys

missing = []
for module in ("pytest", "numpy", "pandas", "matplotlib"):
    try:
        importlib.import_module(module)
    except ImportError:
        missing.append(module)
if missing:
    print(f"skipped: {sys.executable} cannot import {', '.join(missing)} "
          "(install them with: bash scripts/install-deps.sh --report)")
    sys.exit(77)

import pytest  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
sys.exit(pytest.main([here, "-q", "-p", "no:cacheprovider", *sys.argv[1:]]))
