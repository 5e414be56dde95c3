#!/usr/bin/env bash
# Runs the multipart reader fuzzer for a bounded time on a copy of the seed
# corpus. Exit 77 (skipped) when the fuzzer could not be built.
set -u
fuzzer=${1:-} corpus=${2:-} seconds=${3:-25}
if [ -z "$fuzzer" ] || [ ! -x "$fuzzer" ]; then
  echo "fuzz_multipart_reader: SKIPPED: needs clang++ with libFuzzer (Debian: clang, libclang-rt-14-dev)"
  exit 77
fi
artifacts=$(pwd)/fuzz-artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$corpus"/* "$work"/
"$fuzzer" -max_total_time="$seconds" -rss_limit_mb=512 -malloc_limit_mb=160 -timeout=5 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$work"
status=$?
if [ $status -ne 0 ]; then
  echo "fuzz_multipart_reader: failure, reproducer in $artifacts"
fi
exit $status
