#include <Core/Compression.h>
#include <Core/ExactPredicates.h>
#include <Core/LinearSolvers.h>
#include <Core/Logging.h>

int main() {
  Orvane::initializeCore();
  std::vector<char> packed, unpacked;
  Orvane::compressBytes("abc", 3, packed);
  Orvane::decompressBytes(packed.data(), packed.size(), unpacked);
  const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0}, d[3] = {0, 0, -1};
  const bool ok = unpacked.size() == 3 && orient3d(a, b, c, d) > 0 &&
                  Orvane::pivotedQR(Eigen::MatrixXd::Identity(3, 2)).cols() == 2;
  return ok ? 0 : 1;
}
