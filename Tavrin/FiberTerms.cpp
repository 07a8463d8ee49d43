// The per-tet stretch energies of the fibre models.
#include <cmath>

#include "Tavrin/Fiber.h"

namespace Orvane {

namespace {

// E depends on the corners only through y = F d, and y moves with corner a
// by w_a (w = B d, w3 = -(w0 + w1 + w2)); with dE/dy = g y and
// d²E/dy² = g I + h y yᵀ the chain rule gives the corner gradient and Hessian.
void accumulateFiberTerm(const Eigen::Matrix3d& B, const Eigen::Vector3d& d, const Eigen::Vector3d& y, double g,
                         double h, FiberForceBuffer& forces, FiberStiffnessBuffer& stiffness) {
  const Eigen::Vector3d w3 = B * d;
  const double w[4] = {w3[0], w3[1], w3[2], -(w3[0] + w3[1] + w3[2])};
  const Eigen::Matrix3d curvature = h * y * y.transpose() + g * Eigen::Matrix3d::Identity();
  for (int k = 0; k < 4; ++k) {
    forces.col(k) += (g * w[k]) * y;
    for (int l = k; l < 4; ++l) {
      const Eigen::Matrix3d block = (w[k] * w[l]) * curvature;
      stiffness.block<3, 3>(3 * k, 3 * l) += block;
      if (l != k) stiffness.block<3, 3>(3 * l, 3 * k) += block;
    }
  }
}

}  // namespace

double fiberStretchTerm(double target, double strength, const Eigen::Vector3d& d, const Eigen::Matrix3d& B,
                        const Eigen::Matrix3d& F, FiberForceBuffer& forces, FiberStiffnessBuffer& stiffness) {
  if (strength == 0.0) return 0.0;
  const Eigen::Vector3d y = F * d;
  const double squared = y.squaredNorm();
  if (squared < 7.91103e-206) return 0.0;
  const double s = std::sqrt(squared);
  const double k = strength / (6.0 * std::fabs(B.determinant()));
  const double g = k * (s - target) / s;
  const double h = k / (s * s) - k * (s - target) / (s * s * s);
  accumulateFiberTerm(B, d, y, g, h, forces, stiffness);
  return 0.5 * k * (s - target) * (s - target);
}

double fiberStretchRatioTerm(double target, double strength, const Eigen::Vector3d& d, const Eigen::Matrix3d& B,
                             const Eigen::Matrix3d& F, const Eigen::Matrix3d& G, FiberForceBuffer& forces,
                             FiberStiffnessBuffer& stiffness) {
  if (strength == 0.0) return 0.0;
  const Eigen::Vector3d y = F * d;
  const double S = y.norm();
  const double Z = (G * d).norm();
  const double ratio = S / Z;
  if (!(ratio < 1e15)) return 0.0;
  const double k = strength * std::fabs(G.determinant() / B.determinant()) / 6.0;
  const double g = k * (ratio - target) / (Z * S);
  if (!(std::fabs(g) < 1e100)) return 0.0;
  const double h = k * (1.0 / ((Z * S) * (Z * S)) - (ratio - target) / (S * S * S * Z));
  if (!(std::fabs(h) < 1e100)) return 0.0;
  accumulateFiberTerm(B, d, y, g, h, forces, stiffness);
  return 0.5 * k * (ratio - target) * (ratio - target);
}

}  // namespace Orvane
