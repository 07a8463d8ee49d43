#!/usr/bin/env bash
# Plays orvaneDemoHangingMuscle in orvane-host and checks what the runs wrote:
#  - excitation 0: exit 0, no error line, the render sphere's top ring (points
#    160 to 175) moved with the bone by 1 +- 0.1 in x from frame 1 to 24;
#  - excitation 1: the pole distance (points 176, 177) at frame 24 is below
#    that of the excitation-0 run;
#  - excitation driven NaN through a connection: OBJ files equal byte for
#    byte to the excitation-0 run;
#  - the bone's scaleX keyed to 1e308 from frame 13: the bone node's check
#    message, exit 0 and only finite points.
#
#   hanging_check.sh <orvane-host> <plug-in> <output folder>
set -uo pipefail
host="$1" plugin="$2" out="$3"
rm -rf "$out"
mkdir -p "$out"
play() {  # name, MEL, extra host flags
  "$host" --quiet $3 --plugin "$plugin" -c "$2" --frames 1-24 --out "$out/$1" --export all > "$out/$1.stdout" 2>&1
}
fail() { echo "$*"; exit 1; }
obj() { printf '%s/%s/hangingMuscleRenderShape.%04d.obj' "$out" "$1" "$2"; }

play zero "orvaneDemoHangingMuscle(0)" --fail-on-error || fail "excitation 0: exit $?: $(cat "$out/zero.stdout")"
play one "orvaneDemoHangingMuscle(1)" --fail-on-error || fail "excitation 1: exit $?: $(cat "$out/one.stdout")"
# A decomposed matrix of infinite scale has a rotation that is not a number.
nan="createNode transform -n a; createNode transform -n b -p a; setAttr a.sx 1e308; setAttr b.sx 1e308;"
nan+="setAttr b.rz 30; setAttr b.ry 20; createNode decomposeMatrix -n dm; connectAttr b.worldMatrix[0] dm.inputMatrix;"
nan+="orvaneDemoHangingMuscle(0); connectAttr dm.outputRotateZ qFiber1.excitation;"
play nan "$nan" --fail-on-error || fail "excitation NaN: exit $?: $(cat "$out/nan.stdout")"
scale="orvaneDemoHangingMuscle(0); setKeyframe -t 12 -at scaleX -v 1 hangingBone;"
scale+="setKeyframe -t 13 -at scaleX -v 1e308 hangingBone;"
play scale "$scale" "" || fail "huge bone: exit $?: $(cat "$out/scale.stdout")"

for run in zero one nan; do
  if grep -E 'ERR\|' "$out/$run/messages.log"; then fail "error lines in $run/messages.log"; fi
done
[ "$(ls "$out"/zero/hangingMuscleRenderShape.*.obj | wc -l)" -eq 24 ] || fail "not 24 frames of the render sphere"

# Top-ring centroid x and pole distance of one frame.
measure() {
  awk '$1 == "v" { x[n] = $2; y[n] = $3; z[n] = $4; n++ }
    END {
      if (n != 178) { print "points " n; exit 1 }
      for (i = 160; i < 176; i++) c += x[i]
      dx = x[176] - x[177]; dy = y[176] - y[177]; dz = z[176] - z[177]
      printf "%.9f %.9f\n", c / 16, sqrt(dx * dx + dy * dy + dz * dz)
    }' "$1"
}
read -r x1 d1 < <(measure "$(obj zero 1)")
read -r x24 d24 < <(measure "$(obj zero 24)")
read -r _ e24 < <(measure "$(obj one 24)")
awk -v a="$x1" -v b="$x24" 'BEGIN { m = b - a; exit !(m > 0.9 && m < 1.1) }' ||
  fail "the top ring moved $x1 -> $x24 in x, not 1 +- 0.1"
awk -v a="$e24" -v b="$d24" 'BEGIN { exit !(a < b) }' ||
  fail "pole distance at frame 24: $e24 excited, $d24 at rest"
for f in "$out"/zero/*.obj; do
  cmp -s "$f" "$out/nan/$(basename "$f")" || fail "$(basename "$f") differs between excitation 0 and NaN"
done

grep -q 'qBone qBone1 - mesh failed basic quality checks:  -badVertexCoordinates' "$out/scale/messages.log" ||
  fail "no bone check message: $(grep ERR "$out/scale/messages.log" | head -3)"
if grep -il 'nan\|inf' "$out"/scale/hangingMuscleRenderShape.*.obj; then fail "points that are not finite"; fi
echo "top ring moved $x1 -> $x24 in x; pole distance $d24 at rest, $e24 excited; NaN excitation as 0"
