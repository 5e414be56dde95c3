#!/usr/bin/env bash
# Runs test classes of an executable built with the thread sanitizer:
#   run_races.sh <executable> <test class>...
# Any race report fails the run. Exit 77 (skipped) when the sanitizer cannot
# run here (no runtime, or an address space it cannot map).
set -u
exe=${1:-}
name=$(basename "${exe:-tst_races}")
if [ -z "$exe" ] || [ ! -x "$exe" ]; then
  echo "$name: SKIPPED: not built"
  exit 77
fi
shift
# The sanitizer needs its fixed memory layout; some kernels refuse it.
if ! setarch "$(uname -m)" -R true 2>/dev/null; then
  echo "$name: SKIPPED: cannot disable address randomisation"
  exit 77
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
setarch "$(uname -m)" -R "$exe" "$@" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
if grep -q "FATAL: ThreadSanitizer: unexpected memory mapping" "$out"; then
  echo "$name: SKIPPED: the sanitizer cannot map its memory here"
  exit 77
fi
if grep -q "WARNING: ThreadSanitizer" "$out"; then
  echo "$name: data race reported"
  exit 1
fi
exit $status
