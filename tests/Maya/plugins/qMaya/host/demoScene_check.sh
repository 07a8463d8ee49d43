#!/usr/bin/env bash
# The demo muscle as a scene, in orvane-host (procedures in demoScene.mel):
#  1. built in batch: unloading refused while its nodes exist, nothing lost;
#     saved as demo.oma and demo.omb; after file -new the plug-in unloads
#     with no warning and leaves no type, command, paintable or menu;
#  2. each file reopened in a fresh host: no unknown node, no warning, and
#     the same nodes with the same types and the same graph dump as run 1;
#  3. interactively: the three menus made, and removed with the rest;
#  4. the demo script hidden: the load warns and succeeds, without the demo;
#  5. a selected tissue whose geometry node reads mode 3: the plug-in's own
#     error line, never the host's catch of a throwing callback.
#
#   demoScene_check.sh <orvane-host> <plug-in> <these scripts> <output folder>
set -uo pipefail
host="$1" plugin="$2" here="$3" out="$4"
rm -rf "$out"
mkdir -p "$out"
fail() { echo "$*"; exit 1; }
run() {  # name, host arguments...
  local name="$1"
  shift
  "$host" --quiet --script-path "$here" "$@" > "$out/$name.stdout" 2>&1 ||
    fail "$name: orvane-host exited $?: $(tail -20 "$out/$name.stdout")"
}
# The lines between BEGIN <what> and END <what> in what a run printed.
block() { sed -n "/^BEGIN $2\$/,/^END $2\$/p" "$out/$1.stdout"; }

run save -c "loadPlugin \"$plugin\"" -c "source demoScene" -c "saveDemo(\"$out\")" -c "checkUnload 0"
n=$(grep -cF "Cannot unload plug-in 'orvane': its nodes are in the scene" "$out/save.stdout")
[ "$n" -eq 1 ] || fail "save: the refusal logged $n times, not once"
grep -qx "unloaded" "$out/save.stdout" || fail "save: the unload checks did not finish"
[ "$(block save nodes | wc -l)" -gt 30 ] || fail "save: the demo's nodes were not listed"
grep -q "qSerializedBinaryData" <(block save dump) || fail "save: the dump holds no blob"

for form in oma omb; do
  run "$form" --plugin "$plugin" --open "$out/demo.$form" -c "source demoScene" -c "checkReopened"
  for what in nodes dump; do
    diff <(block save "$what") <(block "$form" "$what") > "$out/$form.$what.diff" ||
      fail "$form: the reopened $what differ from the saved scene's: $(head -20 "$out/$form.$what.diff")"
  done
done

run interactive --interactive -c "loadPlugin \"$plugin\"" -c "source demoScene" -c "orvaneDemoMuscle()" \
  -c "checkUnload 3"
grep -qx "unloaded" "$out/interactive.stdout" || fail "interactive: the unload checks did not finish"

run noDemo -c "orvaneTest -hideScript orvaneDemo" -c "loadPlugin \"$plugin\"" \
  -c 'if (!catch(`orvaneDemoMuscle`)) error("the demo is defined")' -c "createNode qSolverTransform"
grep -E '^// Warning: (line [0-9]+: )?orvane .*WARN.*\| Fail to load orvaneDemo\.mel, orvane demos are not available\.$' \
  "$out/noDemo.stdout" > /dev/null || fail "noDemo: no warning line: $(grep -i demo "$out/noDemo.stdout")"
run badMode --plugin "$plugin" -c "orvaneDemoMuscle()" -c "createNode transform -n driver" \
  -c "setAttr driver.translateX 3" -c "connectAttr driver.translateX qGeo1.mode" -c "orvaneTest -userSelect demoMuscle"
grep -E '^// Error: (line [0-9]+: )?orvane .*ERR.*\| Invalid GeoData mode\.$' "$out/badMode.stdout" > /dev/null ||
  fail "badMode: no error line of the plug-in: $(grep -i error "$out/badMode.stdout")"
if grep -F "callback threw" "$out/badMode.stdout"; then fail "badMode: the exception reached the host"; fi
echo "the demo scene refused unloading, reopened from both forms, and unloaded clean"
