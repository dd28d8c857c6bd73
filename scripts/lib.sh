# Shared set-up for the scripts: installs what is missing, then builds.
# Everything here writes to stderr, so that stdout stays free for MCP.

QUV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

log() { printf '%s\n' "$*" >&2; }

# Debian packages needed to build the program.
QUV_BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libssl-dev libsqlite3-dev
  libcurl4-openssl-dev nlohmann-json3-dev ca-certificates)
# Extra packages needed by the test suite.
QUV_TEST_PACKAGES=(libgtest-dev libgmock-dev openssl unicode-data)

# Installs those of the given packages that are missing, with apt-get, and
# skips apt-get when everything is already there.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
      log "error: need root (or sudo) to install ${missing[*]}"; return 1
    fi
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2 &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# Node.js and npm for the test peers; the machine's own Node is kept when
# present.
ensure_node() {
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    ensure_packages nodejs npm
  fi
}

# Installs the pinned npm packages when node_modules is missing or older than
# the lockfile.
ensure_node_modules() {
  local lock="$QUV_ROOT/package-lock.json" mark="$QUV_ROOT/node_modules/.package-lock.json"
  if [ ! -f "$mark" ] || [ "$lock" -nt "$mark" ]; then
    log "npm ci"
    (cd "$QUV_ROOT" && npm ci --no-audit --no-fund >&2)
  fi
}

# Scripted builds compile each target as a few large units (CMake's unity
# build), about half the time of building file by file on a 2-core machine.
# QUV_UNITY_BUILD=OFF builds file by file.
QUV_UNITY_FLAG=-DCMAKE_UNITY_BUILD=${QUV_UNITY_BUILD:-ON}

# build_tree DIR [cmake args...]: configures (once) and builds DIR. When
# everything is up to date it prints nothing.
build_tree() {
  local dir=$1; shift
  set -- "$QUV_UNITY_FLAG" "$@"
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$QUV_ROOT" -B "$dir" -G Ninja "$@" >&2 || return 1
  else
    cmake "$dir" "$@" >/dev/null 2>&1 || cmake -S "$QUV_ROOT" -B "$dir" "$@" >&2 || return 1
  fi
  # Ninja's own lines for an up-to-date tree are dropped; a real build's
  # progress and errors still stream to stderr.
  cmake --build "$dir" -j"$(nproc)" 2>&1 |
    { grep -v -e '^ninja: no work to do\.$' \
        -e '^\[[0-9]*/[0-9]*\] Re-checking globbed directories\.\.\.$' >&2 || true; }
  return "${PIPESTATUS[0]}"
}
