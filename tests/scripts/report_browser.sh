#!/usr/bin/env bash
# The HTML report of a batch, opened in headless Chromium: a batch of painted portraits (red
# pupils, dark pupils, a turned face, half-closed lids, no face) goes through
# ocumend --batch --report, and report_browser.js checks every page in the browser.
# The screenshot of a photo page is left in <bindir>/tests/report_browser/.
#
#   bash report_browser.sh <bindir> <srcdir>
#
# Needs chromium and puppeteer-core; scripts/test installs both (puppeteer-core into
# <bindir>/report-npm). Skipped with a message where they are missing and cannot be installed,
# in sanitizer trees and in cross builds.
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)

. "$(dirname "$0")/lib/plain_tree.sh"
skip_unless_plain_tree "$bin" "the report's pages do not depend on it"
tool="$bin/bin/ocumend"
sample="$bin/bin/ocumend-sample"
if [ ! -x "$tool" ] || [ ! -x "$sample" ]; then
  echo "skipped: the tools are not built"
  exit 0
fi
browser=$(command -v chromium || true)
if [ -z "$browser" ]; then
  echo "skipped: chromium is not installed and this test does not install it (scripts/test does)"
  exit 0
fi
if ! command -v node >/dev/null; then
  echo "skipped: node is not installed (scripts/test installs it)"
  exit 0
fi
npm_dir="$bin/report-npm"
if [ ! -d "$npm_dir/node_modules/puppeteer-core" ]; then
  if ! command -v npm >/dev/null ||
     ! (mkdir -p "$npm_dir" && cd "$npm_dir" &&
        npm install --no-audit --no-fund --silent --prefix . puppeteer-core@24 >/dev/null 2>&1); then
    echo "skipped: puppeteer-core is not in $npm_dir and cannot be installed"
    exit 0
  fi
fi

work="$bin/tests/report_browser"
rm -rf "$work"
mkdir -p "$work/in"
in="$work/in"
"$sample" "$in/red.png" "$in/red.landmarks.json" --seed 1 --pupil red >/dev/null
"$sample" "$in/dark.png" "$in/dark.landmarks.json" --seed 2 --pupil dark >/dev/null
"$sample" "$in/turned.png" "$in/turned.landmarks.json" --seed 3 --yaw 45 >/dev/null
"$sample" "$in/halfclosed.png" "$in/halfclosed.landmarks.json" --seed 4 --faces 2 \
  --size 800x480 >/dev/null
"$sample" "$in/noface.png" "$in/noface.landmarks.json" --faces 0 >/dev/null
# A name that needs escaping in links, and a photo the tool cannot read (a failure row).
"$sample" "$in/odd name #1.png" "$in/odd name #1.landmarks.json" --seed 5 --pupil mixed >/dev/null
echo "not a photo" >"$in/unreadable.png"
cp "$in/noface.landmarks.json" "$in/unreadable.landmarks.json"
# Half-closed lids: the upper lid points of the first face's left eye (39 + 1..5) lowered to a
# third of the way to the lower lid points facing them (39 + 11..7).
node -e '
  const fs = require("fs");
  const file = process.argv[1];
  const lm = JSON.parse(fs.readFileSync(file, "utf8"));
  const p = lm.faces[0].points;
  for (let k = 1; k <= 5; ++k) {
    const up = p[39 + k], low = p[39 + 12 - k];
    up[1] = Math.round(low[1] - (low[1] - up[1]) / 3);
  }
  fs.writeFileSync(file, JSON.stringify(lm));
' "$in/halfclosed.landmarks.json"

# The shipped configuration, found by the tool itself.
status=0
"$tool" --batch --report "$work/report" "$in" "$work/out" >"$work/batch.log" 2>"$work/batch.err" ||
  status=$?
if [ "$status" != 1 ]; then
  echo "FAIL: ocumend --batch exited with $status, expected 1 (the unreadable photo)" >&2
  cat "$work/batch.err" >&2
  exit 1
fi
grep '^ocumend: batch summary:' "$work/batch.log" >"$work/summary.txt"
cat "$work/summary.txt"

node "$src/tests/scripts/report_browser.js" "$npm_dir/node_modules" "$work/report" \
  "$work/summary.txt" "$browser" "$work" halfclosed.png
