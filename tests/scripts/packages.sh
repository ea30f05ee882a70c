#!/usr/bin/env bash
# The scripts' package helper, against stand-ins of id, sudo, apt-get and dpkg-query: apt-get
# goes through sudo unless root, the lists are updated once per run, only missing packages are
# asked for, and an optional package that cannot be had is tried once, not on every run.
set -euo pipefail
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin"
log=$tmp/log
cat >"$tmp/bin/id" <<EOF
#!/bin/sh
echo "\$FAKE_UID"
EOF
cat >"$tmp/bin/sudo" <<EOF
#!/bin/sh
echo "sudo" >>"$log"
exec "\$@"
EOF
cat >"$tmp/bin/apt-get" <<EOF
#!/bin/sh
echo "apt-get \$*" >>"$log"
case "\$*" in *unobtainable*) exit 100 ;; esac
EOF
cat >"$tmp/bin/dpkg-query" <<EOF
#!/bin/sh
for last; do :; done
case "\$last" in present) echo "install ok installed" ;; *) exit 1 ;; esac
EOF
chmod +x "$tmp/bin/"*
export PATH="$tmp/bin:$PATH"
unset OCU_APT_UPDATED OCU_NO_OPTIONAL

fail() { echo "$1"; echo "--- calls:"; cat "$log" 2>/dev/null; exit 1; }

# Not root: through sudo, one update, only the missing package.
: >"$log"
( FAKE_UID=1000; export FAKE_UID
  . "$src/scripts/lib/packages.sh"
  ocu_need present absent >/dev/null
  ocu_need other >/dev/null )
[ "$(grep -c '^sudo$' "$log")" = 3 ] || fail "not every apt-get call went through sudo"
[ "$(grep -c 'apt-get update' "$log")" = 1 ] || fail "the lists were not updated exactly once"
grep -q 'apt-get install -y -qq absent$' "$log" || fail "the missing package was not installed"
grep -q 'install.*present' "$log" && fail "an installed package was asked for"

# Root: no sudo; nothing to do means no apt-get at all.
: >"$log"
( FAKE_UID=0; export FAKE_UID
  . "$src/scripts/lib/packages.sh"
  ocu_need present
  ocu_need absent >/dev/null )
grep -q '^sudo$' "$log" && fail "root went through sudo"
[ "$(grep -c 'apt-get install' "$log")" = 1 ] || fail "root did not install the missing package once"

# Optional: tried once across runs, the failure reported, never fatal.
: >"$log"
for run in 1 2; do
  ( FAKE_UID=0; export FAKE_UID
    . "$src/scripts/lib/packages.sh"
    ocu_want "$tmp/stamps" unobtainable present >"$tmp/out.$run" )
done
[ "$(grep -c 'install -y -qq unobtainable' "$log")" = 1 ] || fail "the optional package was not tried exactly once"
grep -q 'optional unobtainable not installed' "$tmp/out.1" || fail "the failed try was not reported"
[ -s "$tmp/out.2" ] && fail "the second run tried again"
# --no-recommends installs the package alone, without what it only recommends.
: >"$log"
( FAKE_UID=0; export FAKE_UID
  . "$src/scripts/lib/packages.sh"
  ocu_want --no-recommends "$tmp/stamps3" lean present >/dev/null )
grep -q 'apt-get install -y -qq --no-install-recommends lean$' "$log" ||
  fail "--no-recommends did not reach apt-get"
[ "$(grep -c 'apt-get install' "$log")" = 1 ] || fail "--no-recommends asked for more than the missing package"
# OCU_NO_OPTIONAL skips optional packages altogether.
: >"$log"
( FAKE_UID=0; OCU_NO_OPTIONAL=1; export FAKE_UID OCU_NO_OPTIONAL
  . "$src/scripts/lib/packages.sh"
  ocu_want "$tmp/stamps2" another )
[ -s "$log" ] && fail "OCU_NO_OPTIONAL still asked apt-get"
echo "package helper: ok"
