#pragma once
// Vertex-by-vertex operators of the linear finite-element Laplacian on a
// tet mesh: the stiffness Laplacian, the same with a boundary
// normal-derivative term, and the biharmonic operator built from it. One row
// and one column per vertex.

#include <memory>

#include "Halden/sparseMatrix.h"
#include "Halden/tetMesh.h"

namespace Orvane {

/// L, L_ij = sum over the tets e holding i and j of V_e (grad phi_i . grad
/// phi_j): symmetric, positive semi-definite, rows summing to zero. With
/// `squared`, LᵀL instead.
Halden::SparseMatrix tetLaplacian(const TetMesh& mesh, bool squared);

/// L + B, where row r of B holds, for each boundary face at vertex r, one
/// third of the face's area times the inward normal derivative of its tet's
/// linear interpolant (inward also for inverted tets). L and B are handed out
/// through the pointers that are not null. A face of three tets raises the
/// check failure "Face in tet mesh has more than two adjacent tets.".
Halden::SparseMatrix tetLaplacianWithBoundary(const TetMesh& mesh,
                                              std::unique_ptr<Halden::SparseMatrix>* laplacianOut = nullptr,
                                              std::unique_ptr<Halden::SparseMatrix>* boundaryOut = nullptr);

/// Aᵀ diag(w / m) A with A = L + B and m the lumped vertex volumes; without
/// weights (numVertices doubles) w = 1. Symmetric positive semi-definite.
/// @note requires every vertex to lie in a tet (m > 0); otherwise the
///       entries it touches become infinite or NaN.
Halden::SparseMatrix biharmonicMatrix(const TetMesh& mesh, const double* weights = nullptr);

}  // namespace Orvane
