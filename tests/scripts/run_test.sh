#!/usr/bin/env bash
# scripts/run in a checkout of its own, whose packages and build are there already (setup and cmake
# do nothing) and whose program says where it was started and what plugin_config.json holds there.
# Without arguments it starts the program through the build's quorvex-launch, in the user's own
# folder, where the first start wrote the streamer's two settings, and a file the user wrote there
# (both settings false: the plain panel) is the program's as written; the folder it was started
# from gets nothing. With --demo it starts the program in demo/ with the demo's file, pointed at the
# simulated host (a program that says where it listens), and the user's folder is not made.
#   run_test.sh LAUNCHER    the build's quorvex-launch, beside its quorvex
set -euo pipefail
source="$(cd "$(dirname "$0")/../.." && pwd)"
launcher="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL $1" >&2
  failed=1
}
[ "$launcher" -ef "$source/packaging/quorvex-launch" ] ||
  fail "the build's launcher $launcher is not packaging/quorvex-launch"

tree="$work/checkout"
mkdir -p "$tree/scripts" "$tree/build/simulator" "$work/bin" "$work/here"
ln -s "$source/scripts/run" "$tree/scripts/run"
cp -P "$launcher" "$tree/build/quorvex-launch"
printf '#!/bin/sh\n' >"$tree/scripts/setup"
printf '#!/bin/sh\n' >"$work/bin/cmake"
printf '#!/bin/sh\necho "started in $(pwd) with $# arguments"\nstat -c %%a plugin_config.json\ncat plugin_config.json\n' \
  >"$tree/build/quorvex"
printf '#!/bin/sh\necho "listening on ws://127.0.0.1:4321"\nexec sleep 60\n' >"$tree/build/simulator/vts-simulator"
chmod +x "$tree/scripts/setup" "$work/bin/cmake" "$tree/build/quorvex" "$tree/build/simulator/vts-simulator"

# run NAME HOME [ARGUMENT]: scripts/run started in $work/here with that home; its output in $work/out.
run() {
  mkdir -p "$2"
  (cd "$work/here" && env -u XDG_DATA_HOME HOME="$2" PATH="$work/bin:$PATH" "$tree/scripts/run" ${3:+"$3"}) \
    >"$work/out" 2>&1 || fail "$1: scripts/run ended with status $?: $(cat "$work/out")"
}
# expect NAME TEXT: the program's report, the last lines of the output.
expect() {
  lines="$(printf '%s\n' "$2" | wc -l)"
  [ "$(tail -n "$lines" "$work/out")" = "$2" ] || fail "$1: expected
$2
got
$(cat "$work/out")"
}

folder="$work/home/.local/share/quorvex"
run "the first start" "$work/home"
expect "the first start" "started in $folder with 0 arguments
600
{
    \"keep_in_sync\": true,
    \"live_layout\": true
}"
printf '{"keep_in_sync": false, "live_layout": false}' >"$folder/plugin_config.json"
run "a start with the user's file" "$work/home"
expect "a start with the user's file" "started in $folder with 0 arguments
600
{\"keep_in_sync\": false, \"live_layout\": false}"
[ -z "$(ls -A "$work/here")" ] || fail "scripts/run wrote in the folder it was started from: $(ls -A "$work/here")"

run "the demo" "$work/demo-home" --demo
expect "the demo" "started in $tree/demo with 0 arguments
600
{
    \"api_url\": \"ws://127.0.0.1:4321\",
    \"keep_in_sync\": true,
    \"live_layout\": true
}"
[ -z "$(ls -A "$work/demo-home")" ] || fail "the demo made the user's folder"

[ $failed -eq 0 ] && echo "run_test: every case passed"
exit $failed
