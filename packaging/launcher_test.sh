#!/bin/sh
# The launcher's folder: used when it is the user's alone (made by the launcher, or there already,
# owned by the user and writable by no one else), refused with one line and status 1 otherwise,
# before the program starts and before anything is written there. The launcher is copied beside a
# program that says where it was started.
#   launcher_test.sh [LAUNCHER]    the launcher to test (default: quorvex-launch beside this file)
# The cases that give the folder to another user need root; without it they are skipped, and say so.
set -eu
launcher="${1:-$(dirname "$0")/quorvex-launch}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cp "$launcher" "$work/bin/quorvex-launch"
printf '#!/bin/sh\necho "started in $(pwd)"\n' >"$work/bin/quorvex"
chmod +x "$work/bin/quorvex-launch" "$work/bin/quorvex"
other=12345 # no user of this machine
failed=0

# check NAME MODE OWNER EXPECTED: the folder made with MODE and OWNER (or "none": not there), then
# the launcher's standard error must be EXPECTED, with FOLDER for the folder (empty: it starts the program in the folder).
check() {
  home="$work/home-$1"
  folder="$home/.local/share/quorvex"
  mkdir -p "$home/.local/share"
  if [ "$2" != none ]; then
    mkdir "$folder"
    chmod "$2" "$folder"
    chown "$3" "$folder"
  fi
  status=0
  env -u XDG_DATA_HOME HOME="$home" "$work/bin/quorvex-launch" >"$work/out" 2>"$work/err" || status=$?
  expected="$(printf '%s' "$4" | sed "s|FOLDER|$folder|g")"
  if [ -z "$expected" ]; then
    if [ $status -ne 0 ] || [ "$(cat "$work/out")" != "started in $folder" ] || [ -s "$work/err" ] ||
      [ "$(stat -c %a "$folder/plugin_config.json")" != 600 ]; then
      echo "FAIL $1: the launcher did not start the program in its folder (status $status):" \
        "$(cat "$work/out" "$work/err")" >&2
      failed=1
    fi
  elif [ $status -ne 1 ] || [ -s "$work/out" ] || [ "$(cat "$work/err")" != "$expected" ] ||
    [ -e "$folder/plugin_config.json" ]; then
    echo "FAIL $1: expected status 1 and \"$expected\", got status $status:" \
      "$(cat "$work/out" "$work/err")" >&2
    failed=1
  fi
}

me="$(id -u)"
check "made by the launcher" none "$me" ""
check "the user's, others may read" 755 "$me" ""
check "the group may write" 770 "$me" "Cannot use the folder FOLDER: it may be written by others (mode 0770; chmod go-w FOLDER)"
check "anyone may write" 777 "$me" "Cannot use the folder FOLDER: it may be written by others (mode 0777; chmod go-w FOLDER)"
check "anyone may write, sticky" 1777 "$me" \
  "Cannot use the folder FOLDER: it may be written by others (mode 1777; chmod go-w FOLDER)"
if [ "$me" -eq 0 ]; then
  check "another user's, anyone may write" 777 "$other" \
    "Cannot use the folder FOLDER: it belongs to another user (uid $other)"
  check "another user's, theirs alone" 700 "$other" \
    "Cannot use the folder FOLDER: it belongs to another user (uid $other)"
else
  echo "skipped: the cases of another user's folder (giving a folder to another user needs root)"
fi
[ $failed -eq 0 ] && echo "launcher_test: every case passed"
exit $failed
