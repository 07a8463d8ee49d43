#pragma once
// Exact orientation predicates: the sign of the 3-D orientation determinant of
// four points and of the 2-D one of three points, exact whatever the rounding
// of the inputs' differences. Both answer from a floating-point filter in the
// common case and fall back to exact expansion arithmetic near degeneracy.
//
// An expansion is a sequence of doubles, nonoverlapping and ordered by
// increasing magnitude, whose exact sum is the value.
//
// @note initExactPredicates() must have run (the core start-up runs it) before
// orient3d is used. Coordinates must be finite.

#include <vector>

namespace predicates {
// Rounding constants of double arithmetic, written by initExactPredicates.
extern double epsilon;         ///< 2^-53
extern double splitter;        ///< 2^27 + 1, splits a double into two 26-bit halves
extern double resultErrBound;  ///< (3 + 8 eps) eps
extern double o3dErrBoundA;    ///< (7 + 56 eps) eps
extern double o3dErrBoundB;    ///< (3 + 28 eps) eps
extern double o3dErrBoundC;    ///< (26 + 288 eps) eps^2
}  // namespace predicates

/// Computes the rounding constants and the predicates' error bounds. Idempotent.
void initExactPredicates();

/// Sign of det[a - d; b - d; c - d] (3 doubles per point): positive when d lies
/// below the plane through a, b, c, i.e. on the side opposite to (b - a) x (c - a).
double orient3d(const double* a, const double* b, const double* c, const double* d);
/// Same as orient3d.
double orientation3d(const double* a, const double* b, const double* c, const double* d);
/// The exact stages of orient3d, entered when the filter cannot decide.
double orient3dAdaptive(const double* a, const double* b, const double* c, const double* d,
                        double permanent);

/// h = e + f for expansions of elen and flen (>= 1) components; returns h's length.
/// h needs room for elen + flen components.
int fastExpansionSumZeroElim(int elen, const double* e, int flen, const double* f, double* h);
/// h = e * b; returns h's length. h needs room for 2 * elen components.
int scaleExpansionZeroElim(int elen, const double* e, double b, double* h);

/// Growable expansion; empty means zero.
class Expansion {
public:
  std::vector<double> values;

  /// out = a + b exactly; out may be a or b.
  static void add(const Expansion& a, const Expansion& b, Expansion& out);
  /// The floating sum of the components in stored order; has the exact value's sign.
  static double estimate(const Expansion& e);
};

/// out = a * b exactly as {tail, head}.
void twoProductExpansion(double a, double b, Expansion& out);
/// The exact 2-D orientation determinant of x0, x1, x2 (2 doubles each).
void exactOrientation2dExpansion(const double* x0, const double* x1, const double* x2,
                                 Expansion& out);
/// The 2-D determinant evaluated in the current rounding mode, with every
/// product carrying one pre-negated factor so that directed rounding bounds it.
double orientation2dDeterminant(const double* x0, const double* x1, const double* x2);
/// Sign of (x1 - x0) x (x2 - x0): positive when x0, x1, x2 turn counter-clockwise,
/// 0 exactly when collinear. Leaves the thread's rounding mode at round-to-nearest.
double orientation2d(const double* x0, const double* x1, const double* x2);
