#!/usr/bin/env bash
# Runs the live tests built with the thread sanitizer. Exit 77 (skipped) when
# the sanitizer cannot run here (no runtime, or an address space it cannot map).
set -u
exe=${1:-}
if [ -z "$exe" ] || [ ! -x "$exe" ]; then
  echo "tst_live_races: SKIPPED: not built"
  exit 77
fi
# The sanitizer needs its fixed memory layout; some kernels refuse it.
if ! setarch "$(uname -m)" -R true 2>/dev/null; then
  echo "tst_live_races: SKIPPED: cannot disable address randomisation"
  exit 77
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
setarch "$(uname -m)" -R "$exe" TestDisplayStream TestStreamTeardown 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
if grep -q "FATAL: ThreadSanitizer: unexpected memory mapping" "$out"; then
  echo "tst_live_races: SKIPPED: the sanitizer cannot map its memory here"
  exit 77
fi
if grep -q "WARNING: ThreadSanitizer" "$out"; then
  echo "tst_live_races: data race reported"
  exit 1
fi
exit $status
