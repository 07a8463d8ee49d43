// Dense transposes and copies. Oracle: element-by-element index arithmetic.
#include <mkl_trans.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Source element (i, j) of a rows x cols matrix stored with leading dimension ld.
double& at(std::vector<double>& m, char ordering, std::size_t i, std::size_t j, std::size_t ld) {
  // The returned reference lets the same arithmetic fill a source and read a result. With ld = 5,
  // element (1, 2) is at index 7 in 'R' order and at 1 + 2 * 5 = 11 otherwise. Every ordering
  // other than 'R' takes the column-major branch.
  return ordering == 'R' ? m[i * ld + j] : m[i + j * ld];
}

TEST(Transpose, OutOfPlaceMatchesIndexArithmetic) {
  const std::size_t rows = 5, cols = 3;
  for (char ordering : {'R', 'C'})
    for (char trans : {'N', 'T'}) {
      SCOPED_TRACE(std::string(1, ordering) + trans);
      // A line is a row in 'R' order and a column in 'C' order, so lda is 3 + 2 = 5 or 5 + 2 = 7.
      const std::size_t lda = (ordering == 'R' ? cols : rows) + 2;  // padded lines
      const bool t = trans == 'T';
      const std::size_t outRows = t ? cols : rows, outCols = t ? rows : cols;
      const std::size_t ldb = (ordering == 'R' ? outCols : outRows) + 1;
      // The payload 10 * i + j is different for each element and never negative, so a padding
      // value of -1 read by mistake shows up as -2 after scaling.
      std::vector<double> a(lda * (ordering == 'R' ? rows : cols), -1.0);
      for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) at(a, ordering, i, j, lda) = 10.0 * i + j;
      std::vector<double> b(ldb * (ordering == 'R' ? outRows : outCols), -7.0);
      mkl_domatcopy(ordering, trans, rows, cols, 2.0, a.data(), lda, b.data(), ldb);
      // Loops run over source indices, so a transposed result is looked up at (j, i). Source (4,
      // 2) holds 42 and must arrive as 84.
      for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j)
          EXPECT_EQ(t ? at(b, ordering, j, i, ldb) : at(b, ordering, i, j, ldb), 2.0 * (10.0 * i + j));
      // ldb is one longer than an output line, which makes the very last element padding of the
      // last line. Padding of the other lines is not compared.
      EXPECT_EQ(b.back(), -7.0) << "padding is not written";
    }
}

// The multiple-right-hand-side round trip: n x count row-major right-hand sides
// become count contiguous columns, and the column-major solutions are turned
// back in place into n rows of count values.
TEST(Transpose, RightHandSideRoundTrip) {
  const std::size_t n = 4, count = 3;
  std::vector<double> rhs(n * count);
  for (std::size_t i = 0; i < rhs.size(); ++i) rhs[i] = static_cast<double>(i);
  std::vector<double> columns(n * count);
  // Each leading dimension is the tight line length of its own side: count going in, n coming out.
  // For i = 1, j = 2 the value 5 moves from rhs[5] to columns[9].
  mkl_domatcopy('R', 'T', n, count, 1.0, rhs.data(), count, columns.data(), n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < count; ++j) EXPECT_EQ(columns[j * n + i], rhs[i * count + j]);
  // The transposed column-major result, with lines of count values, has the same memory layout as
  // n row-major rows. That is why the buffer can be compared directly with rhs.
  mkl_dimatcopy('C', 'T', n, count, 1.0, columns.data(), n, count);
  EXPECT_EQ(columns, rhs);
}

TEST(Transpose, InPlaceWithScaleAndCopy) {
  std::vector<double> m = {1, 2, 3, 4, 5, 6};  // 2 x 3 row-major
  mkl_dimatcopy('R', 'T', 2, 3, -1.0, m.data(), 3, 2);
  EXPECT_EQ(m, (std::vector<double>{-1, -4, -2, -5, -3, -6}));
  // Lowercase letters are accepted as well, and 'n' with equal leading dimensions only scales the
  // elements where they are.
  mkl_dimatcopy('r', 'n', 3, 2, 0.5, m.data(), 2, 2);
  EXPECT_EQ(m, (std::vector<double>{-0.5, -2, -1, -2.5, -1.5, -3}));
}

TEST(Transpose, BadArgumentsWriteNothing) {
  const std::vector<double> a = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char* name;
    char ordering, trans;
    std::size_t lda, ldb;
  };
  // For a row-major 2 x 3 source the lines need lda >= 3, and the transposed output needs ldb >=
  // 2. Each case breaks exactly one of the four arguments.
  for (const Case& c : {Case{"ordering", 'X', 'T', 3, 2}, Case{"trans", 'R', 'Q', 3, 2},
                        Case{"lda below the line length", 'R', 'T', 2, 2},
                        Case{"ldb below the line length", 'R', 'T', 3, 1}}) {
    SCOPED_TRACE(c.name);
    std::vector<double> b(6, 9.0);
    testing::internal::CaptureStderr();
    mkl_domatcopy(c.ordering, c.trans, 2, 3, 1.0, a.data(), c.lda, b.data(), c.ldb);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("mkl_domatcopy: invalid"), std::string::npos);
    EXPECT_EQ(b, std::vector<double>(6, 9.0));
    // The in-place call gets a fresh copy and its own capture, so its message and its effect are
    // judged apart from those of the copy above.
    std::vector<double> inPlace = a;
    testing::internal::CaptureStderr();
    mkl_dimatcopy(c.ordering, c.trans, 2, 3, 1.0, inPlace.data(), c.lda, c.ldb);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("mkl_dimatcopy: invalid"), std::string::npos);
    EXPECT_EQ(inPlace, a);
  }
}

}  // namespace
