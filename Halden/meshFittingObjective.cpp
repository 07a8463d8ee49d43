/*
 * Evaluates the elastic energy of a tet mesh plus a weighted least-squares pull of embedded points
 * towards their targets, with the gradient and Hessian of the sum. The constructor builds the
 * elastic model and the constant matrix of the fitting term; a changed resistance option later
 * replaces the elastic model alone. Both evaluations start by writing the displacement from rest
 * into a member buffer, so one object must not be evaluated by two threads at once.
 * hessianPattern() has to run before gradientAndHessian(), whose matrix must carry the
 * registration made there.
 */
#include "Halden/meshFittingObjective.h"

#include <limits>
#include <utility>

#include "Halden/sparseMatrixRowBuilder.h"

namespace Orvane {

MeshFittingObjective::MeshFittingObjective(TetMesh mesh, int numPoints, std::vector<Eigen::Vector4i> embeddingIndices,
                                           std::vector<Eigen::Vector4f> embeddingWeights,
                                           std::vector<float> pointWeights)
    : restMesh_(std::move(mesh)) {
  const int n = restMesh_.getNumVertices();
  displacement_.assign(3 * static_cast<std::size_t>(n), 0.0);
  rebuildElasticModel();
  // Vertex adjacency in 3 x 3 blocks, the pattern of every Hessian.
  stiffnessPattern_ = fem_->createStiffnessMatrixTopology();

  numPoints_ = numPoints;
  embeddingIndices_ = std::move(embeddingIndices);
  embeddingWeights_ = std::move(embeddingWeights);
  pointWeights_ = std::move(pointWeights);
  pointGradients_.resize(static_cast<std::size_t>(numPoints_));

  SparseMatrixRowBuilder builder(3 * n, 3 * n, 96);
  for (int i = 0; i < numPoints_; ++i) {
    const std::size_t p = static_cast<std::size_t>(i);
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        // Corners a and b of a point share p * b_a * b_b on the diagonal of their 3 x 3 block:
        // weights 0.5 and 0.25 with point weight 2 give 0.25 for each of x, y and z.
        const float product = embeddingWeights_[p][b] * embeddingWeights_[p][a] * pointWeights_[p];
        const double value = static_cast<double>(product);
        for (int d = 0; d < 3; ++d) {
          builder.AddEntry(3 * embeddingIndices_[p][a] + d, 3 * embeddingIndices_[p][b] + d, value);
        }
      }
    }
  }
  fittingMatrix_ = builder.BuildMatrix();
}

MeshFittingObjective::~MeshFittingObjective() = default;

void MeshFittingObjective::rebuildElasticModel() {
  // Release in dependency order before the replacements are made.
  forceModel_.reset();
  fem_.reset();
  // The material is handed to the FEM object as a raw pointer, so the old one may only be replaced
  // once fem_ is gone.
  material_ = std::make_unique<StretchBasedStVKMaterial>(&restMesh_, enableCompressionResistance_,
                                                         compressionResistance_);
  // The most negative finite double: inverted elements are never clamped.
  fem_ = std::make_unique<StretchBasedFEMMT>(&restMesh_, material_.get(), std::numeric_limits<double>::lowest(),
                                             false, 9.81);
  fem_->clampNegativeEigenvalues = true;
  forceModel_ = std::make_unique<IsotropicHyperelasticFEMForceModel>(fem_.get());
  ++elasticModelBuilds_;
}

void MeshFittingObjective::setCompressionResistance(int enable, double value) {
  if (enable == enableCompressionResistance_ && value == compressionResistance_) return;
  enableCompressionResistance_ = enable;
  compressionResistance_ = value;
  rebuildElasticModel();
}

void MeshFittingObjective::computeDisplacement(const double* x) {
  const double* rest = restMesh_.getVertices();
  // The elastic model works on displacements: a rest coordinate of 1.0 now at 1.5 gives 0.5.
  for (std::size_t k = 0; k < displacement_.size(); ++k) displacement_[k] = x[k] - rest[k];
}

Eigen::Vector3d MeshFittingObjective::pointResidual(int point, const double* x) const {
  const std::size_t p = static_cast<std::size_t>(point);
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (int j = 0; j < 4; ++j) {
    sum += static_cast<double>(embeddingWeights_[p][j]) *
           Eigen::Map<const Eigen::Vector3d>(x + 3 * static_cast<std::ptrdiff_t>(embeddingIndices_[p][j]));
  }
  return sum - targetPositions_[p];
}

double MeshFittingObjective::value(const double* x) {
  computeDisplacement(x);
  const double elastic = forceModel_->computeEnergy(displacement_.data());
  double sum = 0.0;
  // The loop runs over the targets, so targetPositions_ must not be longer than the per-point
  // arrays.
  const int points = static_cast<int>(targetPositions_.size());
  for (int i = 0; i < points; ++i) {
    sum += pointResidual(i, x).squaredNorm() * static_cast<double>(pointWeights_[static_cast<std::size_t>(i)]);
  }
  // The factor 0.5 cancels the 2 from differentiating the square. With w = 2, p = 3 and a residual
  // of length 2, the fitting part is 2 * 0.5 * 3 * 4 = 12.
  return weight_ * 0.5 * sum + elastic;
}

void MeshFittingObjective::gradientAndHessian(const double* x, double* gradient, Halden::SparseMatrix& hessian) {
  computeDisplacement(x);
  // The elastic part has to come first, because the fitting terms below are added to what it
  // leaves in gradient and hessian.
  forceModel_->computeForcesAndStiffnessMatrix(displacement_.data(), gradient, &hessian);
  const int points = static_cast<int>(targetPositions_.size());
  for (int i = 0; i < points; ++i) {
    const std::size_t p = static_cast<std::size_t>(i);
    pointGradients_[p] = pointResidual(i, x) * (static_cast<double>(pointWeights_[p]) * weight_);
  }
  for (int i = 0; i < points; ++i) {
    const std::size_t p = static_cast<std::size_t>(i);
    for (int j = 0; j < 4; ++j) {
      const double beta = static_cast<double>(embeddingWeights_[p][j]);
      double* g = gradient + 3 * static_cast<std::ptrdiff_t>(embeddingIndices_[p][j]);
      // Chain rule: the residual changes by b_ij per unit move of its vertex. Points that share a
      // vertex accumulate here.
      for (int d = 0; d < 3; ++d) g[d] += beta * pointGradients_[p][d];
    }
  }
  // The fitting term is quadratic, so its Hessian does not depend on x. The weight is applied
  // here, which lets weight_ change without rebuilding fittingMatrix_.
  hessian.AddSubMatrix(weight_, fittingMatrix_, 0);
}

Halden::SparseMatrix MeshFittingObjective::hessianPattern() {
  stiffnessPattern_->BuildSubMatrixIndices(fittingMatrix_, 0, 0, 0);
  return Halden::SparseMatrix(*stiffnessPattern_);
}

}  // namespace Orvane
