#pragma once
// A distance field on a regular grid over an axis-aligned box: one float per
// grid point, negative inside a closed surface and positive outside.
//
// Grid conventions shared by every field, marching cubes and the band
// computation:
//   - resolutionX cells along x, so resolutionX + 1 grid points (likewise y, z);
//   - grid point (i, j, k) lies at boxMin + (i hx, j hy, k hz);
//   - its linear index is i + (resolutionX + 1) (j + (resolutionY + 1) k);
//   - cell (i, j, k) spans grid points (i, j, k) to (i + 1, j + 1, k + 1);
//   - a value of magnitude exactly FLT_MAX is a far value: the point has no
//     stored distance, +FLT_MAX far outside, -FLT_MAX far inside.

#include <cfloat>
#include <cstdint>
#include <string>

#include <Eigen/Core>

class ObjMesh;

class DistanceFieldBase {
public:
  /// Resolution 1 x 1 x 1 over the unit box, automatic cubic box enlarged 1.5 times.
  DistanceFieldBase();
  virtual ~DistanceFieldBase();
  DistanceFieldBase(const DistanceFieldBase&) = default;
  DistanceFieldBase& operator=(const DistanceFieldBase&) = default;

  /// Reads a field file; 0 on success, 1 on failure (the field is then unchanged).
  virtual int loadFromFile(const std::string& path) = 0;
  /// Writes the binary field file; 0 on success, 1 when it cannot be written.
  virtual int saveToFile(const std::string& path, bool doublePrecision = false) = 0;
  /// Writes the text listing; 0 on success, 1 when it cannot be written.
  virtual int saveAsText(const std::string& path) = 0;
  /// The trilinearly interpolated value at `point`. Outside the grid: +FLT_MAX
  /// with a warning, or with `clampToBox` the value at the point moved onto
  /// the box (the caller's point is moved). A cell with a far corner answers
  /// that corner's value.
  virtual float valueAt(Eigen::Vector3d& point, bool clampToBox = false) const = 0;
  /// The value at a grid point; (i, j, k) must lie within the grid.
  virtual float gridValue(int i, int j, int k) const = 0;
  virtual void setGridValue(int i, int j, int k, float value) = 0;
  /// The gradient of the trilinear interpolant; (0, 0, 0) in the first cell
  /// layer on each axis and outside the grid, and (v, v, v) for a cell whose
  /// first far corner holds v.
  virtual Eigen::Vector3d gradientAt(const Eigen::Vector3d& point) const = 0;
  /// True when neighbouring stored values differ by no more than their distance.
  virtual bool runSanityCheck() = 0;
  virtual float largestValue() const = 0;
  virtual float smallestValue() const = 0;
  virtual float largestAbsValueBelow(float limit) const = 0;
  virtual float largestAbsValue() const = 0;
  virtual float largestFiniteAbsValue() const = 0;
  /// Adds `offset` to every stored value; far values stay far.
  virtual void addOffset(double offset) = 0;

  /// Sets the box from the mesh's tight box: cubic cells for the given
  /// resolution, then a cube when cubicBox is set, then enlarged about its
  /// centre by expansionRatio. Leaves the resolution and spacing alone.
  void setAutomaticBoundingBox(const ObjMesh& mesh, int resolutionX, int resolutionY, int resolutionZ);
  /// The tight box of all the mesh's vertices, from the positions themselves
  /// (a mesh's stored box can be stale: appending does not update it).
  static void tightBox(const ObjMesh& mesh, Eigen::Vector3d& minCorner, Eigen::Vector3d& maxCorner);
  /// Derives boxSize, gridSpacing and invGridSpacing from the box and the resolution.
  void setGridParameters();
  /// An explicit box: clears automaticBox, stores the corners, derives the spacing.
  /// The caller checks that boxMin < boxMax on every axis.
  void setBoundingBox(const Eigen::Vector3d& minCorner, const Eigen::Vector3d& maxCorner);

  /// The box of a new field: automatic (cubicBox, expansionRatio and
  /// automaticBox set, then setAutomaticBoundingBox) or explicit
  /// (setBoundingBox). An explicit box that is not strictly increasing on
  /// every axis is refused with "Invalid bounding box." and false.
  bool setUpBox(const ObjMesh& mesh, int resolutionX, int resolutionY, int resolutionZ, bool automatic,
                double expansionRatio, bool cubic, const Eigen::Vector3d& minCorner, const Eigen::Vector3d& maxCorner);

  int getResolutionX() const { return resolutionX; }
  int getResolutionY() const { return resolutionY; }
  int getResolutionZ() const { return resolutionZ; }
  const Eigen::Vector3d& getBoxMin() const { return boxMin; }
  const Eigen::Vector3d& getBoxMax() const { return boxMax; }
  const Eigen::Vector3d& getBoxSize() const { return boxSize; }
  const Eigen::Vector3d& getGridSpacing() const { return gridSpacing; }
  const Eigen::Vector3d& getInvGridSpacing() const { return invGridSpacing; }
  /// Position of grid point (i, j, k).
  Eigen::Vector3d gridPosition(int i, int j, int k) const {
    return boxMin + Eigen::Vector3d(i * gridSpacing[0], j * gridSpacing[1], k * gridSpacing[2]);
  }
  /// (resolutionX + 1) (resolutionY + 1) (resolutionZ + 1).
  std::int64_t numGridPoints() const;

  bool getAutomaticBox() const { return automaticBox; }
  void setAutomaticBox(bool automatic) { automaticBox = automatic; }
  double getExpansionRatio() const { return expansionRatio; }
  void setExpansionRatio(double ratio) { expansionRatio = ratio; }
  bool getCubicBox() const { return cubicBox; }
  void setCubicBox(bool cubic) { cubicBox = cubic; }
  bool getBoxComputed() const { return boxComputed; }

  /// FLT_MAX: the magnitude of a far value.
  static constexpr float farValue = FLT_MAX;
  static bool isFar(float value) { return value == FLT_MAX || value == -FLT_MAX; }

protected:
  /// The cell index of one coordinate: (x - boxMin) / h truncated toward zero.
  /// Values beyond the int range, and NaN, become a far negative or positive
  /// index instead of undefined behaviour.
  int cellIndex(double coordinate, int axis) const;

  int resolutionX;
  int resolutionY;
  int resolutionZ;
  Eigen::Vector3d boxMin;
  Eigen::Vector3d boxMax;
  Eigen::Vector3d boxSize;
  Eigen::Vector3d gridSpacing;
  Eigen::Vector3d invGridSpacing;
  bool automaticBox;
  double expansionRatio;
  bool cubicBox;
  bool boxComputed;
};
