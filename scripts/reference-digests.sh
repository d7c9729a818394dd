#!/usr/bin/env bash
# Writes the digest table of a complete reference run: one line per output
# file with its name, line count, size in bytes and SHA-256 digest, sorted by
# name. The tests compare a run's files against this table, so they need no
# copy of the reference files themselves.
#
#   bash scripts/reference-digests.sh REFERENCE_RUN_FOLDER > tests/reference/default-run.tsv
set -euo pipefail
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 REFERENCE_RUN_FOLDER > tests/reference/default-run.tsv" >&2
  exit 2
fi
cd "$1"
echo "# file	lines	bytes	sha256 (the reference run of the bundled inputs; made by scripts/reference-digests.sh)"
LC_ALL=C find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort | while IFS= read -r f; do
  lines=$(wc -l < "$f")
  bytes=$(stat -c %s "$f")
  digest=$(sha256sum < "$f" | cut -d' ' -f1)
  printf '%s\t%s\t%s\t%s\n' "$f" "$lines" "$bytes" "$digest"
done
