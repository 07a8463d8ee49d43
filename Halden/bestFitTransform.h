#pragma once
// Fitting a transform between corresponding point sets. 3x3 matrices are nine
// doubles, row-major; point arrays hold three doubles per point.

/// A = R S with R a rotation (det +1, also when det A < 0) and S symmetric
/// (its off-diagonal pairs averaged). Allocates nothing.
void polarDecomposition3x3(const double* A, double* R, double* S);

/// The weighted least-squares map target_k ~ M source_k (+ t) over the listed points.
/// @param n         points in source and target (and in weights and goals)
/// @param weights   n weights indexed by point, or null for all 1
/// @param M         out: the fitted rotation (`rotationOnly`) or general linear map
/// @param t         out: the translation, or null to fit about the source centroid
///                  (the targets are then treated as if centred there)
/// @param count     how many indices take part; 0 means all n points
/// @param goals     out, or null: M source_i (+ t) for every point i, listed or not
/// @note a zero total weight, or (general map) coplanar listed source points,
/// make the results non-finite. Throws std::runtime_error on a negative count
/// or an index outside [0, n).
void computeBestFitTransform(int n, const double* weights, const double* source,
                             const double* target, double* M, double* t, int count,
                             const int* indices, double* goals, bool rotationOnly);
