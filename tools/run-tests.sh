#!/usr/bin/env bash
# Installs what the build needs, builds and runs every test. This is what CI runs.
#
# Builds, each in build/<name>:
#   full  everything with the windows, all tests (window tests on the offscreen platform)
#   asan  the core and the windows, under AddressSanitizer and UBSan
#   tsan  the core without any window code, under ThreadSanitizer
#   fuzz  the libFuzzer targets (clang), each run for QUORVEX_FUZZ_SECONDS (30) seconds
# QUORVEX_TEST_BUILDS="full asan" picks some of them; the default is all four.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

"$root/tools/install-deps.sh"

# ccache keys on paths relative to the checkout, so a fresh clone elsewhere still hits.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros
jobs="$(nproc)"

echo "== format check"
"$root/tools/check-format.sh"

configure_and_test() {
  local name="$1" label="$2"
  shift 2
  echo "== build $name"
  cmake -S "$root" -B "$root/build/$name" -G Ninja -Wno-dev "$@" >/dev/null
  cmake --build "$root/build/$name" --parallel "$jobs"
  echo "== tests $name"
  local summary="$root/build/$name/ctest-summary.txt"
  set +e
  (cd "$root/build/$name" && ctest --output-on-failure --parallel "$jobs" ${label:+-L "$label"}) | tee "$summary"
  local status="${PIPESTATUS[0]}"
  set -e
  # "100% tests passed, 0 tests failed out of 160"
  local line failed total
  # No such line (ctest found no tests, or died first) must not end the script silently.
  line="$(grep -E 'tests failed out of [0-9]+' "$summary" | tail -n 1 || true)"
  failed="$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")"
  total="$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")"
  total_passed=$((total_passed + ${total:-0} - ${failed:-0}))
  total_failed=$((total_failed + ${failed:-0}))
  [ "$status" -eq 0 ] || { echo "tests: $total_passed passed, $total_failed failed"; exit "$status"; }
}

total_passed=0
total_failed=0

run_fuzzers() {
  local dir="$root/build/fuzz" seconds="${QUORVEX_FUZZ_SECONDS:-30}"
  echo "== build fuzz"
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$dir" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Debug \
    -DQUORVEX_FUZZ=ON -DQUORVEX_BUILD_GUI=OFF -DQUORVEX_BUILD_TESTS=OFF -DQUORVEX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" --parallel "$jobs" --target fuzzers
  for f in "$dir"/tests/fuzz/fuzz_*; do
    [ -f "$f" ] && [ -x "$f" ] || continue
    local name corpus
    name="$(basename "$f")"
    corpus="$dir/corpus/$name"
    mkdir -p "$corpus"
    # Seeds: valid files of its format that each fuzzer writes with our own writers.
    QUORVEX_FUZZ_SEEDS="$corpus" "$f" >/dev/null 2>&1 || { echo "fuzz: $name could not write its seeds" >&2; exit 1; }
    echo "== fuzz $name for ${seconds}s"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
      "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/crash-$name-" "$corpus" 2>"$dir/$name.log" \
      || { tail -n 60 "$dir/$name.log"; echo "fuzz: $name failed; input in $dir/crash-$name-*" >&2; exit 1; }
    grep -E '^stat::number_of_executed_units' "$dir/$name.log" || true
  done
}

builds="${QUORVEX_TEST_BUILDS:-full asan tsan fuzz}"
for b in $builds; do
  case "$b" in
    full)
      QT_QPA_PLATFORM=offscreen configure_and_test full "" -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    asan)
      # The windows too: their tests run on the offscreen platform and cost a few minutes more.
      QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        configure_and_test asan "core|gui" -DCMAKE_BUILD_TYPE=Debug -DQUORVEX_BUILD_GUI=ON \
        -DQUORVEX_BUILD_BENCH=OFF -DQUORVEX_SANITIZE=address,undefined ;;
    tsan)
      TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tools/tsan.supp" \
        configure_and_test tsan core -DCMAKE_BUILD_TYPE=Debug -DQUORVEX_BUILD_GUI=OFF \
        -DQUORVEX_BUILD_BENCH=OFF -DQUORVEX_SANITIZE=thread ;;
    fuzz)
      run_fuzzers ;;
    *)
      echo "run-tests: unknown build '$b' (full, asan, tsan, fuzz)" >&2
      exit 2 ;;
  esac
done
echo "== all tests passed ($builds)"
echo "tests: $total_passed passed, $total_failed failed"
