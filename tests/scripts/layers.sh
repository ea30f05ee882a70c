#!/usr/bin/env bash
# No include of the library reaches a layer above its own, and no processor stage reaches into
# another stage. The build's include roots refuse most of these already; this also covers
# headers that no source of their own layer compiles, and the stages among themselves.
# The host tools stand on floors of their own, above the library: no folder of the tools
# includes one of a floor above it, nor one beside it on its floor, and none reaches past the
# tools into the library's sources. Their include roots (tools/ and the public headers) stop none
# of these.
#
# Usage: layers.sh <build dir> <source dir>. The check is first run on small planted trees,
# which it must refuse (or, for the allowed ones, accept), then on the source tree.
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

# The floor of a folder of the tools. 1: the photo model, files, landmarks and run record that
# every tool shares; 2: the face finder and the report, each on the first floor alone; 3: the
# programs, and the painter of synthetic portraits. The test shims stand apart (0).
tool_floors="common face_finder report ocumend quality portrait sample testing"
tool_floor() {
  case $1 in
    common) echo 1 ;;
    face_finder | report) echo 2 ;;
    ocumend | quality | portrait | sample) echo 3 ;;
    *) echo 0 ;;
  esac
}
# The one include beside a folder on its own floor: the sample program paints with the painter.
tool_beside="sample:portrait"

# from_root <root> <path> <tree>: the path as the include roots of <tree> (library or tools) see
# it, or as it lies under <root> when it leaves them.
from_root() {
  local rel
  rel=$(realpath -m --relative-to="$1" "$2")
  case $3:$rel in
    library:src/*) echo "${rel#src/}" ;;
    library:depends/product_algo_base/src/*) echo "${rel#depends/product_algo_base/src/}" ;;
    tools:tools/*) echo "${rel#tools/}" ;;
    tools:include/*) echo "${rel#include/}" ;;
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
        ./* | ../*) target=$(from_root "$root" "$(dirname "$file")/$target" library) ;;
      esac
      tdir=${target%%/*}
      if [ "$tdir" = tools ]; then
        echo "$rel:${line%%:*}: $layer includes $target of the host tools, which stand above it"
        bad=1
        continue
      fi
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

# tool_crossing <folder> <target>: why a file of the tools' <folder> may not include <target>
# (already as the include roots see it), or nothing when it may.
tool_crossing() {
  local folder=$1 tdir=${2%%/*} floor tfloor
  floor=$(tool_floor "$folder")
  tfloor=$(tool_floor "$tdir")
  if [ "$tdir" = "$folder" ] || { [ "$tfloor" -gt 0 ] && [ "$tfloor" -lt "$floor" ]; }; then
    return 0
  fi
  case " $tool_beside " in *" $folder:$tdir "*) return 0 ;; esac
  if [ "$tfloor" -gt "$floor" ]; then
    echo "from a floor above"
  elif [ "$tfloor" -eq "$floor" ]; then
    echo "from beside it on its floor"
  else
    echo "from a folder kept apart"
  fi
}

# check_tools <root>: prints every crossing among the tools under <root> and fails if there is
# one. An include in angle brackets reaches the tools' folders through the same roots, so it is
# judged too.
check_tools() {
  local root=$1 bad=0 file rel folder line target tdir why
  local form='s/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*)[">].*/\2/'
  while IFS= read -r file; do
    rel=${file#"$root"/}
    folder=${rel#tools/}
    folder=${folder%%/*}
    while IFS= read -r line; do
      target=$(sed -E "$form" <<<"$line")
      case $target in
        ./* | ../*)
          target=$(from_root "$root" "$(dirname "$file")/$target" tools)
          case $target in
            src/* | depends/* | platform/*)
              echo "$rel:${line%%:*}: $folder includes $target of the library's sources"
              bad=1
              continue
              ;;
          esac
          ;;
      esac
      case $target in */*) ;; *) continue ;; esac
      tdir=${target%%/*}
      case " $tool_floors " in *" $tdir "*) ;; *) continue ;; esac
      why=$(tool_crossing "$folder" "$target")
      if [ -n "$why" ]; then
        echo "$rel:${line%%:*}: $folder includes $target $why"
        bad=1
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" || true)
  done < <(find "$root/tools" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) \
             2>/dev/null | sort)
  return $bad
}

# The check must refuse what it is there to refuse: one tree per kind of crossing.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
plant() {  # plant <name> <file under the tree> <include> [<include written as it is>]
  mkdir -p "$tmp/$1/$(dirname "$2")"
  printf '#pragma once\n#include %s\n' "${4:-\"$3\"}" >"$tmp/$1/$2"
}
plant up src/base/x.h framework/processor.h
plant image depends/product_algo_base/src/image/x.h base/img_algo.h
plant stage src/domain/eye_checker/x.h domain/eye_treater/dereder.h
plant common src/domain/common/x.h domain/eye_refiner/refiner.h
plant fine src/domain/eye_treater/x.h domain/common/redness.h
plant relup src/base/x.h ../framework/processor.h
plant relstage src/domain/eye_checker/x.h ../eye_treater/dereder.h
plant relfine src/domain/eye_treater/x.h ../common/redness.h
plant reltools src/interface/x.h ../../tools/common/landmarks.h
for kind in up image stage common relup relstage reltools; do
  if check "$tmp/$kind" >/dev/null; then
    echo "the check let a planted crossing ($kind) through"
    exit 1
  fi
done
for kind in fine relfine; do
  check "$tmp/$kind" || { echo "the check refused an allowed include ($kind)"; exit 1; }
done

plant toolup tools/face_finder/x.h ocumend/exit_status.h
plant tooltie tools/face_finder/x.h report/log_reader.h
plant tooltie tools/report/x.h face_finder/face_finder.h
plant toolrelup tools/common/x.h ../ocumend/exit_status.h
plant toolrelbeside tools/report/x.h ../face_finder/face_finder.h
plant toolsrc tools/ocumend/x.h ../../src/base/img_algo.h
plant toolangle tools/common/x.h "" '<report/log_reader.h>'
plant toolfine tools/ocumend/x.h face_finder/photo_faces.h
plant toolfine tools/sample/x.h portrait/portrait.h
plant toolfine tools/face_finder/x.h ./eye_at.h
plant toolrelfine tools/face_finder/x.h ../common/landmarks.h
for kind in toolup tooltie toolrelup toolrelbeside toolsrc toolangle; do
  if check_tools "$tmp/$kind" >/dev/null; then
    echo "the check let a planted crossing of the tools ($kind) through"
    exit 1
  fi
done
# Each way of a tie is a crossing of its own.
if [ "$(check_tools "$tmp/tooltie" | wc -l)" -ne 2 ]; then
  echo "the check did not name both ways of a planted tie between the face finder and the report"
  exit 1
fi
for kind in toolfine toolrelfine; do
  if ! check_tools "$tmp/$kind"; then
    echo "the check refused an allowed include of the tools ($kind)"
    exit 1
  fi
done

status=0
check "$src_root" || status=1
check_tools "$src_root" || status=1
exit $status
