#!/bin/bash
# Runs a test program on a private X server of its own (Xvfb), so that what
# a window system costs or decides (moves answered later, window stacking)
# is seen as on an operator's desktop. The server picks a free display
# itself (-displayfd) and goes with the run. Exit 77 (skipped) without Xvfb.
set -u
xvfb=$(command -v Xvfb) || { echo "Xvfb is not installed (scripts/install-deps.sh installs it)"; exit 77; }
work=$(mktemp -d)
exec 3>"$work/display"
"$xvfb" -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 2>"$work/xvfb.log" &
server=$!
exec 3>&-
finish() {
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
number=$(head -n1 "$work/display" 2>/dev/null)
if [ -z "$number" ]; then
    echo "Xvfb did not start:"; cat "$work/xvfb.log"
    exit 1
fi
DISPLAY=":$number" QT_QPA_PLATFORM=xcb "$@"
