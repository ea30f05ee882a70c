# Sourced by the script tests that run the built programs natively and unsanitised: they end
# with a "skipped:" line (which ctest reports as skipped) in sanitizer and cross-built trees.
# Usage: skip_unless_plain_tree BIN_DIR WHY_SANITIZERS_DO_NOT_MATTER
skip_unless_plain_tree() {
  local cache="$1/CMakeCache.txt"
  if [ -f "$cache" ] && grep -Eq '^OCU_(SANITIZE|TSAN):BOOL=(ON|1|TRUE|YES)$' "$cache"; then
    echo "skipped: sanitizer build${2:+ ($2)}"
    exit 0
  fi
  if [ -f "$cache" ] && grep -Eq '^CMAKE_CROSSCOMPILING_EMULATOR:[A-Z]*=.+' "$cache"; then
    echo "skipped: cross build"
    exit 0
  fi
}
