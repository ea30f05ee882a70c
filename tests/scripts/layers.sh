#!/usr/bin/env bash
# No include of the library reaches a layer above its own, and no processor stage reaches into
# another stage. The build's include roots refuse most of these already; this also covers
# headers that no source of their own layer compiles, and the stages among themselves.
#
# Usage: layers.sh <build dir> <source dir>. The check is first run on small planted trees,
# which it must refuse (or, for the allowed one, accept), then on the source tree.
set -euo pipefail
src_root=$2

# The folders a file in the given folder may include from, besides the public headers and the
# platform libraries.
allowed() {
  case $1 in
    ntiBase) echo "ntiBase" ;;
    imgproc) echo "imgproc ntiBase" ;;
    image) echo "image" ;;
    base) echo "base image imgproc ntiBase" ;;
    framework) echo "framework base image imgproc ntiBase" ;;
    domain) echo "domain framework base image imgproc ntiBase" ;;
    interface) echo "interface domain framework base image imgproc ntiBase" ;;
  esac
}

# check <root>: prints every crossing under <root> and fails if there is one.
check() {
  local root=$1 bad=0 file rel layer stage line target tdir tstage
  while IFS= read -r file; do
    rel=${file#"$root"/}
    case $rel in
      src/*) rel=${rel#src/} ;;
      depends/product_algo_base/src/*) rel=${rel#depends/product_algo_base/src/} ;;
    esac
    layer=${rel%%/*}
    stage=""
    if [ "$layer" = domain ]; then
      stage=${rel#domain/}
      stage=${stage%%/*}
    fi
    while IFS= read -r line; do
      target=$(sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\2/' <<<"$line")
      case $target in */*) ;; *) continue ;; esac
      tdir=${target%%/*}
      # Only the library's own folders are layered.
      case " ntiBase imgproc image base framework domain interface " in
        *" $tdir "*) ;;
        *) continue ;;
      esac
      if [[ " $(allowed "$layer") " != *" $tdir "* ]]; then
        echo "$rel:${line%%:*}: $layer includes $target from a layer above"
        bad=1
      elif [ "$tdir" = domain ] && [ "$layer" = domain ]; then
        tstage=${target#domain/}
        tstage=${tstage%%/*}
        if [ "$tstage" != "$stage" ] && [ "$tstage" != common ]; then
          echo "$rel:${line%%:*}: stage $stage includes $target of stage $tstage"
          bad=1
        elif [ "$stage" = common ] && [ "$tstage" != common ]; then
          echo "$rel:${line%%:*}: domain/common includes $target of a stage"
          bad=1
        fi
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  done < <(find "$root/src" "$root/depends/product_algo_base/src" -type f \
             \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) 2>/dev/null | sort)
  return $bad
}

# The check must refuse what it is there to refuse: one tree per kind of crossing.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
plant() {  # plant <name> <file under the tree> <include>
  mkdir -p "$tmp/$1/$(dirname "$2")"
  printf '#pragma once\n#include "%s"\n' "$3" >"$tmp/$1/$2"
}
plant up src/base/x.h framework/processor.h
plant image depends/product_algo_base/src/image/x.h base/img_algo.h
plant stage src/domain/eye_checker/x.h domain/eye_treater/dereder.h
plant common src/domain/common/x.h domain/eye_refiner/refiner.h
plant fine src/domain/eye_treater/x.h domain/common/redness.h
for kind in up image stage common; do
  if check "$tmp/$kind" >/dev/null; then
    echo "the check let a planted crossing ($kind) through"
    exit 1
  fi
done
check "$tmp/fine" || { echo "the check refused an allowed include"; exit 1; }

check "$src_root"
