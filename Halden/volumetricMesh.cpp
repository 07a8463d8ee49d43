#include "Halden/volumetricMesh.h"

#include <cstdint>

#include "Core/ErrorHandling.h"

VolumetricMesh::VolumetricMesh(int numVertices, const double* vertices, int numElements, int numElementVertices,
                               const int* elements)
    : numVertices(numVertices), numElementVertices(numElementVertices), numElements(numElements) {
  ORVANE_CHECK(numVertices >= 0 && numElements >= 0 && numElementVertices > 0,
               "Volumetric mesh counts are invalid: {} vertices, {} elements of {} vertices", numVertices,
               numElements, numElementVertices);
  this->vertices.assign(vertices, vertices + 3 * static_cast<std::int64_t>(numVertices));
  this->elements.assign(elements, elements + static_cast<std::int64_t>(numElements) * numElementVertices);
}

VolumetricMesh::~VolumetricMesh() = default;
