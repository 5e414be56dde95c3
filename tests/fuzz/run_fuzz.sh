#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time on a copy of its seed corpus,
# under a throw-away HOME (readers may log or keep files there).
# Exit 77 (skipped) when the fuzzer could not be built.
#   run_fuzz.sh <name> [<fuzzer> <corpus dir> <seconds> [<max_len>]]
# max_len 0 (the default) leaves libFuzzer's own choice.
set -u
here=$(cd "$(dirname "$0")" && pwd)
name=${1:-fuzzer} fuzzer=${2:-} corpus=${3:-} seconds=${4:-25} max_len=${5:-0}
# make test caps the run (OSTREL_FUZZ_SECONDS_CAP); make fuzz runs it whole.
cap=${OSTREL_FUZZ_SECONDS_CAP:-}
if [[ "$cap" =~ ^[0-9]+$ ]] && [ "$cap" -gt 0 ] && [ "$cap" -lt "$seconds" ]; then
  seconds=$cap
fi
if [ -z "$fuzzer" ] || [ ! -x "$fuzzer" ]; then
  echo "fuzz_$name: SKIPPED: needs clang++ with libFuzzer (Debian: clang, libclang-rt-14-dev), and a build without OSTREL_SANITIZE"
  exit 77
fi
artifacts=$(pwd)/fuzz-artifacts/$name
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/home"
cp "$corpus"/* "$work/corpus"/
export HOME="$work/home" XDG_RUNTIME_DIR="$work/home" QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_odr_violation=0:new_delete_type_mismatch=0:alloc_dealloc_mismatch=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/../lsan.supp:print_suppressions=0}
cd "$work"
# An input taking 15 s hangs; shorter limits failed on a loaded machine while
# a harness only waited for its scratch files to go.
# libFuzzer's own exit code for a crash is 77, which ctest would count as a
# skip: a crash exits with 1.
"$fuzzer" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=1024 -malloc_limit_mb=256 -timeout=15 -error_exitcode=1 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$work/corpus"
status=$?
if [ $status -ne 0 ]; then
  echo "fuzz_$name: failure, reproducer in $artifacts"
fi
exit $status
