#!/usr/bin/env bash
# Plays orvaneDemoFallingTissue over frames 1 to 24, then checks what it
# wrote: exit 0, no error line in messages.log, 24 OBJ frames of the sphere,
# and every point at frame f fallen by 9.8 (f - 1) f / 2 / 24^2 from frame 1,
# to 1e-6 of that distance, with x and z unmoved.
#
#   falling_check.sh <orvane-host> <plug-in> <output folder>
set -uo pipefail
host="$1" plugin="$2" out="$3"
rm -rf "$out"
"$host" --fail-on-error --plugin "$plugin" -c "orvaneDemoFallingTissue()" --frames 1-24 --out "$out" \
  --export all > "$out.stdout" 2>&1
code=$?
fail=0
if [ "$code" -ne 0 ]; then
  echo "orvane-host exited $code"; cat "$out.stdout"; fail=1
fi
if grep -E 'ERR\||Error' "$out/messages.log"; then
  echo "error lines in $out/messages.log"; fail=1
fi
frames=$(ls "$out"/demoSphereShape.*.obj 2>/dev/null | wc -l)
if [ "$frames" -ne 24 ]; then
  echo "$frames OBJ frames of demoSphereShape, not 24"; fail=1
fi
[ "$fail" -eq 0 ] || exit 1
for f in $(seq 2 24); do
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
    }' "$out/demoSphereShape.0001.obj" "$(printf '%s/demoSphereShape.%04d.obj' "$out" "$f")" || exit 1
done
echo "24 frames, every point fell freely"
