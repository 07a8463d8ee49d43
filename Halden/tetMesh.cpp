#include "Halden/tetMesh.h"

TetMesh::TetMesh(int numVertices, const double* vertices, int numElements, const int* elements)
    : VolumetricMesh(numVertices, vertices, numElements, 4, elements) {}
