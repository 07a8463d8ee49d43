#!/usr/bin/env bash
# The solver's host checks on the falling-tissue demo rig, played by
# orvane-host: the frame logic scrubbed from MEL (rigFrames.mel), an
# interrupt during playback at four substeps (rigInterrupt.mel: frame 2
# stops after its first substep, frame 3 catches it up, so frame 4 holds all
# twelve) and a NaN gravity
# (rigUnstable.mel: playback stops, exit 3, the instability line once).
#
#   rig_check.sh <orvane-host> <plug-in> <plug-in scripts> <these scripts> <output folder>
set -uo pipefail
host="$1" plugin="$2" scripts="$3" here="$4" out="$5"
rm -rf "$out"
mkdir -p "$out"
play() {  # name, expected exit code, host arguments...
  local name="$1" want="$2"
  shift 2
  "$host" --quiet --plugin "$plugin" --script-path "$scripts" --script-path "$here" "$here/$name.mel" \
    --out "$out/$name" "$@" > "$out/$name.stdout" 2>&1
  local code=$?
  if [ "$code" -ne "$want" ]; then
    echo "$name: orvane-host exited $code, want $want"; cat "$out/$name.stdout"; exit 1
  fi
}
count() { grep -cF -- "$2" "$out/$1/messages.log"; }
expect_count() {  # name, text, count
  local n
  n=$(count "$1" "$2")
  if [ "$n" -ne "$3" ]; then echo "$1: '$2' logged $n times, want $3"; cat "$out/$1/messages.log"; exit 1; fi
}

play rigFrames 0
grep -q "rigFrames: all checks passed" "$out/rigFrames.stdout" || { echo "rigFrames did not finish"; exit 1; }

play rigInterrupt 0 --frames 1-4 --interrupt-frame 2:2 --export demoSphereShape
expect_count rigInterrupt "Computation interrupted by user (ESC has been hit) - qSolver1" 1
expect_count rigInterrupt "Cannot advance" 0
expect_count rigInterrupt "ERR|" 0
# Backward Euler from rest at h = 1/96 s: n steps fall 9.8 h^2 n (n + 1) / 2.
for frame in 2:1 3:8 4:12; do
  f=${frame%:*}
  awk -v n="${frame#*:}" -v f="$f" '
    function abs(v) { return v < 0 ? -v : v }
    FNR == NR { if ($1 == "v") { x[k] = $2; y[k] = $3; z[k] = $4; k++ } next }
    $1 == "v" {
      h = 1 / 96; d = 9.8 * h * h * n * (n + 1) / 2; tol = 1e-6 * d + 2e-9  # and the digits written
      if (abs(y[m] - $3 - d) > tol || abs(x[m] - $2) > tol || abs(z[m] - $4) > tol) {
        if (bad++ < 5) printf "interrupted run, frame %d point %d: fell %.9g, want %.9g (%d substeps)\n", f, m, y[m] - $3, d, n
      }
      m++
    }
    END { if (m != k || k == 0) { printf "frame %d has %d points, frame 1 %d\n", f, m, k; bad = 1 } exit bad > 0 }' \
    "$out/rigInterrupt/demoSphereShape.0001.obj" "$(printf '%s/rigInterrupt/demoSphereShape.%04d.obj' "$out" "$f")" \
    || exit 1
done

play rigUnstable 3 --frames 1-24 --export demoSphereShape
expect_count rigUnstable "Could not compute qSolver \`qSolver1'. Solver has encountered instabilities." 1
expect_count rigUnstable "playback stopped at frame 2" 1
echo "rig checks passed"
