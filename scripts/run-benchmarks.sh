#!/usr/bin/env bash
# Runs every benchmark executable; each prints "BENCH <name> <ours> <baseline> <ratio>" lines.
set -euo pipefail
build_dir=${1:-build}
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 QT_QUICK_BACKEND=software
export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
shopt -s nullglob
for bench in "$build_dir"/bin/bench_*; do
  [ -x "$bench" ] && "$bench"
done
