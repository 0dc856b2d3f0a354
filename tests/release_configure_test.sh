#!/usr/bin/env bash
# scripts/release-configure.sh over build trees of two empty projects: a tree
# that "Unix Makefiles" made is configured anew with Ninja, and a second run
# keeps it; a tree of another source is left to cmake, which refuses it, and
# keeps its cache.
#
# Usage: release_configure_test.sh RELEASE_CONFIGURE_SCRIPT
set -euo pipefail

script="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/dvk-release-configure.XXXXXX")"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "release_configure_test: $*" >&2
  exit 1
}
generator() {
  sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$1/CMakeCache.txt"
}

for project in a b; do
  mkdir -p "$work/$project"
  printf 'cmake_minimum_required(VERSION 3.24)\nproject(%s LANGUAGES NONE)\n' "$project" >"$work/$project/CMakeLists.txt"
  cmake -S "$work/$project" -B "$work/$project-build" -G "Unix Makefiles" >/dev/null
done

bash "$script" "$work/a" "$work/a-build" >/dev/null 2>"$work/first" || { cat "$work/first" >&2; fail "not configured"; }
[ "$(generator "$work/a-build")" = Ninja ] || fail "the tree still has $(generator "$work/a-build")"
grep -q 'configuring it anew with Ninja' "$work/first" || fail "nothing said: $(cat "$work/first")"
bash "$script" "$work/a" "$work/a-build" >/dev/null 2>"$work/second" || fail "the Ninja tree was not configured again"
[ ! -s "$work/second" ] || fail "a Ninja tree was configured anew: $(cat "$work/second")"

if bash "$script" "$work/a" "$work/b-build" >/dev/null 2>&1; then
  fail "a tree of another source was taken"
fi
[ "$(generator "$work/b-build")" = "Unix Makefiles" ] || fail "the other source's cache was changed"
