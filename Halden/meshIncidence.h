#pragma once
// Vertex-to-element incidence of a volumetric mesh and the intersection of
// its sorted lists: the elements around a face are those in the lists of all
// of its corners.

#include <vector>

#include "Core/ErrorHandling.h"
#include "Core/IndexGroups.h"
#include "Halden/volumetricMesh.h"

namespace Halden {

/// Group v lists the elements that use vertex v, ascending; an element that
/// repeats v is listed once per corner. Vertex indices must be valid.
inline Orvane::IndexGroups buildVertexElementIncidence(const VolumetricMesh& mesh) {
  const int numVertices = mesh.getNumVertices();
  const int numElements = mesh.getNumElements();
  const int perElement = mesh.getNumElementVertices();
  // The lists are indexed by int offsets.
  Orvane::narrow<int>(static_cast<long long>(numElements) * perElement);
  Orvane::IndexGroups incidence;
  incidence.offsets.assign(static_cast<std::size_t>(numVertices) + 1, 0);
  for (int e = 0; e < numElements; ++e) {
    const int* corners = mesh.getVertexIndices(e);
    for (int j = 0; j < perElement; ++j) ++incidence.offsets[static_cast<std::size_t>(corners[j]) + 1];
  }
  for (std::size_t v = 1; v < incidence.offsets.size(); ++v) incidence.offsets[v] += incidence.offsets[v - 1];
  incidence.indices.resize(static_cast<std::size_t>(incidence.offsets.back()));
  std::vector<int> next(incidence.offsets.begin(), incidence.offsets.end() - 1);
  for (int e = 0; e < numElements; ++e) {
    const int* corners = mesh.getVertexIndices(e);
    for (int j = 0; j < perElement; ++j) incidence.indices[static_cast<std::size_t>(next[corners[j]]++)] = e;
  }
  return incidence;
}

/// out = the common entries of two ascending ranges (each match consumes one
/// entry of both), ascending.
inline void intersectSorted(const int* a, const int* aEnd, const int* b, const int* bEnd, std::vector<int>& out) {
  out.clear();
  while (a != aEnd && b != bEnd) {
    if (*a < *b) {
      ++a;
    } else if (*b < *a) {
      ++b;
    } else {
      out.push_back(*a);
      ++a;
      ++b;
    }
  }
}

inline void intersectSorted(const std::vector<int>& a, Orvane::IndexRange b, std::vector<int>& out) {
  intersectSorted(a.data(), a.data() + a.size(), b.begin(), b.end(), out);
}

inline void intersectSorted(Orvane::IndexRange a, Orvane::IndexRange b, std::vector<int>& out) {
  intersectSorted(a.begin(), a.end(), b.begin(), b.end(), out);
}

}  // namespace Halden
