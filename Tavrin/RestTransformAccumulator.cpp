/*
 * Combines per-tet matrices by adding the logarithms of their squared stretches. The first array
 * is kept untouched and turned into logarithms when a second one arrives; later arrays are added
 * to the sum, and result halves the sum and exponentiates it. The state tells which of the two
 * forms the stored matrices have, so both must change together.
 */
#include "Tavrin/RestTransformAccumulator.h"

#include <Eigen/LU>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Halden/matrix3x3.h"

namespace Orvane {

namespace {

using Matrix = RestTransformAccumulator::Matrix;

// log(Mᵀ M): the stretch of M, in the space where stretches add.
Matrix logStretch(const Matrix& m) {
  const Matrix stretch = m.transpose() * m;
  Matrix log;
  logSymmetric3x3(log.data(), stretch.data());
  return log;
}

template <typename Body>
void forEachTet(std::size_t count, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t t = r.begin(); t != r.end(); ++t) body(t);
  });
}

}  // namespace

void RestTransformAccumulator::add(const Matrices& transforms) {
  if (state_ == 0) {
    transforms_ = transforms;
    state_ = 1;
    return;
  }
  ORVANE_CHECK(transforms.size() == transforms_.size(),
               "Rest transforms of {} tets added to an accumulator of {} tets", transforms.size(),
               transforms_.size());
  if (state_ == 1) {
    signs_.assign(transforms_.size(), 0);
    forEachTet(transforms_.size(), [&](std::size_t t) {
      // The product's determinant is positive when both matrices or neither are inverted, so one
      // test settles the sign of two sources. It must come before the next line overwrites the
      // first matrix.
      signs_[t] = (transforms[t] * transforms_[t]).determinant() >= 0.0;
      transforms_[t] = logStretch(transforms[t]) + logStretch(transforms_[t]);
    });
    state_ = 2;
    return;
  }
  forEachTet(transforms_.size(), [&](std::size_t t) {
    signs_[t] ^= static_cast<std::uint8_t>(transforms[t].determinant() <= 0.0);
    transforms_[t] += logStretch(transforms[t]);
  });
}

RestTransformAccumulator::Matrices RestTransformAccumulator::result() const {
  if (state_ < 2) return state_ == 0 ? Matrices() : transforms_;
  Matrices combined(transforms_.size());
  forEachTet(transforms_.size(), [&](std::size_t t) {
    // The half undoes the square in MᵀM: two sources diag(2, 1, 1) sum to log 16 on the first
    // axis, and exp(½ log 16) gives the stretch 4.
    const Matrix half = 0.5 * transforms_[t];
    expSymmetric3x3(combined[t].data(), half.data());
    if (!signs_[t]) combined[t] = -combined[t];
  });
  return combined;
}

}  // namespace Orvane
