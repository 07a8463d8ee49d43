#pragma once
// Vertex-by-vertex sparsity patterns ("topologies") of element lists, built
// in parallel: vertices a and b are coupled when one element holds both.
// Every result is numVertices x numVertices (unless stated otherwise), every
// value 1.0, every row's columns ascending and unique.
//
// Element lists are a count and k consecutive vertex indices per element.
// Indices outside 0..numVertices-1 raise a check failure naming the element;
// an element count past the int range raises Orvane::narrowing_error.

#include <cstddef>

#include "Halden/sparseMatrix.h"

/// Triangles (3 indices each). numVertices 0 gives the empty 0 x 0 matrix.
Halden::SparseMatrix createElementTopology(int numVertices, std::size_t numTriangles, const int* triangles);

/// Tetrahedra (4 indices each). numVertices 0 gives the empty 0 x 0 matrix.
Halden::SparseMatrix createTetElementTopology(int numVertices, std::size_t numTets, const int* tets);

/// Triangles whose corners are points embedded in tetrahedra: corner c of a
/// triangle indexes a record of 4 vertex indices in `embeddings`, so one
/// triangle couples 12 vertex occurrences. No triangles gives 0 x 0.
Halden::SparseMatrix createEmbeddedTriangleTopology(int numVertices, std::size_t numTriangles, const int* triangles,
                                                    std::size_t numEmbeddings, const int* embeddings);

/// Every vertex (its diagonal), the edges of the triangles, and extra pairs:
/// pair p joins pairFirst[p * pairStride] and pairSecond[p * pairStride].
/// With numPairs 0 the pair pointers may be null.
Halden::SparseMatrix createTriangleAndPairTopology(int numVertices, std::size_t numTriangles, const int* triangles,
                                                   int numPairs, const int* pairFirst, const int* pairSecond,
                                                   int pairStride);
