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

# from_root <root> <path>: the path as an include root sees it (under src/ or the image library's
# src/), or as it lies under <root> when it leaves both.
from_root() {
  local rel
  rel=$(realpath -m --relative-to="$1" "$2")
  case $rel in
    src/*) echo "${rel#src/}" ;;
    depends/product_algo_base/src/*) echo "${rel#depends/product_algo_base/src/}" ;;
    *) echo "$rel" ;;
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
      # An include written from the including file's own folder ("../framework/x.h") compiles
      # whatever the include roots are: it is judged by the file it reaches.
      case $target in
        ./* | ../*) target=$(from_root "$root" "$(dirname "$file")/$target") ;;
      esac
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
plant relup src/base/x.h ../framework/processor.h
plant relstage src/domain/eye_checker/x.h ../eye_treater/dereder.h
plant relfine src/domain/eye_treater/x.h ../common/redness.h
for kind in up image stage common relup relstage; do
  if check "$tmp/$kind" >/dev/null; then
    echo "the check let a planted crossing ($kind) through"
    exit 1
  fi
done
for kind in fine relfine; do
  check "$tmp/$kind" || { echo "the check refused an allowed include ($kind)"; exit 1; }
done

check "$src_root"
