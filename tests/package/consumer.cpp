#include <Core/Compression.h>
#include <Core/ExactPredicates.h>
#include <Core/Logging.h>
#include <Halden/sparseMatrix.h>

int main() {
  Orvane::initializeCore();
  std::vector<char> packed, unpacked;
  Orvane::compressBytes("abc", 3, packed);
  Orvane::decompressBytes(packed.data(), packed.size(), unpacked);
  const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0}, d[3] = {0, 0, -1};
  const Halden::SparseMatrix identity(1.0, 3);
  const double x[3] = {1, 2, 3};
  double y[3] = {0, 0, 0};
  identity.MultiplyVector(x, y);
  const bool ok = unpacked.size() == 3 && orient3d(a, b, c, d) > 0 && y[2] == 3.0;
  return ok ? 0 : 1;
}
