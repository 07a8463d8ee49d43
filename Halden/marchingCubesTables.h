#pragma once
// The constant tables of marching cubes with topology resolution, derived
// once from the cube's geometry: the class of each of the 256 sign cases,
// the ambiguous faces to test, the interior test, the subcase chosen by the
// tests, and the triangle list of every case and subcase.
//
// Cell numbering: corners 0 to 3 run counter-clockwise around the bottom
// face z = 0 from the origin, (0 0 0), (1 0 0), (1 1 0), (0 1 0), and corners
// 4 to 7 lie above them. Bit c of a case is set when the sample at
// corner c is positive. Edges 0 to 11 are (axis, start corner): x 0, y 1,
// x 3, y 0, x 4, y 5, x 7, y 4, z 0, z 1, z 2, z 3; edge 12 is the cell-centre
// vertex. Faces 1 to 6 are the corner quadruples (0 1 5 4), (1 2 6 5),
// (3 2 6 7), (0 3 7 4), (0 1 2 3), (4 5 6 7).

#include <array>
#include <cstdint>
#include <vector>

namespace MarchingCubesTables {

/// Corner offsets (dx, dy, dz).
extern const int cornerOffsets[8][3];
/// Per edge: axis (0 x, 1 y, 2 z) and start corner.
extern const int edgeAxisAndStart[12][2];
/// Per face 1 to 6 (index face - 1): its corners A, B, C, D.
extern const int faceCorners[6][4];
/// Number of subcases of each class.
extern const int subcaseCount[15];

struct TriangleList {
  bool usesCentre = false;
  /// Edge numbers (0 to 12) of each triangle; the right-hand normal points
  /// to the positive side.
  std::vector<std::array<std::int8_t, 3>> triangles;
};

struct Tables {
  std::array<std::uint8_t, 256> caseClass;
  /// The case's ambiguous faces as signed codes: positive when the case has
  /// at most four positive corners. The order fixes the bits of the
  /// ambiguity number, first code lowest.
  std::array<std::vector<std::int8_t>, 256> faceTests;
  /// +1 / -1 for the cases whose interior is tested (classes 4 and 10, sign
  /// by at most four positive corners), else 0.
  std::array<std::int8_t, 256> interiorTest;
  /// Per class, the subcase of each ambiguity number; -1 for a combination
  /// that cannot occur.
  std::array<std::vector<int>, 15> subcase;
  /// Per case, one list per subcase of its class.
  std::array<std::vector<TriangleList>, 256> triangles;
};

/// The tables, derived on first use (thread-safe).
const Tables& tables();

}  // namespace MarchingCubesTables
