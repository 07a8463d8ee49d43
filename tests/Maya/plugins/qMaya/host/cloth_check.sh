#!/usr/bin/env bash
# Plays orvaneDemoFallingCloth in orvane-host over frames 1 to 12 and checks
# what it wrote: exit 0, no error line in messages.log, 12 OBJ frames of the
# sphere, its centroid lower at frame 12 than at frame 1, and every point at
# frame f fallen freely by 9.8 (f - 1) f / 2 / 24^2 from frame 1, to 1e-6 of
# that distance, with x and z unmoved.
#
#   cloth_check.sh <orvane-host> <plug-in> <output folder>
set -uo pipefail
host="$1" plugin="$2" out="$3"
rm -rf "$out"
mkdir -p "$(dirname "$out")"
"$host" --quiet --fail-on-error --plugin "$plugin" -c "orvaneDemoFallingCloth()" --frames 1-12 --out "$out" \
  --export all > "$out.stdout" 2>&1
code=$?
fail() { echo "$*"; exit 1; }
[ "$code" -eq 0 ] || fail "orvane-host exited $code: $(cat "$out.stdout")"
if grep -E 'ERR\||Error' "$out/messages.log"; then fail "error lines in $out/messages.log"; fi
frames=$(ls "$out"/demoClothShape.*.obj 2>/dev/null | wc -l)
[ "$frames" -eq 12 ] || fail "$frames OBJ frames of demoClothShape, not 12"
obj() { printf '%s/demoClothShape.%04d.obj' "$out" "$1"; }

centroid() { awk '$1 == "v" { y += $3; n++ } END { printf "%.9f\n", y / n }' "$1"; }
y1=$(centroid "$(obj 1)") y12=$(centroid "$(obj 12)")
awk -v a="$y1" -v b="$y12" 'BEGIN { exit !(b < a) }' || fail "centroid height $y1 at frame 1, $y12 at frame 12"

for f in $(seq 2 12); do
  awk -v f="$f" '
    function abs(v) { return v < 0 ? -v : v }
    FNR == NR { if ($1 == "v") { x[n] = $2; y[n] = $3; z[n] = $4; n++ } next }
    $1 == "v" {
      d = 9.8 * (f - 1) * f / 2 / (24 * 24); tol = 1e-6 * d
      if (abs(y[m] - $3 - d) > tol || abs(x[m] - $2) > tol || abs(z[m] - $4) > tol) {
        printf "frame %d point %d: fell %.9g, expected %.9g\n", f, m, y[m] - $3, d; bad = 1
      }
      m++
    }
    END {
      if (m != n || n == 0) { printf "frame %d has %d points, frame 1 %d\n", f, m, n; bad = 1 }
      exit bad
    }' "$(obj 1)" "$(obj "$f")" || exit 1
done
echo "centroid height $y1 at frame 1, $y12 at frame 12; every point fell freely"
