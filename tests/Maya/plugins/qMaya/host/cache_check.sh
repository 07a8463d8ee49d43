#!/usr/bin/env bash
# The cache locator's recorded drawing on the falling-tissue rig played by
# orvane-host over frames 1-48 with caching on: "CACHE [ empty ]" at the
# start frame, "CACHE [2 to 48]" once frames 2 to 48 are cached; the legacy
# viewport draws the same label through OpenGL.
#
#   cache_check.sh <orvane-host> <plug-in> <plug-in scripts> <these scripts> <output folder>
set -uo pipefail
host="$1" plugin="$2" scripts="$3" here="$4" out="$5"
rm -rf "$out"
mkdir -p "$out"
fail() { echo "$*"; exit 1; }
"$host" --quiet --plugin "$plugin" --script-path "$scripts" --script-path "$here" \
  -c "source cacheChecks; makeCachedFallingRig();" --frames 1-48 --draw --out "$out/play" > "$out/play.stdout" 2>&1 ||
  fail "orvane-host exited $?: $(cat "$out/play.stdout")"
block() {  # the locator's lines of a frame's recording [of a run]
  awk '/^\|/ { on = ($0 == "|qSolverTransform1|qSolverTransform1Cache|qSolverTransform1CacheShape") } on' \
    "$out/${2:-play}/draw/$1.txt"
}
expect() {  # frame, label
  local want
  want="$(printf '%s\n' "|qSolverTransform1|qSolverTransform1Cache|qSolverTransform1CacheShape" \
    "  bounds (0 0 0) (1 1 1)" "  beginDrawable" "  setPointSize 10" "  setColor 0.45 0 0 1" \
    "  mesh points positions[1]: 0 0 0 normals none colors none indices none texcoords none" \
    "  text (0 0 0) \"$2\" 0" "  endDrawable")"
  [ "$(block "$1")" == "$want" ] || fail "frame $1: the locator drew
$(block "$1")
want
$want"
}
expect 0001 "CACHE [ empty ]"
expect 0002 "CACHE [2 to 2]"
expect 0048 "CACHE [2 to 48]"
"$host" --quiet --plugin "$plugin" --script-path "$scripts" --script-path "$here" \
  -c "source cacheChecks; makeCachedFallingRig();" --frames 1-3 --draw --legacy-draw --out "$out/legacy" \
  > "$out/legacy.stdout" 2>&1 || fail "legacy: orvane-host exited $?: $(cat "$out/legacy.stdout")"
block 0003 legacy | grep -qxF '  M3dView::drawText "CACHE [2 to 3]" (0 0 0) 0' ||
  fail "legacy frame 3: $(block 0003 legacy)"
echo "cache checks passed"
