#!/usr/bin/env bash
# Records the solver's drawing in orvane-host (--draw, frames 1-2) and
# compares draw/0001.txt in full:
#  - nothing selected: the axes block and one contact block of two empty
#    line and point lists, inside a box of the origin and (1, 1, 1);
#  - showAxes off: the contact block alone;
#  - the solver selected: the axes at the active line priority;
#  - two runs of the same scene give the same bytes;
#  - the legacy viewport draws the same axes through OpenGL, balanced;
#  - a solver whose output fails to compute draws the axes and the empty
#    contacts; deleting a drawn solver transform ends nothing.
#
#   drawing_check.sh <orvane-host> <plug-in> <scripts folder> <output folder>
set -uo pipefail
host="$1" plugin="$2" scripts="$3" out="$4"
rm -rf "$out"
mkdir -p "$out"
solver="createNode qSolverTransform -n qSolverTransform1; createNode qSolver -n qSolver1 -p qSolverTransform1;"
solver+="connectAttr time1.outTime qSolverTransform1.iTime; connectAttr qSolverTransform1.oSolverParams qSolver1.iSolverParams;"
play() {  # name, MEL
  "$host" --quiet --plugin "$plugin" --script-path "$scripts" -c "$2" --frames 1-2 --out "$out/$1" --draw \
    > "$out/$1.stdout" 2>&1
}
fail() { echo "$*"; exit 1; }
expect() {  # name, expected text
  printf '%s\n' "$2" > "$out/$1.expected"
  cmp -s "$out/$1.expected" "$out/$1/draw/0001.txt" ||
    fail "$1: draw/0001.txt differs: $(diff "$out/$1.expected" "$out/$1/draw/0001.txt")"
}

axes() {  # depth priority
  printf '%s\n' "  beginDrawable" "  setLineStyle 0" "  setDepthPriority $1" "  setLineWidth 2" \
    "  setColor 1 0.4 0.4 1" "  line (0 0 0) (1 0 0)" '  text (1 0 0) "1m" 0' "  setColor 0.4 1 0.4 1" \
    "  line (0 0 0) (0 1 0)" "  setColor 0.4 0.4 1 1" "  line (0 0 0) (0 0 1)" "  endDrawable"
}
empty="mesh %s positions[0]: normals none colors none indices none texcoords none"
contacts="$(printf '%s\n' "  beginDrawable" "  setPointSize 8" "  setLineWidth 2" "  setLineStyle 4" \
  "  setDepthPriority 1" "  $(printf "$empty" lines)" "  setDepthPriority 5" "  $(printf "$empty" points)" \
  "  setDepthPriority 1" "  $(printf "$empty" lines)" "  setDepthPriority 5" "  $(printf "$empty" points)")
  endDrawable"
header="|qSolverTransform1|qSolver1
  bounds (0 0 0) (1 1 1)
"

play plain "$solver" || fail "plain: exit $?: $(cat "$out/plain.stdout")"
expect plain "$header$(axes 1)
$contacts"
play again "$solver" || fail "again: exit $?"
cmp -s "$out/plain/draw/0001.txt" "$out/again/draw/0001.txt" || fail "two runs differ"
play noAxes "$solver setAttr qSolver1.showAxes 0;" || fail "noAxes: exit $?"
expect noAxes "$header$contacts"
play selected "$solver select -r qSolver1;" || fail "selected: exit $?"
expect selected "$header$(axes 4)
$contacts"
unsolved="createNode qSolverTransform -n qSolverTransform1; createNode qSolver -n qSolver1 -p qSolverTransform1;"
play unsolved "$unsolved" || fail "unsolved: exit $?: $(cat "$out/unsolved.stdout")"
expect unsolved "$header$(axes 1)
$contacts"
play deleted "$solver refresh; select -r qSolverTransform1; refresh; delete qSolverTransform1; refresh;" ||
  fail "deleted: exit $?: $(cat "$out/deleted.stdout")"
[ ! -s "$out/deleted/draw/0001.txt" ] || fail "deleted: a deleted solver was drawn"
"$host" --quiet --plugin "$plugin" --script-path "$scripts" -c "$solver" --frames 1-1 --out "$out/legacy" --draw \
  --legacy-draw > "$out/legacy.stdout" 2>&1 || fail "legacy: exit $?"
grep -q 'M3dView::drawText "1m" (1 0 0) 0' "$out/legacy/draw/0001.txt" || fail "legacy: no axes label"
if grep -qi 'error\|without' "$out/legacy/draw/0001.txt" "$out/legacy.stdout"; then fail "legacy: errors recorded"; fi
exit 0
