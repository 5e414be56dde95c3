#!/usr/bin/env bash
# After a failed ctest run: the lines that say why, gathered at the end of
# the output (a long test's own output can push them out of a short view).
#   test-failures.sh <build dir>
# Read from ctest's record of the run, test by test: only the tests that
# failed are looked at, so a passing test's own messages (which may name a
# time-out or an exception) never show. A crash or ctest's time-out leaves
# no failure line in the record: the test's last lines tell where it was,
# and ctest's own words for it come from the run's console copy when the
# run kept one (make test does).
dir=${1:-build}/Testing/Temporary
log=$dir/LastTest.log
console=$dir/LastTestOutput.log
[ -f "$log" ] || exit 0
echo "==== why the tests failed ===="
# ctest's word for each failed test (Failed, SEGFAULT, Timeout, ...), from
# the same run only.
if [ -f "$console" ] && ! [ "$console" -ot "$log" ]; then
    sed -n '/^The following tests FAILED:/,/^[^[:space:]]/p' "$console" | grep -a -E '^[[:space:]]+[0-9]+ - '
fi
awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); n = 0; out = 0; seen = 0; next }
    /^Output:$/ { out = 1; next }
    out && /^<end of output>$/ { out = 0; next }
    out && /^-+$/ && n == 0 { next }
    out { lines[++n] = $0; next }
    /^Test time = / { took = $0; sub(/^Test time = +/, "", took); next }
    /^Test Failed\.$/ {
        print "---- " name " (" took ")"
        shown = 0
        for (i = 1; i <= n; ++i) {
            # Qt Test failures with their values and place, and fatal messages.
            if (lines[i] ~ /^(FAIL!|XPASS|QFATAL) /) {
                print lines[i]; ++shown
                for (j = i + 1; j <= n && lines[j] ~ /^   (Actual|Expected|Loc)/; ++j)
                    print lines[j]
            }
            if (shown >= 40)
                break
        }
        if (!shown) {
            # Crashed, aborted or cut by the time-out: where it was.
            last = ""
            for (i = 1; i <= n; ++i)
                if (lines[i] ~ /^(\*{9} Start testing of |PASS   : |SKIP   : |XFAIL  : )/)
                    last = lines[i]
            print "  no failure line; last result: " (last == "" ? "none" : last)
            for (i = (n > 3 ? n - 2 : 1); i <= n; ++i)
                print "  | " lines[i]
        }
        next
    }
' "$log" | head -n 400
echo "==== end ===="
