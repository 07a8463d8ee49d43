#pragma once
// What the stand-in's benchmarks share: node look-up by name and a grid mesh
// of side x side vertices on a sine wave.

#include <cmath>
#include <vector>

#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>

namespace mayabench {

inline MObject nodeNamed(const char* name) {
  MSelectionList l;
  l.add(name);
  MObject o;
  l.getDependNode(0, o);
  return o;
}

inline std::vector<MPoint> gridPoints(int side) {
  std::vector<MPoint> out;
  out.reserve(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) out.emplace_back(i * 0.01, std::sin(i * 0.1) * 0.2, j * 0.01);
  return out;
}

/// A grid mesh of quads under a new transform named `name`.
inline void makeGrid(int side, const char* name) {
  const std::vector<MPoint> grid = gridPoints(side);
  MPointArray points(grid.data(), static_cast<unsigned int>(grid.size()));
  MIntArray counts(static_cast<unsigned int>((side - 1) * (side - 1)), 4), connects;
  for (int i = 0; i + 1 < side; ++i)
    for (int j = 0; j + 1 < side; ++j)
      for (int v : {i * side + j, i * side + j + 1, (i + 1) * side + j + 1, (i + 1) * side + j}) connects.append(v);
  MObject transform = MFnMesh().create(side * side, static_cast<int>(counts.length()), points, counts, connects);
  MFnDependencyNode(transform).setName(name);
}

}  // namespace mayabench
