#pragma once
// Linear finite-element operators of a tetrahedral mesh, assembled in
// parallel: the gradient operator and the weighted gradient-product matrix.

#include <memory>

#include <Eigen/Core>

#include "Halden/sparseMatrix.h"
#include "Halden/volumetricMesh.h"

/// Gradients of the four linear shape functions of the tetrahedron p0..p3,
/// 12 doubles: corner 0 (x, y, z), then corners 1, 2, 3. A flat tetrahedron
/// gives infinite or NaN gradients.
void tetShapeGradients(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                       const Eigen::Vector3d& p3, double* gradients);

/// tetShapeGradients of element e of a tetrahedral mesh.
void elementShapeGradients(const VolumetricMesh& mesh, int e, double* gradients);

/// Builds, for each output that is not null, a new matrix:
/// - gradientOut: G, (3 x elements) x vertices; row 3e + k holds component k
///   of the four corner gradients of element e at the corners' columns;
/// - laplacianOut: L, vertices x vertices; L[a][b] = sum over the elements
///   holding a and b of w_e (∇N_a · ∇N_b), with w_e = elementWeights[e], or 1
///   without weights. Every pair of vertices of an element is stored.
/// The mesh must have 4 vertices per element; vertex indices outside the
/// mesh raise a check failure. The result does not depend on the thread count.
void assembleTetOperators(const VolumetricMesh* mesh, std::unique_ptr<Halden::SparseMatrix>* gradientOut,
                          std::unique_ptr<Halden::SparseMatrix>* laplacianOut, const double* elementWeights);
