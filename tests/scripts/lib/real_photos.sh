# Sourced by the script tests that run ocumend on the annotated real photo set: sets set_dir,
# tool and py, or ends the test with a "skipped:" line when the set, the plain tree's ocumend,
# the face model or Debian's Python with numpy and PIL is missing.
# Usage: need_real_photo_run BIN_DIR SRC_DIR
need_real_photo_run() {
  set_dir=${OCU_REDEYE_PHOTOS:-$2/../shared/redeye-photos}
  if [ ! -f "$set_dir/corpus.json" ]; then
    echo "skipped: no annotated photo set at $set_dir (set OCU_REDEYE_PHOTOS)"
    exit 0
  fi
  . "$(dirname "${BASH_SOURCE[0]}")/plain_tree.sh"
  skip_unless_plain_tree "$1" "its figures are those of the plain build"
  tool=$1/bin/ocumend
  if [ ! -x "$tool" ]; then
    echo "skipped: ocumend is not built in $1"
    exit 0
  fi
  if [ ! -f /usr/share/dlib/shape_predictor_68_face_landmarks.dat ]; then
    echo "skipped: no 68-point face model (Debian's libdlib-data)"
    exit 0
  fi
  # Debian's own interpreter: it is the one that sees python3-numpy and python3-pil.
  py=/usr/bin/python3
  if ! "$py" -c 'import numpy, PIL' 2>/dev/null; then
    echo "skipped: $py lacks numpy or PIL (python3-numpy, python3-pil)"
    exit 0
  fi
}

# Ends the test with a "skipped:" line when the command is not installed.
# Usage: skip_without COMMAND "what provides it"
skip_without() {
  if ! command -v "$1" >/dev/null; then
    echo "skipped: no $1 ($2)"
    exit 0
  fi
}
