// Compiled with -frounding-math and -ffp-contract=off: the error-free
// transformations below are exact only when every operation rounds once, in
// the current mode, and is never fused or reordered.
#include "Core/ExactPredicates.h"

#include <cfenv>
#include <cmath>

namespace predicates {
// These stay zero until initExactPredicates runs, which must come before any predicate: a zero
// splitter makes split return lo = 0, so product errors are lost, and zero bounds let a rounded
// determinant pass as certain.
double epsilon = 0.0;
double splitter = 0.0;
double resultErrBound = 0.0;
double o3dErrBoundA = 0.0;
double o3dErrBoundB = 0.0;
double o3dErrBoundC = 0.0;
}  // namespace predicates

using namespace predicates;

// Measures the rounding unit instead of assuming it. With round-to-nearest doubles the loop ends
// at eps = 2^-53 after 53 halvings; split doubles on the odd rounds only, 27 times, and the added
// 1 makes it 2^27 + 1 = 134217729.
void initExactPredicates() {
  // Volatile keeps the compiler from evaluating 1 + eps in a wider format.
  volatile double check = 1.0;
  double eps = 1.0;
  double split = 1.0;
  double lastCheck;
  bool everyOther = true;
  do {
    lastCheck = check;
    eps *= 0.5;
    if (everyOther) split *= 2.0;
    everyOther = !everyOther;
    check = 1.0 + eps;
  } while (check != 1.0 && check != lastCheck);
  split += 1.0;

  epsilon = eps;
  splitter = split;
  // Error bounds for the rounded evaluations in orient3d and orient3dAdaptive. They hold for those
  // sequences of operations, so rearranging a formula there invalidates its constant.
  resultErrBound = (3.0 + 8.0 * eps) * eps;
  o3dErrBoundA = (7.0 + 56.0 * eps) * eps;
  o3dErrBoundB = (3.0 + 28.0 * eps) * eps;
  o3dErrBoundC = (26.0 + 288.0 * eps) * eps * eps;
}

namespace {

// Error-free transformations. Each returns the rounded result in x and its
// exact rounding error in y, so that x + y is exact.
inline void twoSum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bVirtual = x - a;
  const double aVirtual = x - bVirtual;
  y = (a - aVirtual) + (b - bVirtual);
}

// Requires |a| >= |b|.
inline void fastTwoSum(double a, double b, double& x, double& y) {
  x = a + b;
  y = b - (x - a);
}

inline double twoDiffTail(double a, double b, double x) {
  const double bVirtual = a - x;
  const double aVirtual = x + bVirtual;
  return (a - aVirtual) + (bVirtual - b);
}

inline void twoDiff(double a, double b, double& x, double& y) {
  x = a - b;
  y = twoDiffTail(a, b, x);
}

// Cuts a into two halves short enough that products of halves are exact, with a = hi + lo. The
// multiplication by splitter must not overflow, which limits |a| to about 2^996.
inline void split(double a, double& hi, double& lo) {
  const double c = splitter * a;
  hi = c - (c - a);
  lo = a - hi;
}

// Subtracts the partial products of the halves from x, largest first, which leaves the exact error
// of a * b barring underflow. The split of b is passed in so that scaling a whole expansion
// computes it once.
inline void twoProductPresplit(double a, double b, double bHi, double bLo, double& x, double& y) {
  x = a * b;
  double aHi, aLo;
  split(a, aHi, aLo);
  y = aLo * bLo - (((x - aHi * bHi) - aLo * bHi) - aHi * bLo);
}

inline void twoProduct(double a, double b, double& x, double& y) {
  double bHi, bLo;
  split(b, bHi, bLo);
  twoProductPresplit(a, b, bHi, bLo, x, y);
}

// (a1 + a0) - (b1 + b0) as four components of increasing magnitude (zeros kept).
inline void twoTwoDiff(double a1, double a0, double b1, double b0, double* x) {
  double i, j, k;
  twoDiff(a0, b0, i, x[0]);
  twoSum(a1, i, j, k);
  double m;
  twoDiff(k, b1, m, x[1]);
  twoSum(j, m, x[3], x[2]);
}

// The exact product of a two-term difference expansion (tail, head) with an
// expansion; h needs room for 4 * elen components.
int scaleByDifference(const double* diff, int diffLength, int elen, const double* e, double* h) {
  if (diffLength == 1) return scaleExpansionZeroElim(elen, e, diff[0], h);
  double low[64], high[64];
  const int lowLength = scaleExpansionZeroElim(elen, e, diff[0], low);
  const int highLength = scaleExpansionZeroElim(elen, e, diff[1], high);
  return fastExpansionSumZeroElim(lowLength, low, highLength, high, h);
}

// a - b as an expansion of one or two components; returns its length.
int differenceExpansion(double a, double b, double* out) {
  double head, tail;
  twoDiff(a, b, head, tail);
  if (tail == 0.0) {
    out[0] = head;
    return 1;
  }
  out[0] = tail;
  out[1] = head;
  return 2;
}

// Exact determinant from scratch: every coordinate difference is carried as an
// exact expansion, so the result is the true value whatever the tails.
double orient3dExact(const double* a, const double* b, const double* c, const double* d) {
  double diff[3][3][2];
  int len[3][3];
  const double* p[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) len[i][k] = differenceExpansion(p[i][k], d[k], diff[i][k]);
  }
  // term(i) = z_i * (x_j y_k - x_k y_j) for (i, j, k) cyclic.
  double terms[3][64];
  int termLength[3];
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const int k = (i + 2) % 3;
    // Sizes follow the worst case: two 2-term differences multiply to 8 components, two such
    // products merge to 16, and scaling by a 2-term difference makes 64 per term, so the three
    // terms sum to at most 192.
    double xjyk[8], xkyj[8], minor[16], negated[8];
    const int l1 = scaleByDifference(diff[j][0], len[j][0], len[k][1], diff[k][1], xjyk);
    const int l2 = scaleByDifference(diff[k][0], len[k][0], len[j][1], diff[j][1], xkyj);
    for (int t = 0; t < l2; ++t) negated[t] = -xkyj[t];
    const int minorLength = fastExpansionSumZeroElim(l1, xjyk, l2, negated, minor);
    termLength[i] = scaleByDifference(diff[i][2], len[i][2], minorLength, minor, terms[i]);
  }
  double partial[128], total[192];
  const int partialLength =
      fastExpansionSumZeroElim(termLength[0], terms[0], termLength[1], terms[1], partial);
  const int totalLength =
      fastExpansionSumZeroElim(partialLength, partial, termLength[2], terms[2], total);
  // Components grow in magnitude without overlapping, so the last one outweighs the rest together
  // and carries the sign; an exact zero arrives as a single 0.
  return total[totalLength - 1];
}

}  // namespace

// Carries a running sum q through the merged components and stores each nonzero rounding error as
// a finished component. h needs elen + flen slots and must not overlap e or f. At least one input
// component is required, and a zero sum gives one component 0.
int fastExpansionSumZeroElim(int elen, const double* e, int flen, const double* f, double* h) {
  int ei = 0;
  int fi = 0;
  // Merge by increasing magnitude; on a tie the component of f goes first.
  auto next = [&]() {
    if (ei < elen && (fi >= flen || std::fabs(e[ei]) < std::fabs(f[fi]))) return e[ei++];
    return f[fi++];
  };
  const int total = elen + flen;
  int hIndex = 0;
  double q = next();
  if (total > 1) {
    double qNew, hh;
    // The second merged component is at least as large as the first, as fastTwoSum requires; later
    // q may exceed the next component, so the loop needs twoSum.
    fastTwoSum(next(), q, qNew, hh);
    q = qNew;
    if (hh != 0.0) h[hIndex++] = hh;
    while (ei + fi < total) {
      twoSum(q, next(), qNew, hh);
      q = qNew;
      if (hh != 0.0) h[hIndex++] = hh;
    }
  }
  if (q != 0.0 || hIndex == 0) h[hIndex++] = q;
  return hIndex;
}

// Multiplies each component by b exactly and folds the two-part product into q, giving at most 2 *
// elen components; elen must be at least 1. For e = {3} and b = 2 the error is 0, so h = {6} with
// length 1.
int scaleExpansionZeroElim(int elen, const double* e, double b, double* h) {
  double bHi, bLo;
  split(b, bHi, bLo);
  double q, hh;
  twoProductPresplit(e[0], b, bHi, bLo, q, hh);
  int hIndex = 0;
  if (hh != 0.0) h[hIndex++] = hh;
  for (int i = 1; i < elen; ++i) {
    double product1, product0, sum;
    twoProductPresplit(e[i], b, bHi, bLo, product1, product0);
    twoSum(q, product0, sum, hh);
    if (hh != 0.0) h[hIndex++] = hh;
    fastTwoSum(product1, sum, q, hh);
    if (hh != 0.0) h[hIndex++] = hh;
  }
  if (q != 0.0 || hIndex == 0) h[hIndex++] = q;
  return hIndex;
}

// Positive when a, b and c appear counterclockwise from the side of their plane opposite d. For a
// = (1,0,0), b = (0,1,0), c = (0,0,1) and d at the origin, det and permanent are both 1 and the
// bound is about 7.8e-16, so the rounded value returns at once.
double orient3d(const double* a, const double* b, const double* c, const double* d) {
  const double adx = a[0] - d[0], bdx = b[0] - d[0], cdx = c[0] - d[0];
  const double ady = a[1] - d[1], bdy = b[1] - d[1], cdy = c[1] - d[1];
  const double adz = a[2] - d[2], bdz = b[2] - d[2], cdz = c[2] - d[2];

  const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
  const double cdxady = cdx * ady, adxcdy = adx * cdy;
  const double adxbdy = adx * bdy, bdxady = bdx * ady;

  const double det = adz * (bdxcdy - cdxbdy) + bdz * (cdxady - adxcdy) + cdz * (adxbdy - bdxady);
  // The same sum with absolute values scales the error bound, since cancellation shrinks det but
  // not the rounding errors.
  const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * std::fabs(adz) +
                           (std::fabs(cdxady) + std::fabs(adxcdy)) * std::fabs(bdz) +
                           (std::fabs(adxbdy) + std::fabs(bdxady)) * std::fabs(cdz);
  const double errBound = o3dErrBoundA * permanent;
  if (det > errBound || -det > errBound) return det;
  return orient3dAdaptive(a, b, c, d, permanent);
}

double orientation3d(const double* a, const double* b, const double* c, const double* d) {
  return orient3d(a, b, c, d);
}

// Refines in stages and returns as soon as the result reaches its error bound. permanent must be
// the value orient3d computed for the same points, since the bounds here scale with it.
double orient3dAdaptive(const double* a, const double* b, const double* c, const double* d,
                        double permanent) {
  const double adx = a[0] - d[0], bdx = b[0] - d[0], cdx = c[0] - d[0];
  const double ady = a[1] - d[1], bdy = b[1] - d[1], cdy = c[1] - d[1];
  const double adz = a[2] - d[2], bdz = b[2] - d[2], cdz = c[2] - d[2];

  // Stage B: exact minors of the rounded differences.
  auto minor = [](double px, double qy, double qx, double py, double* out) {
    double p1, p0, q1, q0;
    twoProduct(px, qy, p1, p0);
    twoProduct(qx, py, q1, q0);
    twoTwoDiff(p1, p0, q1, q0, out);
  };
  double bc[4], ca[4], ab[4];
  minor(bdx, cdy, cdx, bdy, bc);
  minor(cdx, ady, adx, cdy, ca);
  minor(adx, bdy, bdx, ady, ab);

  double adet[8], bdet[8], cdet[8], abdet[16], fin[24];
  const int alen = scaleExpansionZeroElim(4, bc, adz, adet);
  const int blen = scaleExpansionZeroElim(4, ca, bdz, bdet);
  const int clen = scaleExpansionZeroElim(4, ab, cdz, cdet);
  const int ablen = fastExpansionSumZeroElim(alen, adet, blen, bdet, abdet);
  const int finLength = fastExpansionSumZeroElim(ablen, abdet, clen, cdet, fin);

  double det = 0.0;
  for (int i = 0; i < finLength; ++i) det += fin[i];
  double errBound = o3dErrBoundB * permanent;
  // With permanent 0 the bound is 0 too, and >= accepts det = 0 as the answer.
  if (det >= errBound || -det >= errBound) return det;

  // Stage C: first-order correction from the rounding errors of the differences.
  const double adxtail = twoDiffTail(a[0], d[0], adx);
  const double bdxtail = twoDiffTail(b[0], d[0], bdx);
  const double cdxtail = twoDiffTail(c[0], d[0], cdx);
  const double adytail = twoDiffTail(a[1], d[1], ady);
  const double bdytail = twoDiffTail(b[1], d[1], bdy);
  const double cdytail = twoDiffTail(c[1], d[1], cdy);
  const double adztail = twoDiffTail(a[2], d[2], adz);
  const double bdztail = twoDiffTail(b[2], d[2], bdz);
  const double cdztail = twoDiffTail(c[2], d[2], cdz);
  // With no tails the differences were exact, so fin already is the exact determinant and det its
  // rounded sum; no later stage is needed.
  if (adxtail == 0.0 && bdxtail == 0.0 && cdxtail == 0.0 && adytail == 0.0 && bdytail == 0.0 &&
      cdytail == 0.0 && adztail == 0.0 && bdztail == 0.0 && cdztail == 0.0) {
    return det;
  }

  errBound = o3dErrBoundC * permanent + resultErrBound * std::fabs(det);
  det += (adz * ((bdx * cdytail + cdy * bdxtail) - (bdy * cdxtail + cdx * bdytail)) +
          adztail * (bdx * cdy - bdy * cdx)) +
         (bdz * ((cdx * adytail + ady * cdxtail) - (cdy * adxtail + adx * cdytail)) +
          bdztail * (cdx * ady - cdy * adx)) +
         (cdz * ((adx * bdytail + bdy * adxtail) - (ady * bdxtail + bdx * adytail)) +
          cdztail * (adx * bdy - ady * bdx));
  if (det >= errBound || -det >= errBound) return det;

  // Stage D: the exact value.
  return orient3dExact(a, b, c, d);
}

// out may be a or b, because the merge goes to a separate vector before out is cleared. Unlike
// fastExpansionSumZeroElim, an exact zero sum gives an empty expansion, which the first two
// branches treat as 0.
void Expansion::add(const Expansion& a, const Expansion& b, Expansion& out) {
  if (a.values.empty()) {
    if (&out != &b) out.values = b.values;
    return;
  }
  if (b.values.empty()) {
    if (&out != &a) out.values = a.values;
    return;
  }
  std::vector<double> merged;
  merged.reserve(a.values.size() + b.values.size());
  std::size_t ai = 0, bi = 0;
  while (ai < a.values.size() || bi < b.values.size()) {
    const bool takeA = ai < a.values.size() &&
                       (bi >= b.values.size() || std::fabs(a.values[ai]) < std::fabs(b.values[bi]));
    merged.push_back(takeA ? a.values[ai++] : b.values[bi++]);
  }
  out.values.clear();
  double q, hh;
  fastTwoSum(merged[1], merged[0], q, hh);
  if (hh != 0.0) out.values.push_back(hh);
  for (std::size_t i = 2; i < merged.size(); ++i) {
    double qNew;
    twoSum(q, merged[i], qNew, hh);
    q = qNew;
    if (hh != 0.0) out.values.push_back(hh);
  }
  if (q != 0.0) out.values.push_back(q);
}

double Expansion::estimate(const Expansion& e) {
  double sum = 0.0;
  for (double v : e.values) sum += v;
  return sum;
}

void twoProductExpansion(double a, double b, Expansion& out) {
  out.values.resize(2);
  twoProduct(a, b, out.values[1], out.values[0]);
}

// Expands the determinant into six products of plain coordinates, because coordinate differences
// could round before the exact arithmetic starts.
void exactOrientation2dExpansion(const double* x0, const double* x1, const double* x2,
                                 Expansion& out) {
  twoProductExpansion(x0[0], x1[1], out);
  const double products[5][2] = {
      {x0[0], -x2[1]}, {x1[0], x2[1]}, {x1[0], -x0[1]}, {x2[0], x0[1]}, {x2[0], -x1[1]}};
  Expansion term;
  for (const auto& p : products) {
    twoProductExpansion(p[0], p[1], term);
    Expansion::add(out, term, out);
  }
}

// noipa: the two calls in orientation2d differ only in the rounding mode, which
// the compiler does not see as an input; it must neither merge nor fold them.
// Clang has no noipa; noinline with optnone keeps its calls apart likewise.
#if defined(__clang__)
__attribute__((noinline, optnone))
#else
__attribute__((noipa))
#endif
double orientation2dDeterminant(const double* x0, const double* x1, const double* x2) {
  // Signs sit on the operands and the products are only added: negation is exact, whereas
  // subtracting a product that was rounded down would push the result up, and it would no longer
  // be a lower bound.
  return (-x2[0]) * x1[1] + (x1[1] * x0[0] + (-x0[0]) * x2[1] + x1[0] * x2[1] +
                             (-x1[0]) * x0[1] + x2[0] * x0[1]);
}

// Evaluates the determinant rounded down and rounded up, which encloses the true value, and turns
// to exact expansions only when that interval cannot settle the sign. Counterclockwise points are
// positive: (0,0), (1,0), (0,1) give lower = upper = 1 and return 1.
double orientation2d(const double* x0, const double* x1, const double* x2) {
  std::fesetround(FE_DOWNWARD);
  const double lower = orientation2dDeterminant(x0, x1, x2);
  std::fesetround(FE_UPWARD);
  const double upper = orientation2dDeterminant(x0, x1, x2);
  // The expansions below need round-to-nearest; the calling thread also leaves in this mode,
  // whatever it entered with.
  std::fesetround(FE_TONEAREST);

  if (upper < 0.0 || lower > 0.0) return (lower + upper) * 0.5;
  // For finite values, lower <= 0 <= upper holds here, so equal bounds mean the determinant is
  // exactly 0.
  if (lower == upper) return 0.0;
  Expansion exact;
  exactOrientation2dExpansion(x0, x1, x2, exact);
  return Expansion::estimate(exact);
}
