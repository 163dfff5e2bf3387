#!/usr/bin/env bash
# scripts/check-portable on small sources, each case a file: what it must flag, and what not.
set -uo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-portable"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# case NAME EXPECTED SOURCE: EXPECTED is "clean", or the text the finding must hold.
case_() {
  local name=$1 expected=$2 source=$3
  printf '%s\n' "$source" >"$work/$name.cpp"
  local out code=0
  out="$("$check" "$work/$name.cpp" 2>&1)" || code=$?
  if [ "$expected" = clean ]; then
    [ $code -eq 0 ] && { passed=$((passed + 1)); return; }
  elif [ $code -ne 0 ] && grep -qF -- "$expected" <<<"$out"; then
    passed=$((passed + 1)); return
  fi
  failed=$((failed + 1))
  echo "FAILED: $name (expected: $expected; exit $code)"
  echo "$out"
}

case_ unguarded_header "$work/unguarded_header.cpp:2: #include <unistd.h>" '#include <string>
#include <unistd.h>'
case_ unguarded_sys_header "#include <sys/types.h>" '#include <sys/types.h>'
case_ unguarded_function "localtime_r(&seconds, &local);" 'void f() {
    localtime_r(&seconds, &local);
}'
case_ unguarded_call "::write(fd, data, size)" 'void f() { ::write(fd, data, size); }'
case_ windows_header_unguarded "#include <windows.h>" '#include <windows.h>'
case_ guarded_with_comment clean '// POSIX has localtime_r; Windows has localtime_s.
#if defined(_WIN32)
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif'
case_ guarded_by_qt_macro clean '// Windows keeps the file private by its folder; Unix by its mode.
#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif'
case_ guard_without_comment "a guarded block without a comment" 'int x;
#ifdef __linux__
#include <sys/syscall.h>
#endif'
case_ nested_block_then_unguarded ":7:     umask(077);" '// Linux only: elsewhere nothing.
#if defined(__linux__)
#if FEATURE
#endif
    syscall(1);
#endif
    umask(077);'
case_ non_platform_if_is_no_guard "getuid()" '#if QUORVEX_FEATURE
    return getuid();
#endif'
case_ comments_and_strings clean '// umask(077) and <unistd.h> in a comment
/* chmod(".", 0555)
   across lines, fchmod */
const char* text = "localtime_r( and ::write(";
QString url = "ws://host"; // getuid()'
case_ methods_named_like_calls clean 'void Recorder::write(const Json& line) {}
bool Client::open(quint16 port) { return file.open(); }
qint64 Panel::pid() const { return process_.processId(); }'
case_ code_after_a_string_is_read "::close(fd)" 'void f() { log("a // b"); ::close(fd); }'

echo "check_portable: $passed passed, $failed failed"
[ $failed -eq 0 ]
