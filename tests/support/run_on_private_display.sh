#!/bin/bash
# Runs a test program on a private X server of its own (Xvfb), so that what
# a window system costs or decides (moves answered later, window stacking)
# is seen as on an operator's desktop. The server picks a free display
# itself (-displayfd) and goes with the run. Exit 77 (skipped) without Xvfb.
# With --window-manager first, openbox manages the display's windows too
# (minimise, restore, transient windows as a desktop handles them), and the
# test hears it from OSTREL_TEST_WINDOW_MANAGER. With --screen WxH next, the
# screen has that size (a laptop's) instead of 1920x1080.
set -u
manager=
screen=1920x1080
if [ "${1:-}" = "--window-manager" ]; then
    shift
    manager=$(command -v openbox) || { echo "openbox is not installed (scripts/install-deps.sh installs it)"; exit 77; }
    command -v xdotool >/dev/null || { echo "xdotool is not installed (scripts/install-deps.sh installs it)"; exit 77; }
    command -v wmctrl >/dev/null || { echo "wmctrl is not installed (scripts/install-deps.sh installs it)"; exit 77; }
fi
if [ "${1:-}" = "--screen" ]; then
    screen=$2
    shift 2
fi
xvfb=$(command -v Xvfb) || { echo "Xvfb is not installed (scripts/install-deps.sh installs it)"; exit 77; }
work=$(mktemp -d)
exec 3>"$work/display"
"$xvfb" -displayfd 3 -nolisten tcp -screen 0 "${screen}x24" 2>"$work/xvfb.log" &
server=$!
exec 3>&-
wm=
finish() {
    if [ -n "$wm" ]; then
        kill "$wm" 2>/dev/null
        wait "$wm" 2>/dev/null
    fi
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
if [ -n "$manager" ]; then
    DISPLAY=":$number" "$manager" --sm-disable >"$work/wm.log" 2>&1 &
    wm=$!
    # Managing once it says so on the root window.
    for _ in $(seq 100); do
        DISPLAY=":$number" wmctrl -m >/dev/null 2>&1 && break
        kill -0 "$wm" 2>/dev/null || break
        sleep 0.1
    done
    if ! DISPLAY=":$number" wmctrl -m >/dev/null 2>&1; then
        echo "openbox did not start:"; cat "$work/wm.log"
        exit 1
    fi
    DISPLAY=":$number" QT_QPA_PLATFORM=xcb OSTREL_TEST_WINDOW_MANAGER=openbox "$@"
    exit $?
fi
DISPLAY=":$number" QT_QPA_PLATFORM=xcb "$@"
