#!/usr/bin/env bash
# After a failed ctest run: the lines that say why, gathered at the end of
# the output (a long test's own output can push them out of a short view).
#   test-failures.sh <build dir>
log=${1:-build}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
echo "==== why the tests failed ===="
# Qt Test's failures with their values and place; crashes and time-outs.
grep -a -E -A4 '^(FAIL!|XPASS) ' "$log" | grep -a -E '^(FAIL!|XPASS|   (Actual|Expected|Loc)|--)' | head -n 200
# (A passing test's own messages may name a time-out: those are left out.)
grep -a -E 'Received signal|Caught signal|(SEGFAULT|Timeout|Exception|Subprocess aborted)' "$log" \
    | grep -a -v -E '^(QDEBUG|QINFO|QWARN|QSYSTEM|QCRITICAL) ' | head -n 40
echo "==== end ===="
