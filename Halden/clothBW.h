#pragma once
// Cloth elasticity on a triangle mesh: stretch and shear conditions on a rest
// (u, v) parametrisation of every triangle, and a quadratic bending term on
// every interior edge built from cotangent weights, optionally keeping the
// rest curvature. Gives the energy, its gradient (the internal forces) and
// its Hessian (the tangent stiffness), and the particles' mass matrix.

#include <memory>
#include <vector>

#include "Halden/sparseMatrix.h"

/// Displacements u and forces hold 3 doubles per particle (x, y, z); the
/// current position of particle i is X_i + u_i. Forces are the gradient of the
/// energy with respect to u (not its negative); the stiffness is its Hessian,
/// written into a matrix with the pattern of createStiffnessMatrixTopology.
///
/// Evaluations keep no state: calls on element ranges that share no particle
/// may run at the same time on the same outputs.
class ClothBW {
public:
  /// Material of a group of triangles: 7 doubles in this order.
  struct TriangleMaterial {
    double tensileStiffness;  ///< k_t
    double shearStiffness;    ///< k_s
    double bendStiffnessU;    ///< k_bu, for edges along u
    double bendStiffnessV;    ///< k_bv, for edges along v
    double stretchTargetU;    ///< b_u, dimensionless (1 keeps the rest size)
    double stretchTargetV;    ///< b_v
    double unused;            ///< carried, never read
  };

  /// An interior edge with its two triangles; triangleA < triangleB.
  struct BendingElement {
    int oppositeA;  ///< vertex of triangleA off the edge
    int edgeMin;    ///< lower vertex index of the edge
    int edgeMax;    ///< higher vertex index of the edge
    int oppositeB;  ///< vertex of triangleB off the edge
    int triangleA;
    int triangleB;
  };

  /// Rest data of one bending element.
  struct BendingRestData {
    double K[4];    ///< cotangent weights of edgeMin, edgeMax, oppositeA, oppositeB; they sum to 0
    double sigmaA;  ///< rest-curvature factors
    double sigmaB;
    double phi;     ///< area factor
  };

  /// Copies the inputs and precomputes the rest data.
  /// @param restPositions  3 x numParticles doubles
  /// @param masses         numParticles doubles (read only by createMassMatrix)
  /// @param triangles      3 x numTriangles particle indices
  /// @param triangleGroups numTriangles indices into materialGroups
  /// Throws the integer 1 when an edge has more than two triangles. Negative
  /// counts, particle indices outside 0..numParticles-1 and group indices
  /// outside the material groups raise a check failure.
  ClothBW(int numParticles, const double* restPositions, const double* masses, int numTriangles,
          const int* triangles, const int* triangleGroups, int numMaterialGroups,
          const TriangleMaterial* materialGroups);
  virtual ~ClothBW();
  ClothBW(const ClothBW&) = delete;
  ClothBW& operator=(const ClothBW&) = delete;

  /// Stretch, shear and bending energy at u.
  virtual double computeEnergy(const double* u);
  /// f = (unless accumulate: zero, else f) + energy gradient; 3n doubles.
  virtual void computeForces(const double* u, double* f, bool accumulate = false);
  /// K's values = (unless accumulate: zero, else K) + energy Hessian.
  virtual void computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K, bool accumulate = false);
  /// Both of the above in one pass over the elements; f and K must be given.
  virtual void computeForcesAndStiffness(const double* u, double* f, Halden::SparseMatrix* K,
                                         bool accumulate = false);

  /// Adds the stretch and shear terms of triangles [first, end) to each
  /// output that is not null (energy to *energy).
  void addStretchShearTerms(const double* u, int first, int end, double* energy, double* f,
                            Halden::SparseMatrix* K) const;
  /// Adds the bending terms of bending elements [first, end) likewise.
  void addBendingTerms(const double* u, int first, int end, double* energy, double* f,
                       Halden::SparseMatrix* K) const;

  /// (copies n) x (copies n) diagonal matrix with mass_i at (copies i + j, copies i + j)
  /// for j < copies. Check failure when copies < 1.
  std::unique_ptr<Halden::SparseMatrix> createMassMatrix(int copies) const;
  /// 3n x 3n pattern with a full 3 x 3 block for every particle pair (equal
  /// or not) that shares a triangle or a bending element; values zero.
  std::unique_ptr<Halden::SparseMatrix> createStiffnessMatrixTopology() const;

  int getNumParticles() const { return numParticles; }
  int getNumTriangles() const { return numTriangles; }
  const int* getTriangles() const { return triangles.data(); }
  int getNumBendingElements() const { return static_cast<int>(bendingElements.size()); }
  const std::vector<BendingElement>& getBendingElements() const { return bendingElements; }
  const std::vector<BendingRestData>& getBendingRestData() const { return bendingRestData; }
  /// Bending stiffness of each bending element: the mean of its two triangles'
  /// stiffness along the edge's rest direction.
  const std::vector<double>& getBendingStiffness() const { return bendingStiffness; }

  /// Exponents applied to the stretch targets (1 at construction).
  double restScaleExponentU = 1.0;
  double restScaleExponentV = 1.0;
  /// Keep each bending element's rest curvature (true at construction).
  bool useRestCurvature = true;
  /// Make every element stiffness block positive semidefinite before it is
  /// added (false at construction).
  bool projectToSPD = false;

protected:
  /// Check failure unless K has 3n rows and the entry count of the stiffness pattern.
  void checkStiffnessPattern(const Halden::SparseMatrix& K) const;

private:
  /// The particle-by-particle pattern of the triangles and bending elements.
  Halden::SparseMatrix buildParticlePattern() const;
  /// The bending elements of the interior edges; throws 1 on an edge of three triangles.
  void findBendingElements();
  void computeBendingRestData();
  /// The stretch target of one direction with its exponent: b^exponent, or 0 for b <= 0.
  static double stretchTarget(double target, double exponent);
  /// S, the factor by which the rest scale shrinks the bending element's rest size.
  double bendingRestScale(const BendingElement& element) const;

  int numParticles;
  std::vector<double> masses;
  std::vector<double> restPositions;
  int numTriangles;
  std::vector<int> triangles;
  /// dw_u/dx_0..2 then dw_v/dx_0..2 per triangle.
  std::vector<double> stretchCoefficients;
  /// 9 per triangle: entry 3a + b is the block of corner b within corner a's pattern row.
  std::vector<int> triangleBlockPositions;
  std::vector<int> triangleGroups;
  /// (rest area)^(3/4) per triangle.
  std::vector<double> alpha;
  std::vector<double> bendingStiffness;
  /// 16 per bending element over (oppositeA, edgeMin, edgeMax, oppositeB).
  std::vector<int> bendingBlockPositions;
  std::vector<BendingElement> bendingElements;
  std::vector<BendingRestData> bendingRestData;
  std::vector<TriangleMaterial> materialGroups;
  /// Rows and stored entries of the stiffness pattern, to reject other matrices.
  int stiffnessRows = 0;
  int stiffnessEntries = 0;
};
