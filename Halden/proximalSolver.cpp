#include "Halden/proximalSolver.h"

#include <cmath>

namespace Orvane {

namespace {

bool allFinite(const std::vector<double>& values) {
  for (const double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

ProximalSolver::ProximalSolver(ProximalSolverObjective& objective) : objective_(objective) {
  const int n = objective_.numVariables();
  if (n < 1) return;
  const std::size_t size = static_cast<std::size_t>(n);
  gradient_.resize(size);
  x_.assign(size, 0.0);
  hessian_ = std::make_unique<Halden::SparseMatrix>(objective_.hessianPattern());
  // Symmetric indefinite, nested dissection, direct, quiet.
  linearSolver_ = std::make_unique<PardisoSolver>(hessian_.get(), -2, 3, 0, 0);
  step_.resize(size);
}

ProximalSolver::~ProximalSolver() = default;

void ProximalSolver::setOptions(int maxIterations, double tolerance) {
  maxIterations_ = maxIterations;
  tolerance_ = tolerance;
}

ProximalSolver::Result ProximalSolver::solve() {
  Result result;
  if (maxIterations_ <= 0) return result;
  if (!linearSolver_ || x_.size() != gradient_.size()) {
    result.failed = true;
    return result;
  }
  for (int i = 0;;) {
    start_ = x_;
    objective_.gradientAndHessian(x_.data(), gradient_.data(), *hessian_);
    // A failed factorization leaves no usable step. The Hessian is positive
    // semidefinite by construction, so a pivot that had to be perturbed means
    // a singular system whose step is meaningless.
    const PardisoSolver::FactorInfo info = linearSolver_->FactorMatrixWithInfo(hessian_.get());
    if (info.errorCode != 0 || info.perturbedPivots > 0 ||
        linearSolver_->SolveLinearSystem(step_.data(), gradient_.data()) != 0 || !allFinite(step_)) {
      result.failed = true;
      return result;
    }
    ++result.iterations;
    if (!lineSearch(result)) {
      x_ = start_;
      result.failed = true;
      return result;
    }
    double change = 0.0, size = 0.0;
    for (std::size_t k = 0; k < x_.size(); ++k) {
      change += (x_[k] - start_[k]) * (x_[k] - start_[k]);
      size += start_[k] * start_[k];
    }
    if (tolerance_ > std::sqrt(change) / (std::sqrt(size) + 1.0)) {
      result.converged = true;
      break;
    }
    if (++i >= maxIterations_) break;
  }
  return result;
}

bool ProximalSolver::lineSearch(Result& result) {
  const std::vector<double>& x0 = start_;
  const double f0 = objective_.value(x0.data());
  if (!std::isfinite(f0)) return false;
  double d = 0.0;
  for (std::size_t k = 0; k < gradient_.size(); ++k) d -= gradient_[k] * step_[k];
  double t = 1.0;
  for (std::size_t k = 0; k < x_.size(); ++k) x_[k] = x0[k] - step_[k];
  double f = objective_.value(x_.data());
  int tried = 1;
  // Written so that a value that is not a number fails the test.
  while (!(f <= f0 + 0.2 * t * d) && tried <= 100) {
    t *= 0.5;
    for (std::size_t k = 0; k < x_.size(); ++k) x_[k] = x0[k] - t * step_[k];
    f = objective_.value(x_.data());
    ++tried;
  }
  result.evaluations += tried;
  // The last point stays even when it never passed, unless it is not finite.
  return std::isfinite(f);
}

}  // namespace Orvane
