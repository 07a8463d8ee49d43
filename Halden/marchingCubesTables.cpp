// Derivation of the marching-cubes tables. Classes come from the 24 rotations
// of the cube and sign inversion. A triangle list follows from the topology
// that the face and interior tests select: on every face the sign changes are
// joined by segments (on an ambiguous face, around the corners that the face
// test leaves apart), the segments close into loops on the cell's surface,
// and each loop is spanned by a disk (a fan from its highest-numbered edge
// where that fan keeps out of the faces, or around the cell centre for the
// longest loop of a subcase that uses the centre), except for the two
// subcases whose minority corners meet through the interior, which join
// their two loops by a tube. No triangle edge joins two vertices of one face
// unless it is a segment of that face's boundary.
#include "Halden/marchingCubesTables.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "Core/ErrorHandling.h"

using Eigen::Vector3d;

namespace MarchingCubesTables {

const int cornerOffsets[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                 {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
const int edgeAxisAndStart[12][2] = {{0, 0}, {1, 1}, {0, 3}, {1, 0}, {0, 4}, {1, 5},
                                     {0, 7}, {1, 4}, {2, 0}, {2, 1}, {2, 2}, {2, 3}};
const int faceCorners[6][4] = {{0, 1, 5, 4}, {1, 2, 6, 5}, {3, 2, 6, 7}, {0, 3, 7, 4}, {0, 1, 2, 3}, {4, 5, 6, 7}};
const int subcaseCount[15] = {1, 1, 1, 2, 2, 1, 2, 8, 1, 1, 5, 1, 4, 46, 1};

namespace {

/// The smallest case of each class.
constexpr int classRepresentative[15] = {0, 1, 3, 5, 20, 7, 21, 26, 15, 27, 60, 23, 30, 90, 29};

/// The order in which the ambiguous faces of a case are tested, for the
/// classes with more than one ambiguous face.
struct FaceOrder {
  int caseIndex;
  std::vector<int> faces;
};
const FaceOrder faceOrders[] = {
    // class 7
    {26, {1, 5, 4}}, {37, {1, 2, 5}}, {74, {5, 2, 3}}, {82, {1, 6, 2}}, {88, {6, 4, 3}}, {91, {3, 2, 6}},
    {94, {1, 4, 6}}, {122, {3, 4, 5}}, {133, {3, 4, 5}}, {161, {1, 4, 6}}, {164, {3, 2, 6}}, {167, {6, 4, 3}},
    {173, {1, 6, 2}}, {181, {5, 2, 3}}, {218, {1, 2, 5}}, {229, {1, 5, 4}},
    // class 10
    {60, {2, 4}}, {85, {5, 6}}, {105, {1, 3}}, {150, {3, 1}}, {170, {6, 5}}, {195, {2, 4}},
    // class 12
    {30, {1, 4}}, {45, {2, 1}}, {53, {5, 2}}, {58, {4, 5}}, {75, {3, 2}}, {83, {2, 6}}, {86, {6, 1}}, {89, {6, 3}},
    {92, {4, 6}}, {101, {1, 5}}, {106, {5, 3}}, {120, {3, 4}}, {135, {4, 3}}, {149, {3, 5}}, {154, {5, 1}},
    {163, {6, 4}}, {166, {3, 6}}, {169, {1, 6}}, {172, {6, 2}}, {180, {2, 3}}, {197, {5, 4}}, {202, {2, 5}},
    {210, {1, 2}}, {225, {4, 1}},
    // class 13
    {90, {2, 3, 4, 1, 5, 6}}, {165, {1, 2, 3, 4, 5, 6}},
};

/// Subcase per ambiguity number, per class.
const std::vector<int> subcaseTable[15] = {
    {0},
    {0},
    {0},
    {0, 1},
    {1, 0},
    {0},
    {0, 1},
    {0, 1, 2, 4, 3, 5, 6, 7},
    {0},
    {0},
    {2, 3, 4, 1, 0, 3, 4, 1},
    {0},
    {0, 2, 3, 1},
    {0,  1,  2,  7,  3,  -1, 11, -1, 4,  8,  -1, -1, 14, -1, -1, -1, 5,  9,  12, 42, 15, -1,
     21, 34, 17, 20, -1, 32, 45, 29, 26, 40, 6,  10, 13, 19, 16, -1, 44, 33, 18, 43, -1, 31,
     22, 28, 25, 39, -1, -1, -1, 30, -1, -1, 24, 38, -1, 27, -1, 37, 23, 36, 35, 41},
    {0},
};

bool usesCentre(int caseClass, int subcase) {
  switch (caseClass) {
    case 7: return subcase >= 4 && subcase <= 6;
    case 10: return subcase == 3 || subcase == 4;
    case 12: return subcase == 2 || subcase == 3;
    case 13: return subcase >= 7 && subcase <= 34;
    default: return false;
  }
}

/// The subcases whose two minority loops are joined by a tube through the cell.
bool isTube(int caseClass, int subcase) { return (caseClass == 4 && subcase == 1) || (caseClass == 10 && subcase == 2); }

Vector3d cornerPosition(int c) { return Vector3d(cornerOffsets[c][0], cornerOffsets[c][1], cornerOffsets[c][2]); }

int endCorner(int edge) {
  const int start = edgeAxisAndStart[edge][1];
  for (int c = 0; c < 8; ++c) {
    bool next = true;
    for (int axis = 0; axis < 3; ++axis) {
      const int expected = cornerOffsets[start][axis] + (axis == edgeAxisAndStart[edge][0] ? 1 : 0);
      next = next && cornerOffsets[c][axis] == expected;
    }
    if (next) return c;
  }
  throw std::logic_error("marching cubes: an edge leaves the cell");
}

Vector3d edgeMidpoint(int edge) {
  return 0.5 * (cornerPosition(edgeAxisAndStart[edge][1]) + cornerPosition(endCorner(edge)));
}

/// The edge joining two corners, -1 when they are not adjacent.
int edgeBetween(int a, int b) {
  for (int e = 0; e < 12; ++e) {
    const int s = edgeAxisAndStart[e][1];
    const int t = endCorner(e);
    if ((s == a && t == b) || (s == b && t == a)) return e;
  }
  return -1;
}

/// True when the two edges lie on a common face of the cell. A triangle edge
/// between their vertices would lie in that face, where the neighbouring
/// cell's surface meets it: loops are spanned without such edges.
bool shareFace(int u, int v) {
  if (u == 12 || v == 12) return false;
  const int ends[2][2] = {{edgeAxisAndStart[u][1], endCorner(u)}, {edgeAxisAndStart[v][1], endCorner(v)}};
  for (const auto& face : faceCorners) {
    const auto onFace = [&face](int corner) { return std::count(face, face + 4, corner) == 1; };
    if (onFace(ends[0][0]) && onFace(ends[0][1]) && onFace(ends[1][0]) && onFace(ends[1][1])) return true;
  }
  return false;
}

/// Triangles spanning the polygon loop[first..last] (a chain closed by the
/// edge last-first) with no edge between two vertices of a common face;
/// false when there is none. Tries the apex of the edge first-last in order.
bool spanChain(const std::vector<int>& loop, int first, int last, std::vector<std::array<int, 3>>& out) {
  if (last - first < 2) return true;
  for (int apex = first + 1; apex < last; ++apex) {
    if ((apex - first > 1 && shareFace(loop[first], loop[apex])) ||
        (last - apex > 1 && shareFace(loop[apex], loop[last]))) {
      continue;
    }
    std::vector<std::array<int, 3>> attempt{{loop[first], loop[apex], loop[last]}};
    if (spanChain(loop, first, apex, attempt) && spanChain(loop, apex, last, attempt)) {
      out.insert(out.end(), attempt.begin(), attempt.end());
      return true;
    }
  }
  return false;
}

/// A disk spanning the loop: a fan from the highest-numbered vertex whose
/// fan has no edge within a face, else any such triangulation.
std::vector<std::array<int, 3>> spanLoop(const std::vector<int>& loop) {
  const int n = static_cast<int>(loop.size());
  std::vector<int> apexes(loop.begin(), loop.end());
  std::sort(apexes.rbegin(), apexes.rend());
  for (const int apex : apexes) {
    const int at = static_cast<int>(std::find(loop.begin(), loop.end(), apex) - loop.begin());
    bool valid = true;
    for (int d = 2; d + 1 < n && valid; ++d) valid = !shareFace(apex, loop[(at + d) % n]);
    if (!valid) continue;
    std::vector<std::array<int, 3>> fan;
    for (int d = 1; d + 1 < n; ++d) fan.push_back({apex, loop[(at + d) % n], loop[(at + d + 1) % n]});
    return fan;
  }
  for (int start = 0; start < n; ++start) {
    std::vector<int> rotated(loop.begin() + start, loop.end());
    rotated.insert(rotated.end(), loop.begin(), loop.begin() + start);
    std::vector<std::array<int, 3>> out;
    if (spanChain(rotated, 0, n - 1, out)) return out;
  }
  throw std::logic_error("marching cubes tables: a loop cannot be spanned without an edge in a face");
}

/// The 24 rotations of the cube as corner permutations.
std::vector<std::array<int, 8>> cubeRotations() {
  std::vector<std::array<int, 8>> rotations;
  const int permutations[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& p : permutations) {
    for (int signs = 0; signs < 8; ++signs) {
      Eigen::Matrix3d r = Eigen::Matrix3d::Zero();
      for (int row = 0; row < 3; ++row) r(row, p[row]) = (signs >> row) & 1 ? -1.0 : 1.0;
      if (r.determinant() < 0) continue;
      std::array<int, 8> map{};
      for (int c = 0; c < 8; ++c) {
        const Vector3d centred = 2.0 * cornerPosition(c) - Vector3d::Ones();
        const Vector3d image = 0.5 * (r * centred + Vector3d::Ones());
        for (int d = 0; d < 8; ++d) {
          if ((cornerPosition(d) - image).norm() < 1e-12) map[c] = d;
        }
      }
      rotations.push_back(map);
    }
  }
  return rotations;
}

int popcount(int bits) {
  int n = 0;
  for (; bits; bits &= bits - 1) ++n;
  return n;
}

/// The ambiguous faces of a case (1 to 6): both diagonals equal in sign, the
/// two diagonals differing.
std::vector<int> ambiguousFaces(int caseIndex) {
  std::vector<int> faces;
  for (int f = 0; f < 6; ++f) {
    const int* q = faceCorners[f];
    const auto positive = [&](int c) { return (caseIndex >> q[c]) & 1; };
    if (positive(0) == positive(2) && positive(1) == positive(3) && positive(0) != positive(1)) faces.push_back(f + 1);
  }
  return faces;
}

/// The triangle list of one case and subcase.
TriangleList deriveTriangles(const Tables& t, int caseIndex, int subcase) {
  const int caseClass = t.caseClass[caseIndex];
  const auto positive = [&](int c) { return ((caseIndex >> c) & 1) != 0; };
  const std::vector<int>& table = t.subcase[caseClass];
  const int ambiguity = static_cast<int>(std::find(table.begin(), table.end(), subcase) - table.begin());

  // Per face: true when the positive corners meet across the face.
  bool positivesJoined[6] = {false, false, false, false, false, false};
  const std::vector<std::int8_t>& codes = t.faceTests[caseIndex];
  for (std::size_t m = 0; m < codes.size(); ++m) {
    const bool bit = (ambiguity >> m) & 1;
    positivesJoined[std::abs(codes[m]) - 1] = bit != (codes[m] < 0);
  }

  // Oriented segments on the faces: the positive side lies to the left of
  // the segment seen from outside the cell.
  int next[12];
  std::fill(next, next + 12, -1);
  const Vector3d outward[6] = {{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, -1}, {0, 0, 1}};
  for (int f = 0; f < 6; ++f) {
    const int* q = faceCorners[f];
    std::vector<std::pair<int, int>> pieces;  // (edge, edge)
    std::vector<Vector3d> positiveSide;
    std::vector<int> crossings;
    for (int c = 0; c < 4; ++c) {
      if (positive(q[c]) != positive(q[(c + 1) % 4])) crossings.push_back(edgeBetween(q[c], q[(c + 1) % 4]));
    }
    if (crossings.size() == 2) {
      Vector3d sum = Vector3d::Zero();
      int count = 0;
      for (int c = 0; c < 4; ++c) {
        if (positive(q[c])) {
          sum += cornerPosition(q[c]);
          ++count;
        }
      }
      pieces.emplace_back(crossings[0], crossings[1]);
      positiveSide.push_back(sum / count);
    } else if (crossings.size() == 4) {
      const Vector3d faceCentre =
          0.25 * (cornerPosition(q[0]) + cornerPosition(q[1]) + cornerPosition(q[2]) + cornerPosition(q[3]));
      for (int c = 0; c < 4; ++c) {
        // Cut off the corners of the sign that does not meet across the face.
        if (positive(q[c]) == positivesJoined[f]) continue;
        pieces.emplace_back(edgeBetween(q[c], q[(c + 3) % 4]), edgeBetween(q[c], q[(c + 1) % 4]));
        positiveSide.push_back(positive(q[c]) ? cornerPosition(q[c]) : faceCentre);
      }
    }
    for (std::size_t s = 0; s < pieces.size(); ++s) {
      int from = pieces[s].first;
      int to = pieces[s].second;
      const Vector3d d = edgeMidpoint(to) - edgeMidpoint(from);
      if (outward[f].cross(d).dot(positiveSide[s] - edgeMidpoint(from)) < 0) std::swap(from, to);
      ORVANE_CHECK(next[from] == -1, "marching cubes tables: edge {} of case {} leaves twice", from, caseIndex);
      next[from] = to;
    }
  }

  // Loops, each starting at its highest edge number.
  std::vector<std::vector<int>> loops;
  bool visited[12] = {false};
  for (int e = 0; e < 12; ++e) {
    if (next[e] < 0 || visited[e]) continue;
    std::vector<int> loop;
    for (int v = e; !visited[v]; v = next[v]) {
      ORVANE_CHECK(next[v] >= 0, "marching cubes tables: open loop in case {}", caseIndex);
      visited[v] = true;
      loop.push_back(v);
    }
    std::rotate(loop.begin(), std::max_element(loop.begin(), loop.end()), loop.end());
    loops.push_back(loop);
  }

  TriangleList list;
  list.usesCentre = usesCentre(caseClass, subcase);
  const auto add = [&list](int a, int b, int c) {
    list.triangles.push_back({static_cast<std::int8_t>(a), static_cast<std::int8_t>(b), static_cast<std::int8_t>(c)});
  };

  if (isTube(caseClass, subcase)) {
    ORVANE_CHECK(loops.size() == 2 && loops[0].size() == loops[1].size(),
                 "marching cubes tables: the tube of case {} needs two equal loops", caseIndex);
    const std::vector<int>& a = loops[0];
    // The second loop runs against the first along the tube.
    std::vector<int> c(loops[1].rbegin(), loops[1].rend());
    std::rotate(c.rbegin(), c.rbegin() + 1, c.rend());
    const int n = static_cast<int>(a.size());
    // The pairing of the two loops with the shortest rungs, none of them
    // within a face where that is possible; ties go to the pairing that
    // gives the first vertex the lowest partner. (The tube of class 10 runs
    // between two faces and cannot keep out of them: two of its walls lie in
    // those faces, on their middle part, which the face test gave to the
    // other sign.)
    int bestShift = -1;
    bool bestValid = false;
    double bestCost = 1e300;
    for (int shift = 0; shift < n; ++shift) {
      double cost = 0.0;
      bool valid = true;
      for (int i = 0; i < n; ++i) {
        const int partner = c[(i + shift) % n];
        valid = valid && !shareFace(a[i], partner);
        cost += (edgeMidpoint(a[i]) - edgeMidpoint(partner)).squaredNorm();
      }
      const bool better = bestShift < 0 || (valid && !bestValid) ||
                          (valid == bestValid && (cost < bestCost - 1e-9 ||
                                                  (cost < bestCost + 1e-9 && c[shift] < c[bestShift])));
      if (better) {
        bestValid = valid;
        bestCost = cost;
        bestShift = shift;
      }
    }
    std::rotate(c.begin(), c.begin() + bestShift, c.end());
    // Each quad a_i a_i+1 c_i+1 c_i is split along a_i+1 c_i unless only
    // that diagonal lies within a face.
    for (int i = 0; i < n; ++i) {
      const int a0 = a[i];
      const int a1 = a[(i + 1) % n];
      const int c0 = c[i];
      const int c1 = c[(i + 1) % n];
      if (!shareFace(a1, c0) || shareFace(a0, c1)) {
        add(a0, a1, c0);
        add(a1, c1, c0);
      } else {
        add(a0, a1, c1);
        add(a0, c1, c0);
      }
    }
    return list;
  }

  std::size_t longest = 0;
  for (std::size_t l = 1; l < loops.size(); ++l) {
    if (loops[l].size() > loops[longest].size()) longest = l;
  }
  for (std::size_t l = 0; l < loops.size(); ++l) {
    const std::vector<int>& loop = loops[l];
    const int n = static_cast<int>(loop.size());
    if (list.usesCentre && l == longest) {
      for (int i = 0; i < n; ++i) add(loop[i], loop[(i + 1) % n], 12);
    } else {
      for (const auto& t : spanLoop(loop)) add(t[0], t[1], t[2]);
    }
  }
  return list;
}

Tables derive() {
  Tables t;

  // Classes: orbits under rotation and sign inversion, named by their smallest case.
  const auto rotations = cubeRotations();
  ORVANE_CHECK(rotations.size() == 24, "marching cubes tables: {} cube rotations", rotations.size());
  std::map<int, int> classOfRepresentative;
  for (int c = 0; c < 15; ++c) classOfRepresentative[classRepresentative[c]] = c;
  for (int caseIndex = 0; caseIndex < 256; ++caseIndex) {
    int smallest = 256;
    for (const auto& map : rotations) {
      int image = 0;
      for (int c = 0; c < 8; ++c) {
        if ((caseIndex >> c) & 1) image |= 1 << map[c];
      }
      smallest = std::min({smallest, image, 255 - image});
    }
    ORVANE_CHECK(classOfRepresentative.count(smallest) == 1, "marching cubes tables: no class starts at case {}",
                 smallest);
    t.caseClass[caseIndex] = static_cast<std::uint8_t>(classOfRepresentative[smallest]);
  }

  // Face tests: the ambiguous faces, in the listed order where a case has several.
  for (int caseIndex = 0; caseIndex < 256; ++caseIndex) {
    std::vector<int> faces = ambiguousFaces(caseIndex);
    for (const FaceOrder& order : faceOrders) {
      if (order.caseIndex != caseIndex) continue;
      std::vector<int> a = faces;
      std::vector<int> b = order.faces;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      ORVANE_CHECK(a == b, "marching cubes tables: the listed faces of case {} are not its ambiguous faces",
                   caseIndex);
      faces = order.faces;
    }
    ORVANE_CHECK(faces.size() <= 1 || std::any_of(std::begin(faceOrders), std::end(faceOrders),
                                                   [&](const FaceOrder& o) { return o.caseIndex == caseIndex; }),
                 "marching cubes tables: case {} has no face order", caseIndex);
    const bool mostlyPositive = popcount(caseIndex) > 4;
    for (int f : faces) t.faceTests[caseIndex].push_back(static_cast<std::int8_t>(mostlyPositive ? -f : f));
    const int caseClass = t.caseClass[caseIndex];
    t.interiorTest[caseIndex] = (caseClass == 4 || caseClass == 10) ? (mostlyPositive ? -1 : 1) : 0;
  }
  for (int c = 0; c < 15; ++c) t.subcase[c] = subcaseTable[c];

  for (int caseIndex = 0; caseIndex < 256; ++caseIndex) {
    const int caseClass = t.caseClass[caseIndex];
    if (caseClass == 0) {
      t.triangles[caseIndex].resize(1);
      continue;
    }
    for (int s = 0; s < subcaseCount[caseClass]; ++s) t.triangles[caseIndex].push_back(deriveTriangles(t, caseIndex, s));
  }
  return t;
}

}  // namespace

const Tables& tables() {
  static const Tables derived = derive();
  return derived;
}

}  // namespace MarchingCubesTables
