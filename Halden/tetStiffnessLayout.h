#pragma once
// Where each tet's 3 x 3 stiffness blocks lie in the stiffness matrix of its
// mesh, so that element assembly is a direct indexed add without searching.

#include <vector>

#include "Halden/sparseMatrix.h"

class TetMesh;

class TetStiffnessLayout {
public:
  /// From the mesh's stiffness pattern (3 rows and columns per vertex, a
  /// block for every vertex pair that shares a tet).
  explicit TetStiffnessLayout(const TetMesh& mesh);

  /// The 16 block positions of element e: entry 4a + b is vertex b's block,
  /// counted in blocks of 3 columns, within the rows of vertex a.
  const int* blocks(int e) const { return columnTable.data() + 16 * static_cast<std::size_t>(e); }
  /// Check failure unless K has the pattern's row and entry counts.
  void checkPattern(const Halden::SparseMatrix& K) const;

private:
  std::vector<int> columnTable;
  int rows = 0;
  int entries = 0;
};
