# Debian packages for the scripts, sourced by scripts/test, scripts/bench, scripts/test-arm64 and
# scripts/demo. Installs with apt-get, through sudo when not run as root; the package lists are
# read once per run of the scripts (OCU_APT_UPDATED is exported after the first update).
#
#   ocu_have PKG                         true when PKG is installed
#   ocu_need PKG...                      installs those of PKG... that are missing, or fails
#   ocu_want [--no-recommends] STAMP_DIR PKG...
#                                        tries each missing PKG once: a stamp file in STAMP_DIR
#                                        remembers the try, so a package the machine cannot get
#                                        is not asked for on every run (OCU_NO_OPTIONAL skips);
#                                        --no-recommends leaves out what PKG only recommends

ocu_have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# apt-get as root, or through sudo; fails with a message when neither is possible.
ocu_apt() {
  if [ "$(id -u)" = 0 ]; then
    env DEBIAN_FRONTEND=noninteractive apt-get "$@"
  elif command -v sudo >/dev/null; then
    sudo env DEBIAN_FRONTEND=noninteractive apt-get "$@"
  else
    echo "$(basename "$0"): apt-get needs root or sudo to install packages" >&2
    return 1
  fi
}

ocu_apt_update() {
  if [ -z "${OCU_APT_UPDATED:-}" ]; then
    ocu_apt update -qq
    export OCU_APT_UPDATED=1
  fi
}

# Whether this machine installs with apt; elsewhere the packages are named and left to the user.
ocu_debian() {
  command -v dpkg-query >/dev/null && command -v apt-get >/dev/null
}

ocu_need() {
  local missing=() p
  if ! ocu_debian; then
    echo "$(basename "$0"): not a Debian system; make sure these are installed: $*" >&2
    return 0
  fi
  for p in "$@"; do ocu_have "$p" || missing+=("$p"); done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "$(basename "$0"): installing ${missing[*]}"
  ocu_apt_update
  ocu_apt install -y -qq "${missing[@]}"
}

ocu_want() {
  local extra=() stamps p
  if [ "${1:-}" = --no-recommends ]; then
    extra=(--no-install-recommends)
    shift
  fi
  stamps=$1
  shift
  [ -z "${OCU_NO_OPTIONAL:-}" ] && ocu_debian || return 0
  mkdir -p "$stamps"
  for p in "$@"; do
    if ocu_have "$p" || [ -e "$stamps/optional-$p.tried" ]; then continue; fi
    touch "$stamps/optional-$p.tried"
    { ocu_apt_update && ocu_apt install -y -qq "${extra[@]}" "$p"; } >/dev/null 2>&1 ||
      echo "$(basename "$0"): optional $p not installed; its checks are skipped"
  done
}
