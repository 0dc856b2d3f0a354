#!/usr/bin/env bash
# Configures BUILD as a Release build tree of SOURCE with Ninja, the generator
# of every script here and of the README's build, passing the further options
# on to cmake. A tree of SOURCE that another generator made (cmake without -G
# makes one with Makefiles) cannot take Ninja: its cache is removed first, as
# cmake itself advises, and its outputs are built anew. A tree of another
# source is left to cmake, which refuses it.
#
# Usage: release-configure.sh SOURCE BUILD [CMAKE_OPTION...]
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 SOURCE BUILD [CMAKE_OPTION...]" >&2
  exit 2
fi
source_dir="$(cd "$1" && pwd -P)"
build="$2"
shift 2

cache="$build/CMakeCache.txt"
if [ -f "$cache" ]; then
  generator="$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$cache")"
  home="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")"
  if [ "$generator" != Ninja ] && [ "$(cd "$home" 2>/dev/null && pwd -P)" = "$source_dir" ]; then
    echo "release-configure: $build was made by the generator \"$generator\"; configuring it anew with Ninja" >&2
    rm -rf "$cache" "$build/CMakeFiles"
  fi
fi
exec cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
