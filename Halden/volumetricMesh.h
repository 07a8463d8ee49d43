#pragma once
// Volumetric mesh: vertex positions and elements given as fixed-size lists
// of vertex indices. Geometry only so far: no materials, sets or regions.

#include <vector>

/// Vertices (3 doubles each, x y z) and elements (numElementVertices 0-based
/// indices each, element after element). Indices are not checked against
/// the vertex count; the topology never changes after construction.
class VolumetricMesh {
public:
  virtual ~VolumetricMesh();

  int getNumVertices() const { return numVertices; }
  /// 3 x numVertices doubles; new positions may be written through it.
  double* getVertices() { return vertices.data(); }
  const double* getVertices() const { return vertices.data(); }
  int getNumElements() const { return numElements; }
  int getNumElementVertices() const { return numElementVertices; }
  /// Vertex j of element e.
  int elementVertexIndex(int e, int j) const {
    return elements[static_cast<std::size_t>(e) * static_cast<std::size_t>(numElementVertices) +
                    static_cast<std::size_t>(j)];
  }
  /// The numElementVertices indices of element e.
  const int* getVertexIndices(int e) const {
    return elements.data() + static_cast<std::size_t>(e) * static_cast<std::size_t>(numElementVertices);
  }

protected:
  /// Copies `vertices` (3 x numVertices) and `elements` (numElements x
  /// numElementVertices). Check failure on negative counts.
  VolumetricMesh(int numVertices, const double* vertices, int numElements, int numElementVertices,
                 const int* elements);

  int numVertices;
  std::vector<double> vertices;
  int numElementVertices;
  int numElements;
  std::vector<int> elements;
};
