#!/usr/bin/env bash
# The demo muscle end to end in orvane-host:
#  1. built, played over frames 1 to 48 with its cache saved after playback
#     and the scene saved at the start frame: exit 0, 48 OBJ files of each
#     mesh, the save reported, no error line, the sphere moving, resting on
#     the lower bone (some point within 0.01 of its top) without passing
#     into it (no point more than 0.05 below its top);
#  2. the saved scene reopened with the cache loaded and played again: the
#     load reported, no world step taken and every OBJ file equal to run 1's
#     byte for byte.
#
#   muscle_check.sh <orvane-host> <plug-in> <output folder>
set -uo pipefail
host="$1" plugin="$2" out="$3"
rm -rf "$out"
mkdir -p "$out"
A="$out/A" B="$out/B"
fail() { echo "$*"; exit 1; }

"$host" --quiet --plugin "$plugin" -c "orvane -vb 3" -c orvaneDemoMuscle --frames 1-48 --out "$A" --export all \
  --after "qCache -save \"$A/muscle.qCache\"" --after "currentTime 1" --save "$A/muscle.oma" > "$out/A.stdout" 2>&1 ||
  fail "run 1: exit $?: $(cat "$out/A.stdout")"
grep -qF "Cache saved to $A/muscle.qCache. Saved frame range 2:48" "$A/messages.log" ||
  fail "run 1 did not report the saved cache: $(grep -i cache "$A/messages.log")"
if grep -E 'ERR\||Error' "$A/messages.log"; then fail "error lines in run 1"; fi
for mesh in demoMuscleShape demoUpperBoneShape demoLowerBoneShape; do
  n=$(ls "$A"/$mesh.*.obj 2>/dev/null | wc -l)
  [ "$n" -eq 48 ] || fail "$n OBJ frames of $mesh, not 48"
done

obj() { printf '%s/%s.%04d.obj' "$1" "$2" "$3"; }
# The sphere's centroid moved from frame 1 to 48.
awk 'FNR == 1 { f++ } $1 == "v" { x[f] += $2; y[f] += $3; z[f] += $4; n[f]++ }
  END {
    dx = x[2] / n[2] - x[1] / n[1]; dy = y[2] / n[2] - y[1] / n[1]; dz = z[2] / n[2] - z[1] / n[1]
    exit !(sqrt(dx * dx + dy * dy + dz * dz) > 0.01)
  }' "$(obj "$A" demoMuscleShape 1)" "$(obj "$A" demoMuscleShape 48)" || fail "the sphere did not move"
touched=0
for f in $(seq 1 48); do
  top=$(awk '$1 == "v" { if (!seen || $3 > m) m = $3; seen = 1 } END { printf "%.9f", m }' "$(obj "$A" demoLowerBoneShape "$f")")
  low=$(awk '$1 == "v" { if (!seen || $3 < m) m = $3; seen = 1 } END { printf "%.9f", m }' "$(obj "$A" demoMuscleShape "$f")")
  awk -v t="$top" -v l="$low" 'BEGIN { exit !(l > t - 0.05) }' || fail "frame $f: the sphere reaches $low, into the bone's top $top"
  if awk -v t="$top" -v l="$low" 'BEGIN { exit !(l < t + 0.01) }'; then touched=1; fi
done
[ "$touched" -eq 1 ] || fail "the sphere never came to rest on the lower bone"

"$host" --quiet --plugin "$plugin" --open "$A/muscle.oma" -c "orvane -vb 3" -c "qCache -load \"$A/muscle.qCache\"" \
  --frames 1-48 --out "$B" --export all > "$out/B.stdout" 2>&1 || fail "run 2: exit $?: $(cat "$out/B.stdout")"
grep -qF "Cache loaded from $A/muscle.qCache. Cached frame range is now 2:48" "$B/messages.log" ||
  fail "run 2 did not report the loaded cache: $(grep -i cache "$B/messages.log")"
if grep -E 'ERR\||Error' "$B/messages.log"; then fail "error lines in run 2"; fi
if grep -F "Single timestep complete" "$B/messages.log"; then fail "run 2 stepped the world"; fi
grep -qF "Single timestep complete" "$A/messages.log" || fail "run 1 logged no steps: the check of run 2 sees nothing"
n=0
for f in "$A"/*.obj; do
  cmp -s "$f" "$B/$(basename "$f")" || fail "$(basename "$f") differs between the runs"
  n=$((n + 1))
done
[ "$n" -eq 144 ] || fail "$n OBJ files compared, not 144"
echo "48 frames played, cached, saved, reopened and replayed from the cache"
