#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the report need, if
# any are missing: the build's without an option, else one group (--report:
# the report and the Python tests; --browser: Chromium for the page test;
# --slurm: a one-node Slurm cluster for the sweep's Slurm tests; --fuzz; --notebook:
# Jupyter for the tutorial notebook's test). As root it uses apt-get directly, otherwise sudo; where
# neither works it prints the command to run and fails.
set -euo pipefail

packages=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev liblapack-dev libblas-dev
          libcli11-dev libtomlplusplus-dev nlohmann-json3-dev
          pkg-config libnlopt-cxx-dev libboost-dev nettle-dev libhwy-dev)
case "${1:-}" in
  --report) packages=(python3 python3-matplotlib python3-numpy python3-pandas python3-pytest) ;;
  --fuzz) packages=(clang libclang-rt-14-dev) ;;
  --browser) packages=(chromium) ;;  # the page test of the sweep report
  --notebook) packages=(python3-nbconvert python3-ipykernel jupyter-core jupyter-nbconvert) ;;  # the tutorial's test
  --slurm) packages=(slurmctld slurmd slurm-client munge) ;;  # scripts/slurm-local.sh
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq || true
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo -n apt-get update -qq || true
  sudo -n apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "missing packages and no way to install them here; run:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
