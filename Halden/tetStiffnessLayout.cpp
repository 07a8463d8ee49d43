/*
 * Looks up once, per tet and ordered vertex pair, where the pair's block lies in the stiffness
 * pattern, and keeps the pattern's sizes for a later check of a matrix.
 */
#include "Halden/tetStiffnessLayout.h"

#include "Core/ErrorHandling.h"
#include "Halden/parallelLoops.h"
#include "Halden/tetMesh.h"

TetStiffnessLayout::TetStiffnessLayout(const TetMesh& mesh) {
  const Halden::SparseMatrix topology = Orvane::buildStiffnessTopology(mesh);
  rows = topology.GetNumRows();
  entries = topology.GetNumEntries();
  columnTable.resize(16 * static_cast<std::size_t>(mesh.getNumElements()));
  // Elements write disjoint runs of 16 slots, so the parallel loop needs no lock.
  Halden::forEachIndex(mesh.getNumElements(), [&](int e) {
    const int* v = mesh.getVertexIndices(e);
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        // One lookup per block is enough as its 3 columns are adjacent: position 6 in the row
        // gives block 2.
        columnTable[16 * static_cast<std::size_t>(e) + static_cast<std::size_t>(4 * a + b)] =
            topology.FindColumnInRow(3 * v[a], 3 * v[b]) / 3;
      }
    }
  });
}

// Compares the two counts only, not the column indices.
void TetStiffnessLayout::checkPattern(const Halden::SparseMatrix& K) const {
  ORVANE_CHECK(K.GetNumRows() == rows && K.GetNumEntries() == entries,
               "Stiffness matrix of {} rows and {} entries does not have the mesh's pattern of {} rows and {} entries",
               K.GetNumRows(), K.GetNumEntries(), rows, entries);
}
