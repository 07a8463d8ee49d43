/*
 * Moves mesh geometry between Maya's arrays and data handles and the engine's vectors, and builds
 * or copies Maya meshes. Reading goes through getMeshPointsAndTriangles, which fills Maya arrays;
 * meshArraysToVectors turns these into Eigen vectors, and setMesh takes them over by move. The
 * data block readers first pick a mesh object from a handle and then join the same path, while
 * getWorldPoints fetches points alone. Matrices change convention only in toAffine3d and
 * toMMatrix, so code that mixes both kinds must convert there before multiplying. Failures travel
 * back as an MStatus or as a null object.
 */
#include "Maya/qMayaUtils/MayaMeshUtils.h"

#include <string>

#include <maya/MArrayDataHandle.h>
#include <maya/MFnMeshData.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"

namespace qMaya {

namespace {
// Logs and hands the same status back, so a caller can report and return in one statement.
MStatus fail(const MStatus& s, const char* message) {
  ORVANE_LOG(corelog::Verbosity_ERROR, "{}", message);
  return s;
}
}  // namespace

// Maya returns one triangle count per polygon and a flat list of vertex indices, three per
// triangle. A quad followed by a triangle gives trianglesPerPolygon {2, 1}, triangleCount 3, nine
// entries in triangleVertices and perTriangleCounts {3, 3, 3}. An invalid mesh is refused before
// any output is written.
MStatus getMeshPointsAndTriangles(const MFnMesh& mesh, int& triangleCount, MPointArray& points,
                                  MIntArray& trianglesPerPolygon, MIntArray& triangleVertices,
                                  MIntArray& perTriangleCounts, MSpace::Space space) {
  if (!isValidMesh(mesh)) return MStatus::kInvalidParameter;
  MStatus s = mesh.getPoints(points, space);
  if (!s) return fail(s, "Error extracting points from mesh.");
  if (!(s = mesh.getTriangles(trianglesPerPolygon, triangleVertices))) return fail(s, "Error extracting triangles from mesh.");
  triangleCount = 0;
  for (unsigned int i = 0; i < trianglesPerPolygon.length(); ++i) triangleCount += trianglesPerPolygon[i];
  perTriangleCounts.setLength(Orvane::narrow<unsigned int>(triangleCount));
  for (unsigned int i = 0; i < perTriangleCounts.length(); ++i) perTriangleCounts[i] = 3;
  return MStatus::kSuccess;
}

void meshArraysToVectors(const MIntArray& triangleVertices, const MPointArray& points, Triangles& triangles,
                         Points& positions) {
  // Integer division ignores an incomplete triple at the end, so the reads at 3 * t + 2 stay
  // inside the array.
  const unsigned int count = triangleVertices.length() / 3;
  triangles.resize(count);
  for (unsigned int t = 0; t < count; ++t)
    triangles[t] = Eigen::Vector3i(triangleVertices[3 * t], triangleVertices[3 * t + 1], triangleVertices[3 * t + 2]);
  positions = toPositionVector(points);
}

// Works in local Maya arrays and fills the outputs only after the read has succeeded, so a failure
// leaves all of them as they were.
MStatus extractMeshVectors(const MFnMesh& mesh, MSpace::Space space, Points& points, Triangles& triangles,
                           std::vector<int>* polygonOfTriangle) {
  int total = 0;
  MPointArray mayaPoints;
  MIntArray perPolygon, vertices, perTriangle;
  const MStatus s = getMeshPointsAndTriangles(mesh, total, mayaPoints, perPolygon, vertices, perTriangle, space);
  if (!s) return s;
  meshArraysToVectors(vertices, mayaPoints, triangles, points);
  if (polygonOfTriangle) {
    polygonOfTriangle->clear();
    polygonOfTriangle->reserve(static_cast<std::size_t>(total));
    // Triangles come grouped by polygon in polygon order, so repeating each polygon's index by its
    // triangle count gives the map: {2, 1} becomes {0, 0, 1}. A polygon with no triangles adds
    // nothing.
    for (unsigned int p = 0; p < perPolygon.length(); ++p)
      polygonOfTriangle->insert(polygonOfTriangle->end(), static_cast<std::size_t>(perPolygon[p]), static_cast<int>(p));
  }
  return s;
}

MPlug findWorldMeshPlug(const MFnDependencyNode& fn, MStatus* status) {
  if (!hasObject(fn)) {
    setStatus(status, MStatus::kInvalidParameter);
    return MPlug();
  }
  return findFirstElementPlug(fn, "worldMesh", status);
}

// The vectors are built locally and moved into `out` only on success, so a failed read keeps the
// mesh that `out` held before.
MStatus extractTriMeshInSpace(const MFnMesh& mesh, MSpace::Space space, Orvane::TriMeshData& out,
                              std::vector<int>* polygonOfTriangle) {
  Points points;
  Triangles triangles;
  const MStatus s = extractMeshVectors(mesh, space, points, triangles, polygonOfTriangle);
  if (s) out.setMesh(std::move(points), std::move(triangles));
  return s;
}

MStatus extractTriMesh(const MFnMesh& mesh, MSpace::Space space, Orvane::TriMeshData& out) {
  return extractTriMeshInSpace(mesh, space, out);
}

MStatus extractTriMeshObjectSpace(const MFnMesh& mesh, Orvane::TriMeshData& out) {
  return extractTriMeshInSpace(mesh, MSpace::kObject, out);
}

// Only kWorld asks Maya for the mesh with the handle's matrix applied; any other space gets the
// untransformed mesh.
MObject meshFromDataHandle(const MDataHandle& handle, MSpace::Space space) {
  return space == MSpace::kWorld ? handle.asMeshTransformed() : handle.asMesh();
}

MStatus readInputMesh(MDataBlock& block, const MObject& attribute, MSpace::Space space, MPointArray& points,
                      MIntArray& triangleVertices) {
  // Cleared before the handle is requested, so a failed request leaves empty arrays instead of
  // those of an earlier evaluation.
  points.clear();
  triangleVertices.clear();
  MStatus s;
  const MDataHandle handle = block.inputValue(attribute, &s);
  if (!s) return s;
  int total = 0;
  // The polygon and triangle counts are needed only to call the shared reader and are dropped
  // here.
  MIntArray perPolygon, perTriangle;
  return getMeshPointsAndTriangles(MFnMesh(meshFromDataHandle(handle, space)), total, points, perPolygon,
                                   triangleVertices, perTriangle, space);
}

MStatus inputMeshArrays(MDataBlock& block, const MObject& attribute, MSpace::Space space, MPointArray& points,
                        MIntArray& triangleVertices) {
  return readInputMesh(block, attribute, space, points, triangleVertices);
}

MStatus inputMeshArraysWorld(MDataBlock& block, const MObject& attribute, MPointArray& points,
                             MIntArray& triangleVertices) {
  return readInputMesh(block, attribute, MSpace::kWorld, points, triangleVertices);
}

// Fixed to world space. The vectors are written only after a successful read, so on failure the
// caller's old contents remain.
MStatus inputMeshPointsAndTriangles(MDataBlock& block, const MObject& attribute, Points& points, Triangles& triangles) {
  MPointArray mayaPoints;
  MIntArray vertices;
  const MStatus s = readInputMesh(block, attribute, MSpace::kWorld, mayaPoints, vertices);
  if (s) meshArraysToVectors(vertices, mayaPoints, triangles, points);
  return s;
}

MStatus inputTriMesh(MDataBlock& block, const MObject& attribute, MSpace::Space space, Orvane::TriMeshData& out) {
  MPointArray mayaPoints;
  MIntArray vertices;
  const MStatus s = readInputMesh(block, attribute, space, mayaPoints, vertices);
  if (!s) return s;
  Points points;
  Triangles triangles;
  meshArraysToVectors(vertices, mayaPoints, triangles, points);
  out.setMesh(std::move(points), std::move(triangles));
  return s;
}

MObject inputMeshObject(MDataBlock& block, const MObject& attribute, MSpace::Space space) {
  MStatus s;
  const MDataHandle handle = block.inputValue(attribute, &s);
  if (!s) {
    fail(s, "Failure to get mesh data handle");
    return MObject();
  }
  return meshFromDataHandle(handle, space);
}

// The index is the logical one of the array attribute, not a position among the existing elements.
// With elements 0 and 5 present, index 5 reaches the second one and index 1 fails the jump. A
// failed jump and a failed read both end in the shared error below, which returns a null object.
MObject inputMeshArrayElement(unsigned int index, MDataBlock& block, const MObject& attribute, MSpace::Space space) {
  MStatus s;
  MArrayDataHandle array = block.inputArrayValue(attribute, &s);
  if (!s) {
    fail(s, "Failure to get mesh array data handle");
    return MObject();
  }
  if (s = array.jumpToElement(index); s) {
    const MDataHandle element = array.inputValue(&s);
    if (s) {
      ORVANE_LOG(corelog::Verbosity_DETAIL, "Element count of mesh array: {}. Accessing element: {}",
                 array.elementCount(), index);
      return meshFromDataHandle(element, space);
    }
  }
  fail(s, "Failure to get mesh data handle");
  return MObject();
}

// Reads object space points and applies the world matrix itself, so that both transforms can be
// merged into one.
MStatus getWorldPoints(const MFnMesh& mesh, const Eigen::Affine3d& transform, Points& out) {
  MPointArray points;
  MStatus s = mesh.getPoints(points, MSpace::kObject);
  if (!s) return fail(s, "Failure reading mesh points");
  if (points.length() == 0) return s;
  const MMatrix world = getInclusiveMatrix(mesh, &s);
  if (!s) return fail(s, "Failure getting inclusive world matrix for mesh");
  // The right-hand factor acts first: a point goes to world space and then through `transform`.
  // With a world matrix that moves x by 1 and a transform that scales by 2, the origin lands at x
  // = 2; the reverse order would give 1.
  const Eigen::Affine3d map = transform * toAffine3d(world);
  out.resize(points.length());
  for (unsigned int i = 0; i < points.length(); ++i) out[i] = map * fromMPoint(points[i]);
  return s;
}

MStatus extractTransformedMeshVectors(const MFnMesh& mesh, const Eigen::Affine3d& transform, Points& points,
                                      Triangles& triangles) {
  const MStatus s = extractMeshVectors(mesh, MSpace::kWorld, points, triangles);
  // The points are already in world space here, so `transform` is applied on top of the mesh's
  // placement, in place.
  if (s)
    for (Eigen::Vector3d& p : points) p = transform * p;
  return s;
}

MStatus extractTransformedTriMesh(const MFnMesh& mesh, const Eigen::Affine3d& transform, Orvane::TriMeshData& out) {
  Points points;
  Triangles triangles;
  const MStatus s = extractTransformedMeshVectors(mesh, transform, points, triangles);
  if (s) out.setMesh(std::move(points), std::move(triangles));
  return s;
}

// Takes the placement from matrixData and not from the mesh's own position in the DAG, which is
// why the points are read in object space. `matrix` is already written when a later mesh read
// fails.
MStatus extractTriMeshWithMatrixData(const MFnMesh& mesh, const MFnMatrixData& matrixData,
                                     const Eigen::Affine3d& transform, MMatrix& matrix, Points& points,
                                     Points& transformed, Triangles& triangles) {
  if (!isValidMesh(mesh) || !hasObject(matrixData)) return MStatus::kInvalidParameter;
  MStatus s;
  matrix = matrixData.matrix(&s);
  if (!s) return fail(s, "Could not extract MMatrix from MFnMatrixData.");
  int total = 0;
  MPointArray mayaPoints;
  MIntArray perPolygon, vertices, perTriangle;
  s = getMeshPointsAndTriangles(mesh, total, mayaPoints, perPolygon, vertices, perTriangle, MSpace::kObject);
  if (!s) return fail(s, "Couldn't extract components from Maya mesh.");
  // Applied while the points are still Maya's, since MMatrix multiplies row vectors; `transform`
  // follows after the conversion. Both outputs keep the vertex order, so transformed[i] belongs to
  // points[i] and `triangles` indexes either.
  transformPoints(mayaPoints, matrix);
  meshArraysToVectors(vertices, mayaPoints, triangles, points);
  transformed.resize(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) transformed[i] = transform * points[i];
  return s;
}

// Divides by w, so (2, 4, 6, 2) becomes (1, 2, 3). It works on a copy because cartesianize changes
// the point it is called on.
Eigen::Vector3d fromMPoint(const MPoint& p) {
  MPoint c = p;
  c.cartesianize();
  return {c.x, c.y, c.z};
}

MPoint toMPoint(const Eigen::Vector3d& p) { return MPoint(p.x(), p.y(), p.z(), 1.0); }

Points toPositionVector(const MPointArray& points) {
  Points out(points.length());
  for (unsigned int i = 0; i < points.length(); ++i) out[i] = fromMPoint(points[i]);
  return out;
}

// Vectors carry no w, so the components are copied without the division that points need.
Points fromMVectorArray(const MVectorArray& vectors) {
  Points out(vectors.length());
  for (unsigned int i = 0; i < vectors.length(); ++i) out[i] = {vectors[i].x, vectors[i].y, vectors[i].z};
  return out;
}

MPointArray toMPointArray(const Points& points) {
  MPointArray out(Orvane::narrow<unsigned int>(points.size()), MPoint());
  for (unsigned int i = 0; i < out.length(); ++i) out[i] = toMPoint(points[i]);
  return out;
}

MPointArray rowsToMPointArray(const Eigen::Ref<const PointRows>& rows) {
  MPointArray out(Orvane::narrow<unsigned int>(rows.rows()), MPoint());
  for (unsigned int i = 0; i < out.length(); ++i) out[i] = MPoint(rows(i, 0), rows(i, 1), rows(i, 2), 1.0);
  return out;
}

// The matrix is in Maya's row-vector form and is applied after the conversion, so no transpose is
// needed.
MPointArray toMPointArrayTransformed(const Points& points, const MMatrix& matrix) {
  MPointArray out = toMPointArray(points);
  transformPoints(out, matrix);
  return out;
}

MPointArray flatToMPointArrayTransformed(const Eigen::Ref<const PointRows>& rows, const MMatrix& matrix) {
  MPointArray out = rowsToMPointArray(rows);
  transformPoints(out, matrix);
  return out;
}

MVector toMVector(const Eigen::Vector3d& v) { return MVector(v.x(), v.y(), v.z()); }

MVectorArray toMVectorArray(const Points& vectors) {
  MVectorArray out(Orvane::narrow<unsigned int>(vectors.size()), MVector());
  for (unsigned int i = 0; i < out.length(); ++i) out[i] = toMVector(vectors[i]);
  return out;
}

MDoubleArray toMDoubleArray(const std::vector<double>& values) {
  MDoubleArray out(Orvane::narrow<unsigned int>(values.size()), 0.0);
  for (unsigned int i = 0; i < out.length(); ++i) out[i] = values[i];
  return out;
}

std::vector<int> toIntVector(const MIntArray& values) {
  std::vector<int> out(values.length());
  for (unsigned int i = 0; i < values.length(); ++i) out[i] = values[i];
  return out;
}

Orvane::Span<const float> fromMFloatArray(const MFloatArray& values) {
  // An empty array has no element 0 whose address could be taken, so it yields an empty span.
  return values.length() ? Orvane::Span<const float>(&values[0], values.length()) : Orvane::Span<const float>();
}

Orvane::Span<const MPoint> mapMPointArray(const MPointArray& points) {
  return points.length() ? Orvane::Span<const MPoint>(&points[0], points.length()) : Orvane::Span<const MPoint>();
}

// Swapping the indices moves the translation from Maya's last row to Eigen's last column:
// matrix(3, 0) = 5 becomes element (0, 3). Eigen treats the last row of an Affine3d as (0, 0, 0,
// 1), so the MMatrix must have 0, 0, 0, 1 in its last column.
Eigen::Affine3d toAffine3d(const MMatrix& matrix) {
  Eigen::Affine3d out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.matrix()(c, r) = matrix(r, c);
  return out;
}

MMatrix toMMatrix(const Eigen::Affine3d& transform) {
  MMatrix out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[r][c] = transform.matrix()(c, r);
  return out;
}

// Multiplies in place as row vector times matrix. The w component is kept, and fromMPoint divides
// by it later.
void transformPoints(MPointArray& points, const MMatrix& matrix) {
  for (unsigned int i = 0; i < points.length(); ++i) points[i] *= matrix;
}

// Compares connectivity only; positions play no part. Cheap counts are checked before the
// per-polygon lists. Lists must agree entry by entry, so a quad stored as 0 1 2 3 differs from the
// same quad stored as 1 2 3 0. Any failed query counts as different.
bool sameMeshTopology(const MObject& a, const MObject& b) {
  if (!a.hasFn(MFn::kMesh) || !b.hasFn(MFn::kMesh)) return false;
  const MFnMesh ma(a), mb(b);
  MStatus sa, sb;
  if (ma.numVertices(&sa) != mb.numVertices(&sb) || !sa || !sb) return false;
  const int polygons = ma.numPolygons(&sa);
  if (polygons != mb.numPolygons(&sb) || !sa || !sb) return false;
  MIntArray va, vb;
  for (int p = 0; p < polygons; ++p) {
    if (!ma.getPolygonVertices(p, va) || !mb.getPolygonVertices(p, vb) || va.length() != vb.length()) return false;
    for (unsigned int k = 0; k < va.length(); ++k)
      if (va[k] != vb[k]) return false;
  }
  return true;
}

MObject createMeshFromTets(const Eigen::Ref<const PointRows>& vertices, const Eigen::Ref<const TetRows>& tets,
                           MStatus* status) {
  const int n = Orvane::narrow<int>(vertices.rows());
  const int m = Orvane::narrow<int>(tets.rows());
  // Widened to 64 bits before multiplying, so that the product cannot overflow int ahead of the
  // narrowing. Two tetrahedra give 8 faces and 24 connects.
  const int faces = Orvane::narrow<int>(4 * static_cast<std::int64_t>(m));
  // Every element is written below: grown without a fill first.
  MIntArray connects;
  connects.setLength(Orvane::narrow<unsigned int>(3 * static_cast<std::int64_t>(faces)));
  // With no tetrahedra there is no first element to point at; the loop below then has an empty
  // range and never uses the null pointer.
  int* out = connects.length() ? &connects[0] : nullptr;
  // Tetrahedron t writes only entries 12 * t to 12 * t + 11, so the tasks share no element and
  // need no lock.
  tbb::parallel_for(tbb::blocked_range<int>(0, m), [&](const tbb::blocked_range<int>& range) {
    for (int t = range.begin(); t != range.end(); ++t) {
      const int a = tets(t, 0), b = tets(t, 1), c = tets(t, 2), d = tets(t, 3);
      // The windings face outward when d lies on the side that the normal of (a, b, c) points to,
      // as with the origin and the unit points on x, y and z; a tetrahedron of the other
      // orientation comes out inverted. Faces shared by neighbours are kept twice, once per
      // tetrahedron.
      const int face[12] = {c, b, a, d, c, a, b, d, a, c, d, b};
      std::copy(face, face + 12, out + 12 * static_cast<std::ptrdiff_t>(t));
    }
  });
  const MIntArray counts(static_cast<unsigned int>(faces), 3);
  MStatus s;
  MFnMeshData data;
  MObject owner = data.create(&s);
  // The mesh is built inside the data object `owner`, and that object is what the caller receives.
  // This step is skipped if creating the data failed, so `s` still holds that error.
  if (s) MFnMesh().create(n, faces, rowsToMPointArray(vertices), counts, connects, owner, &s);
  setStatus(status, s);
  return s ? owner : MObject();
}

// Runs the modifier twice, because later steps depend on the results of earlier ones, and leaves
// the shading assignment queued for the caller's next doIt. Operations the caller had already
// queued run with the first doIt. An error returns a null object, and steps already carried out
// are not rolled back here.
MObject copyMeshToNewTransform(const MFnMesh& source, const MString& suffix, MDagModifier& modifier, MStatus* status) {
  const auto failed = [&](const MStatus& s, const char* message) {
    setStatus(status, fail(s, message));
    return MObject();
  };
  if (!hasObject(source)) {
    setStatus(status, MStatus::kInvalidParameter);
    return MObject();
  }
  MStatus s;
  const MObject transform = modifier.createNode("transform", MObject::kNullObj, &s);
  if (!s) return failed(s, "Error creating transform node.");
  // The shape is copied directly under the new transform and is not an operation queued on the
  // modifier.
  const MObject mesh = MFnMesh().copy(source.object(), transform, &s);
  if (!s) return failed(s, "Error copying mesh object.");
  if (!(s = modifier.doIt())) return failed(s, "Error executing dagMod.");
  // For an instanced source only the first parent supplies the name: parent "body" with suffix
  // "_copy" asks for "body_copy".
  const MObject parent = source.parent(0, &s);
  if (!s) return failed(s, "Error getting parent of given mesh.");
  const MString parentName = MFnDependencyNode(parent).name(&s);
  if (!s) return failed(s, "Error getting name of parent of given mesh.");
  if (!(s = renameNode(MFnDagNode(transform), parentName + suffix, modifier)))
    return failed(s, "Error setting name of parent of new mesh.");
  // The rename must have run before the path is read, because the queued command stores the path
  // as text and would otherwise name the transform's old path.
  if (!(s = modifier.doIt())) return failed(s, "Error executing dagMod.");
  const MString path = MFnDagNode(mesh).fullPathName(&s);
  if (!s) return failed(s, "Error getting full path name of new mesh.");
  if (!isMelSafeName(path)) return failed(MStatus::kInvalidParameter, "Error executing 'sets' command.");
  if (!(s = modifier.commandToExecute("sets -e -forceElement initialShadingGroup " + path)))
    return failed(s, "Error executing 'sets' command.");
  setStatus(status, s);
  return mesh;
}

// Rebuilds an MFnMesh from the node's object, so `mesh` must be attached to a mesh shape and not
// to its transform.
MObject copyMesh(const MFnDagNode& mesh, MDagModifier& modifier, MStatus* status) {
  return copyMeshToNewTransform(MFnMesh(mesh.object()), "", modifier, status);
}

}  // namespace qMaya
