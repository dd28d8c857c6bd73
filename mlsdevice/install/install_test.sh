#!/bin/sh
# install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER [CFLAGS]: installs the
# build into a temporary prefix, then builds and runs consumer.c against it,
# once through find_package(quv_mls) and once through pkg-config.
set -eu
build=$1 src=$2 cc=$3 cflags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }
for f in bin/quv-mcp bin/quv-mls-tool include/quv_mls.h; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
lib=$(dirname "$(find "$prefix" -name libquv_mls.so.0 | head -1)")
[ -n "$lib" ] && [ -e "$lib/libquv_mls.so.0" ] ||
  { echo "libquv_mls.so.0 not installed" >&2; exit 1; }
soname=$(objdump -p "$lib/libquv_mls.so.0" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libquv_mls.so.0 ] ||
  { echo "SONAME is '$soname', want libquv_mls.so.0" >&2; exit 1; }

echo "-- find_package(quv_mls)"
cmake -S "$src" -B "$work/cmake" -G Ninja -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$work/cmake" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
mkdir "$work/dev1"
"$work/cmake/consumer" "$work/dev1"

echo "-- pkg-config quv_mls"
PKG_CONFIG_PATH="$lib/pkgconfig"
export PKG_CONFIG_PATH
# shellcheck disable=SC2046,SC2086
"$cc" $cflags "$src/consumer.c" -o "$work/consumer-pc" \
  $(pkg-config --cflags --libs quv_mls)
mkdir "$work/dev2"
LD_LIBRARY_PATH="$(pkg-config --variable=libdir quv_mls)" \
  "$work/consumer-pc" "$work/dev2"
