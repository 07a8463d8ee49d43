#pragma once
// Tetrahedral mesh: the volumetric mesh whose elements are linear
// tetrahedra with 4 vertices each.

#include "Halden/volumetricMesh.h"

class TetMesh : public VolumetricMesh {
public:
  /// Copies 3 x numVertices positions and 4 x numElements vertex indices.
  TetMesh(int numVertices, const double* vertices, int numElements, const int* elements);
};
