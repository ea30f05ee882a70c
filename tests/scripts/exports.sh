#!/usr/bin/env bash
# The shared library exports exactly the four entry points as plain C symbols and finds the
# platform libraries beside itself.
set -euo pipefail
bin=$1
lib="$bin/lib/liborva_ocumend.so"
[ -f "$lib" ] || { echo "missing $lib"; exit 1; }

exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)
expected=$(printf '%s\n' orvaOcumendGetVersion orvaOcumendInit orvaOcumendProcess \
  orvaOcumendUninit | sort)
if [ "$exported" != "$expected" ]; then
  echo "exported symbols differ from the four entry points:"
  diff <(echo "$expected") <(echo "$exported") || true
  exit 1
fi

runpath=$(readelf -d "$lib" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
if [ "$runpath" != '$ORIGIN' ]; then
  echo "RUNPATH is '$runpath', expected \$ORIGIN"
  exit 1
fi
for needed in liborvalog.so liborva_algo_utils.so; do
  readelf -d "$lib" | grep -q "(NEEDED).*\[$needed\]" || { echo "$needed not linked"; exit 1; }
  [ -f "$bin/lib/$needed" ] || { echo "$needed not beside the library"; exit 1; }
done

# A host that knows only the path loads it and finds the entry points. A sanitized build needs
# its runtime loaded first, which a plain interpreter does not do: that check is skipped there.
lib_machine=$(readelf -h "$lib" | sed -n 's/^ *Machine: *//p')
host_machine=$(readelf -h "$(command -v readelf)" | sed -n 's/^ *Machine: *//p')
if readelf -d "$lib" | grep -q '(NEEDED).*lib[at]san'; then
  echo "sanitized library: load check skipped"
elif [ "$lib_machine" != "$host_machine" ]; then
  echo "library built for $lib_machine: load check skipped on this host"
elif command -v python3 >/dev/null; then
  python3 - "$lib" <<'PY'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
for name in ("orvaOcumendGetVersion", "orvaOcumendInit", "orvaOcumendProcess", "orvaOcumendUninit"):
    getattr(lib, name)
PY
fi
echo "exports ok"
