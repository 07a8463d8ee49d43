#!/usr/bin/env bash
# Plays the demo as scripts/demo.sh does (without building), then checks what
# it wrote: exit 0, no error line in messages.log, 48 OBJ frames of each of
# the demo muscle's three meshes, the cache saved over frames 2 to 48 and the
# scene file.
#
#   demo_check.sh <scripts/demo.sh> <build folder> <output folder>
set -uo pipefail
demo="$1" build="$2" out="$3"
rm -rf "$out"
fail() { echo "$*"; exit 1; }
ORVANE_BUILD="$build" bash "$demo" --no-build "$out" > "$out.stdout" 2>&1 ||
  fail "demo.sh exited $?: $(cat "$out.stdout")"
if grep -E 'ERR\||Error' "$out/messages.log"; then fail "error lines in $out/messages.log"; fi
for mesh in demoMuscleShape demoUpperBoneShape demoLowerBoneShape; do
  n=$(ls "$out"/$mesh.*.obj 2>/dev/null | wc -l)
  [ "$n" -eq 48 ] || fail "$n OBJ frames of $mesh, not 48"
done
grep -qF "Cache saved to $out/muscle.qCache. Saved frame range 2:48" "$out/messages.log" ||
  fail "the cache's save is not in messages.log"
[ -s "$out/muscle.oma" ] || fail "no scene file"
echo "48 frames of the demo muscle, its cache and its scene"
