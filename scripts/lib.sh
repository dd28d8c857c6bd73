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

# report_skipped LOG: one line on what the ctest run of LOG (its
# Testing/Temporary/LastTest.log) skipped and why: the tests that ctest
# counts as skipped, and the skipped cases inside the node test files. The
# tests that skip for want of the reference folder (QUV_REFERENCE_DIR) are
# counted together. Prints nothing when nothing was skipped.
report_skipped() {
  [ -f "$1" ] || return 0
  awk '
    function reason_of(text) {
      if (text ~ /QUV_REFERENCE_DIR/) return "REF"
      return text
    }
    function count(r) {
      if (!(r in n)) order[++kinds] = r
      n[r]++
    }
    /^[0-9]+\/[0-9]+ Testing: / { in_out = 0; after_skip = 0; why = ""; first = ""; next }
    /^Output:$/ { in_out = 1; getline; next }
    /^<end of output>$/ { in_out = 0; next }
    in_out {
      if (after_skip) { if (why == "") why = $0; after_skip = 0 }
      else if ($0 ~ /: Skipped$/) after_skip = 1
      if (first == "" && $0 != "") first = $0
      if ($0 ~ /^vectors skipped: /) {
        why = $0
        if (match($0, /folder in "[^"]*"/)) folder = substr($0, RSTART + 10, RLENGTH - 10)
      }
      # A skipped case of a node test file: "﹣ name (1ms) # why".
      if ($0 ~ /^ *﹣ / && index($0, " # ")) {
        text = substr($0, index($0, " # ") + 3)
        cases++
        count(reason_of(text == "SKIP" ? "" : text))
      }
      next
    }
    /^Skip regular expression found in output/ {
      tests++
      count(reason_of(why != "" ? why : first))
    }
    END {
      if (tests + cases == 0) exit
      what = tests == 1 ? "1 test" : tests " tests"
      if (cases) what = what " and " cases (cases == 1 ? " node test case" : " node test cases")
      line = "Skipped: " what
      for (i = 1; i <= kinds; i++) {
        r = order[i]
        text = r
        if (r == "REF") {
          text = "the reference folder " (folder != "" ? folder " " : "")
          text = text "is missing (set QUV_REFERENCE_DIR: see Testing in README.md)"
        }
        text = text == "" ? " without a reason" : " because " text
        line = line (i == 1 ? ": " : "; ") n[r] text
      }
      print line
    }
  ' "$1"
}
