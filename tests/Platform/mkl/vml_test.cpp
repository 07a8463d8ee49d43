// Vector square roots and the BLAS/LAPACKE reached through the umbrella header.
#include <mkl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(VectorMath, SquareRootsInBothPrecisions) {
  // A negative input must give NaN, which compares unequal even to itself and therefore needs
  // isnan. The other inputs, infinity included, must equal std::sqrt exactly.
  const std::vector<double> a = {0.0, 1.0, 2.25, 1e300, -4.0, INFINITY};
  std::vector<double> r(a.size(), 5.0);
  vdSqrt(static_cast<MKL_INT>(a.size()), a.data(), r.data());
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] < 0) EXPECT_TRUE(std::isnan(r[i]));
    else EXPECT_EQ(r[i], std::sqrt(a[i]));
  const std::vector<float> af = {0.0f, 4.0f, 2.0f, -1.0f};
  std::vector<float> rf(af.size());
  vsSqrt(static_cast<MKL_INT>(af.size()), af.data(), rf.data());
  EXPECT_EQ(rf[1], 2.0f);
  EXPECT_EQ(rf[2], std::sqrt(2.0f));
  EXPECT_TRUE(std::isnan(rf[3]));
  // A count of zero or below must leave the output alone, so the fill value 5 has to survive both
  // calls.
  std::vector<double> untouched(2, 5.0);
  vdSqrt(0, a.data(), untouched.data());
  vdSqrt(-3, a.data(), untouched.data());
  EXPECT_EQ(untouched, std::vector<double>(2, 5.0));
}

TEST(VectorMath, UmbrellaHeaderReachesBlasAndLapacke) {
  // y = A x with A = [1 2; 3 4] row-major.
  const double A[4] = {1, 2, 3, 4}, x[2] = {1, -1};
  double y[2] = {0, 0};
  // Both rows give -1: 1 - 2 and 3 - 4.
  cblas_dgemv(CblasRowMajor, CblasNoTrans, 2, 2, 1.0, A, 2, x, 1, 0.0, y, 1);
  EXPECT_EQ(y[0], -1.0);
  EXPECT_EQ(y[1], -1.0);
  // LU with partial pivoting of [1 2; 3 4] (single precision): rows exchanged.
  float lu[4] = {1, 2, 3, 4};
  lapack_int pivots[2];
  // Pivots are one-based, so 2 means the first row was exchanged with the second. The factors
  // overwrite lu: the top row becomes 3, 4, the multiplier is 1/3, and the last entry is 2 - 4/3.
  ASSERT_EQ(LAPACKE_sgetrf(LAPACK_ROW_MAJOR, 2, 2, lu, 2, pivots), 0);
  EXPECT_EQ(pivots[0], 2);
  EXPECT_FLOAT_EQ(lu[0], 3.0f);
  EXPECT_FLOAT_EQ(lu[3], 2.0f - 4.0f / 3.0f);
}

}  // namespace
