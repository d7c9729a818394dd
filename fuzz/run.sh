#!/usr/bin/env bash
# Builds the fuzz targets of the input readers with clang (libFuzzer,
# AddressSanitizer, UBSan) and runs each of them for a bounded time, all at
# once. Any crash, sanitizer report, hang, leak or broken invariant fails the
# run; the inputs that caused it are left in fuzz-out/<target>/.
#
#   fuzz/run.sh [SECONDS]      (default 60, or FUZZ_SECONDS)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${FUZZ_SECONDS:-60}}"
CXX="${FUZZ_CXX:-clang++}"
build=build-fuzz
out=fuzz-out
targets=(demography read_field)
mkdir -p "$build" "$out"

flags=(-std=c++20 -g -O1 -Wall -Wextra -ffp-contract=off -fno-fast-math -Isrc
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer)
readers=(src/io/field_reader.cpp src/setup/demography.cpp)
for t in "${targets[@]}"; do
  "$CXX" "${flags[@]}" -o "$build/${t}_fuzz" "fuzz/${t}_fuzz.cpp" "${readers[@]}"
done

pids=()
for t in "${targets[@]}"; do
  # A working corpus seeded from the committed one, which stays as it is.
  mkdir -p "$out/$t/corpus"
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/${t}_fuzz" "$out/$t/corpus" "fuzz/corpus/$t" \
      -dict=fuzz/field.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$out/$t/" > "$out/$t/log.txt" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t/log.txt" | tail -1)
    echo "fuzz $t: ${runs:-?} inputs in ${seconds} s, no failure"
  else
    status=1
    echo "fuzz $t: FAILED, see $out/$t/log.txt; the input is in $out/$t/" >&2
    grep -E 'ERROR|ALARM|runtime error|invariant|read_F\(|rejection|Test unit written' "$out/$t/log.txt" | head -20 >&2 || true
  fi
done
exit $status
