/*
 * Copies geometry between Maya's arrays and the mesh classes, in both directions. Vertices keep
 * their order, so face indices carry over unchanged. The functions that return Maya data report
 * failure through an optional status pointer.
 */
#include "Maya/plugins/qMaya/MayaHaldenMeshUtils.h"

#include <vector>

#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>

#include "Core/ErrorHandling.h"
#include "Core/corelog.h"
#include "Halden/objMesh.h"
#include "Halden/tetMesh.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"

std::shared_ptr<ObjMesh> createObjMesh(const MPointArray& points, const MIntArray& triangles) {
  if (points.length() == 0 || triangles.length() == 0) return {};
  std::vector<double> positions;
  positions.reserve(3 * static_cast<std::size_t>(points.length()));
  for (const Eigen::Vector3d& p : qMaya::toPositionVector(points)) positions.insert(positions.end(), {p.x(), p.y(), p.z()});
  const std::vector<int> indices = qMaya::toIntVector(triangles);
  // The integer division drops the remainder: 7 indices make 2 triangles.
  return std::make_shared<ObjMesh>(Orvane::narrow<int>(points.length()), positions.data(),
                                   Orvane::narrow<int>(indices.size() / 3), indices.data());
}

MObject tetMeshToMayaMesh(const ::TetMesh& mesh, MStatus* status) {
  // With no vertices the map has zero rows and reads nothing from this array, which just gives it
  // a valid pointer.
  static const double none[3] = {0, 0, 0};
  const double* vertices = mesh.getNumVertices() > 0 ? mesh.getVertices() : none;
  const Eigen::Map<const qMaya::PointRows> points(vertices, mesh.getNumVertices(), 3);
  return qMaya::createMeshFromTets(points, Orvane::tetIndicesMap(mesh), status);
}

// Maya wants one vertex count per face and one flat list of corners: a quad 0 1 2 3 and a triangle
// 2 1 4 give counts 4, 3 and seven connects.
MObject objMeshToMayaMesh(const ObjMesh& mesh, MStatus* status) {
  MIntArray counts, connects;
  for (int g = 0; g < mesh.getNumGroups(); ++g) {
    const ObjMesh::Group& group = mesh.getGroup(g);
    for (const ObjMesh::Face& face : group.faces) {
      counts.append(face.getNumVertices());
      for (int k = 0; k < face.getNumVertices(); ++k) connects.append(face.getVertex(k).positionIndex);
    }
  }
  MPointArray points;
  points.setLength(static_cast<unsigned int>(mesh.getNumVertices()));
  for (int v = 0; v < mesh.getNumVertices(); ++v) {
    const Eigen::Vector3d& p = mesh.getPosition(v);
    points[static_cast<unsigned int>(v)] = MPoint(p.x(), p.y(), p.z(), 1.0);
  }
  MStatus s;
  MFnMeshData dataFn;
  MObject data = dataFn.create(&s);
  if (!s) {
    corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "Error creating empty mesh");
    qMaya::setStatus(status, s);
    return MObject();
  }
  // With data as the parent, Maya builds the mesh inside that object, so data is what the caller
  // gets back.
  MFnMesh().create(static_cast<int>(points.length()), static_cast<int>(counts.length()), points, counts, connects,
                   data, &s);
  if (!s) {
    corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "Error creating mesh");
    qMaya::setStatus(status, s);
    return MObject();
  }
  qMaya::setStatus(status, MStatus::kSuccess);
  return data;
}
