# shellcheck shell=bash
# Windows cross-build helpers, sourced after lib.sh by scripts/build-windows
# and .ci/run. Everything writes to stderr.
#
# The dependencies (OpenSSL, SQLite, libcurl) are built from Debian's own
# source packages, fetched with `apt-get source` through a private apt
# configuration, and installed once per version into
# $QUV_WIN_CACHE/<name>-<version>/, which later runs reuse.

QUV_WIN_CACHE=${QUV_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quv-mcp/win64}
QUV_WIN_HOST=x86_64-w64-mingw32
QUV_WIN_CC=$QUV_WIN_HOST-gcc-posix

QUV_WIN_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  mingw-w64-tools binutils-mingw-w64-x86-64 wine64 wine libgnutls30 dpkg-dev
  zip cmake ninja-build make perl tcl nlohmann-json3-dev googletest
  ca-certificates openssl)

# Writes a sources.list of deb-src lines, one for each deb line of the
# machine's own apt sources (one-line .list files and deb822 .sources files).
win_write_sources() {
  local out=$1 f
  : >"$out"
  {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      # deb822 stanzas: Types, URIs, Suites, Components, Signed-By.
      awk '
        function flush() {
          if (types ~ /(^| )deb( |$)/ && uris != "" && suites != "" && enabled != "no") {
            opt = (signed != "") ? " [signed-by=" signed "]" : ""
            nu = split(uris, u, " "); ns = split(suites, s, " ")
            for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
              print "deb-src" opt " " u[i] " " s[j] " " comps
          }
          types = uris = suites = comps = signed = enabled = ""
        }
        /^[[:space:]]*#/ { next }
        /^[[:space:]]*$/ { flush(); next }
        {
          key = tolower($1); sub(/:$/, "", key)
          val = $0; sub(/^[^:]*:[[:space:]]*/, "", val)
          if (key == "types") types = val
          else if (key == "uris") uris = val
          else if (key == "suites") suites = val
          else if (key == "components") comps = val
          else if (key == "signed-by") signed = val
          else if (key == "enabled") enabled = tolower(val)
        }
        END { flush() }' "$f"
    done
  } | sort -u >"$out"
  [ -s "$out" ] || { log "error: no deb lines found in the apt sources"; return 1; }
}

# win_apt TOOL ARGS...: runs apt-get or apt-cache with the private
# configuration under $QUV_WIN_CACHE/apt.
win_apt() {
  local tool=$1; shift
  local d="$QUV_WIN_CACHE/apt"
  local opts=(-o "Dir::Etc::SourceList=$d/sources.list"
    -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$d/lists"
    -o "Dir::Cache=$d/cache"
    -o "Debug::NoLocking=true")
  # The download sandbox user cannot enter a private cache under /root.
  [ "$(id -u)" -eq 0 ] && opts+=(-o "APT::Sandbox::User=root")
  "$tool" "${opts[@]}" "$@"
}

# Refreshes the private package lists once per run.
win_apt_update() {
  [ -n "${_quv_win_apt_updated:-}" ] && return 0
  local d="$QUV_WIN_CACHE/apt"
  mkdir -p "$d/lists/partial" "$d/cache/archives/partial"
  win_write_sources "$d/sources.list" || return 1
  log "apt-get update (private source lists)"
  win_apt apt-get -qq update >&2 || return 1
  _quv_win_apt_updated=1
}

# Prints the versions of source package $1 in the private lists, newest
# first.
win_source_versions() {
  win_apt apt-cache showsrc "$1" 2>/dev/null |
    awk '/^Version:/ {print $2}' | sort -Vru
}

# Fetches and unpacks source package $1 (version $2) into $3 and prints the
# unpacked folder.
win_fetch_source() {
  local pkg=$1 ver=$2 dir=$3
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && win_apt apt-get -qq source "$pkg=$ver" >&2) || return 1
  local src
  src=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -1)
  [ -n "$src" ] || { log "error: apt-get source $pkg left no folder"; return 1; }
  printf '%s\n' "$src"
}

win_jobs() { printf '%s' "${QUV_WIN_JOBS:-$(nproc)}"; }

# win_build_dep NAME PKG: builds dependency NAME from source package PKG into
# $QUV_WIN_CACHE/NAME-<version> unless it is there already, and prints that
# folder. It takes the newest version the mirror can serve: a version listed
# by a suite whose pool lacks it is skipped.
win_build_dep() {
  local name=$1 pkg=$2 ver vers dest work src start
  vers=$(win_source_versions "$pkg")
  [ -n "$vers" ] || { log "error: no source package $pkg in the apt sources"; return 1; }
  for ver in $vers; do
    dest="$QUV_WIN_CACHE/$name-${ver//[:~]/_}"
    if [ -f "$dest/.complete" ]; then
      printf '%s\n' "$dest"
      return 0
    fi
    work="$QUV_WIN_CACHE/scratch/$name"
    src=$(win_fetch_source "$pkg" "$ver" "$work") || {
      rm -rf "$work"
      log "note: source of $pkg $ver not available, trying an older one"
      continue
    }
    log "building $name $ver for Windows"
    start=$SECONDS
    rm -rf "$dest"
    "win_build_$name" "$src" "$dest" >&2 || { log "error: building $name $ver failed"; return 1; }
    touch "$dest/.complete"
    rm -rf "$work"
    log "built $name $ver in $((SECONDS - start))s"
    printf '%s\n' "$dest"
    return 0
  done
  log "error: no version of source package $pkg could be fetched"
  return 1
}

# OpenSSL: only libcrypto (the project uses no TLS of OpenSSL's; libcurl
# speaks TLS through Schannel), static, with its headers. The project needs
# X25519, Ed25519, AES-GCM, ChaCha20, SHA-2, HMAC and HKDF: algorithms and
# formats it never uses are left out, a quarter less to compile.
QUV_WIN_OPENSSL_OMIT=(no-legacy no-engine no-deprecated no-aria no-bf
  no-blake2 no-camellia no-cast no-cmac no-cms no-comp no-ct no-des no-dh
  no-dsa no-ec2m no-idea no-md4 no-mdc2 no-ocb no-ocsp no-rc2 no-rc4
  no-rmd160 no-scrypt no-seed no-siphash no-siv no-sm2 no-sm3 no-sm4 no-srp
  no-ts no-whirlpool no-ui-console no-rfc3779 no-sock no-ssl no-tls no-dtls
  no-srtp)
win_build_openssl() {
  local src=$1 dest=$2
  (cd "$src" && ./Configure mingw64 no-shared no-tests no-module \
    "${QUV_WIN_OPENSSL_OMIT[@]}" \
    --prefix="$dest" --libdir=lib --cross-compile-prefix=$QUV_WIN_HOST- \
    CC=gcc-posix CXX=g++-posix -O2 >/dev/null) &&
    make -C "$src" -s build_generated &&
    make -C "$src" -s -j"$(win_jobs)" libcrypto.a 2>"$src/build.log" ||
    { tail -40 "$src/build.log"; return 1; }
  mkdir -p "$dest/include/openssl" "$dest/lib" &&
    cp "$src"/include/openssl/*.h "$dest/include/openssl/" &&
    cp "$src/libcrypto.a" "$dest/lib/"
}

# SQLite: the amalgamation is generated by the source tree's own (native)
# tools, then compiled for Windows as a static library.
win_build_sqlite() {
  local src=$1 dest=$2
  local bld="$src/_native"
  mkdir -p "$bld" &&
    (cd "$bld" && ../configure --disable-tcl --disable-readline >/dev/null) &&
    make -C "$bld" -s sqlite3.c sqlite3.h &&
    mkdir -p "$dest/include" "$dest/lib" &&
    $QUV_WIN_CC -O2 -c "$bld/sqlite3.c" -o "$bld/sqlite3.o" \
      -DSQLITE_THREADSAFE=1 -DSQLITE_SECURE_DELETE -DSQLITE_OMIT_LOAD_EXTENSION &&
    $QUV_WIN_HOST-ar rcs "$dest/lib/libsqlite3.a" "$bld/sqlite3.o" &&
    cp "$bld/sqlite3.h" "$dest/include/"
}

# libcurl: a DLL on Schannel, with only HTTP(S) and proxy support.
win_build_curl() {
  local src=$1 dest=$2
  local bld="$src/_win64"
  mkdir -p "$bld" &&
    (cd "$bld" && ../configure --host=$QUV_WIN_HOST --prefix="$dest" \
      CC=$QUV_WIN_CC CFLAGS=-O2 \
      --enable-shared --disable-static --disable-pthreads \
      --with-schannel --without-openssl \
      --without-gnutls --without-libpsl --without-brotli --without-zstd \
      --without-libidn2 --without-nghttp2 --without-nghttp3 --without-ngtcp2 \
      --without-libssh2 --without-librtmp --without-zlib --without-winidn \
      --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
      --disable-telnet --disable-tftp --disable-pop3 --disable-imap \
      --disable-smtp --disable-gopher --disable-mqtt --disable-smb \
      --disable-file --disable-ftp --disable-manual \
      --disable-dependency-tracking --disable-maintainer-mode >/dev/null) &&
    make -C "$bld/lib" -s -j"$(win_jobs)" >/dev/null &&
    make -C "$bld/lib" -s install >/dev/null &&
    make -C "$bld/include" -s install >/dev/null
}

# GoogleTest from Debian's googletest sources in /usr/src/googletest, built
# with the project's toolchain; prints the install folder.
win_build_gtest() {
  local ver dest bld start=$SECONDS
  ver=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null) || {
    log "error: the googletest package is not installed"; return 1; }
  dest="$QUV_WIN_CACHE/googletest-${ver//[:~]/_}"
  if [ ! -f "$dest/.complete" ]; then
    log "building googletest $ver for Windows"
    bld="$QUV_WIN_CACHE/scratch/googletest"
    rm -rf "$bld" "$dest"
    cmake -S /usr/src/googletest -B "$bld" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$QUV_ROOT/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$dest" \
      -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >&2 &&
      cmake --build "$bld" -j"$(win_jobs)" >&2 &&
      cmake --install "$bld" >&2 || { log "error: building googletest failed"; return 1; }
    touch "$dest/.complete"
    rm -rf "$bld"
    log "built googletest $ver in $((SECONDS - start))s"
  fi
  printf '%s\n' "$dest"
}

# nlohmann-json (header-only) from its Debian package, copied into a prefix
# of its own: the package's CMake files would add the host's /usr/include to
# the cross build. Prints the folder.
win_copy_json() {
  local ver dest
  ver=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev 2>/dev/null) || {
    log "error: the nlohmann-json3-dev package is not installed"; return 1; }
  dest="$QUV_WIN_CACHE/nlohmann-json-${ver//[:~]/_}"
  if [ ! -f "$dest/.complete" ]; then
    rm -rf "$dest" && mkdir -p "$dest/include" "$dest/share/cmake" &&
      cp -r /usr/include/nlohmann "$dest/include/" &&
      cp -r /usr/share/cmake/nlohmann_json "$dest/share/cmake/" &&
      touch "$dest/.complete" || return 1
  fi
  printf '%s\n' "$dest"
}

# Builds (or reuses) the three, GoogleTest and nlohmann-json, and sets
# QUV_WIN_PREFIXES to their folders, separated by ';' for CMAKE_PREFIX_PATH.
win_build_deps() {
  mkdir -p "$QUV_WIN_CACHE"
  win_apt_update || return 1
  local o s c g j
  o=$(win_build_dep openssl openssl) || return 1
  s=$(win_build_dep sqlite sqlite3) || return 1
  c=$(win_build_dep curl curl) || return 1
  g=$(win_build_gtest) || return 1
  j=$(win_copy_json) || return 1
  QUV_WIN_PREFIXES="$o;$s;$c;$g;$j"
}

# win_configure DIR TESTS: configures (or refreshes) a Windows tree in DIR
# against the dependency prefixes; TESTS is ON or OFF. The test tree builds
# without debug information, which makes the cross links much faster.
win_configure() {
  local dir=$1 tests=$2
  local args=(-DCMAKE_BUILD_TYPE=Release -DQUV_BUILD_TESTS="$tests" "$QUV_UNITY_FLAG"
    "-DCMAKE_PREFIX_PATH=$QUV_WIN_PREFIXES")
  if [ -f "$dir/build.ninja" ]; then
    cmake "$dir" "${args[@]}" >&2
  else
    cmake -S "$QUV_ROOT" -B "$dir" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$QUV_ROOT/cmake/mingw-w64-x86_64.cmake" \
      "${args[@]}" >&2
  fi
}

# The 64-bit Wine loader (Debian installs it outside PATH).
win_wine64() {
  local p
  for p in /usr/lib/wine/wine64 /usr/lib64/wine/wine64 "$(command -v wine64 || true)"; do
    [ -n "$p" ] && [ -x "$p" ] && { printf '%s\n' "$p"; return 0; }
  done
  log "error: wine64 not found"
  return 1
}

# The locale of every Wine run: Wine maps file names, arguments and
# environment values between Unix and Windows through the Unix locale, and
# in the C locale (a machine with no LANG) no non-ASCII name gets through.
# C.UTF-8 is built into Debian's C library.
QUV_WINE_LOCALE=C.UTF-8

# Makes the Wine prefix once (the first start takes many seconds), before
# tests start Windows programs in parallel.
win_wine_init() {
  local wine
  wine=$(win_wine64) || return 1
  local prefix=${WINEPREFIX:-$HOME/.wine}
  if [ ! -f "$prefix/system.reg" ]; then
    log "making the Wine prefix $prefix"
  fi
  # One wineserver for the whole run: otherwise each program the tests start
  # under wine64 starts a server (and the prefix's services) of its own,
  # seconds every time. It ends by itself 120 s after its last client; where
  # a server of the prefix runs already, that one is used.
  local server=${wine%/*}/wineserver64
  [ -x "$server" ] || server=wineserver
  mkdir -p "$prefix"
  LC_ALL=$QUV_WINE_LOCALE WINEPREFIX=$prefix "$server" -p120 >/dev/null 2>&1 </dev/null || true
  LC_ALL=$QUV_WINE_LOCALE WINEDEBUG=-all "$wine" cmd /c exit >/dev/null 2>&1 </dev/null || {
    log "error: wine64 does not start"; return 1; }
}

# win_stage TREE OUT: copies the release programs, quv_mls.dll with its
# import library and header, and the curl DLL from TREE into OUT, checks
# what they import, and packs OUT into quv-mcp-<version>-windows-x86_64.zip
# (inside OUT, a folder quv-mcp/ holding the files).
win_stage() {
  local tree=$1 out=$2 ver curl_dll f
  ver=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
  [ -n "$ver" ] || { log "error: no project version in $tree"; return 1; }
  curl_dll=$(sed -n 's/^QUV_CURL_DLL:FILEPATH=//p' "$tree/CMakeCache.txt")
  rm -rf "$out" && mkdir -p "$out"
  for f in bin/quv-mcp.exe bin/quv-mls-tool.exe bin/quv_mls.dll; do
    cp "$tree/$f" "$out/" || return 1
  done
  cp "$curl_dll" "$out/" &&
    cp "$tree/lib/libquv_mls.dll.a" "$out/" &&
    cp "$QUV_ROOT/mlsdevice/include/quv_mls.h" "$out/" || return 1
  $QUV_WIN_HOST-strip --strip-unneeded "$out"/*.exe "$out"/*.dll || return 1
  local files shipped
  files=$(printf '%s;' "$out"/*.exe "$out"/*.dll)
  shipped="quv_mls.dll;$(basename "$curl_dll")"
  cmake -DOBJDUMP=$QUV_WIN_HOST-objdump "-DFILES=${files%;}" "-DSHIPPED=$shipped" \
    -P "$QUV_ROOT/cmake/check_imports.cmake" >&2 || return 1
  local zip="quv-mcp-$ver-windows-x86_64.zip" tmp
  tmp=$(mktemp -d)
  ln -s "$out" "$tmp/quv-mcp"
  (cd "$tmp" && zip -q -r -X "$out/$zip" quv-mcp -x 'quv-mcp/*.zip') || { rm -rf "$tmp"; return 1; }
  rm -rf "$tmp"
  log "wrote $out and $out/$zip"
}
