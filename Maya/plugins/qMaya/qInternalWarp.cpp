/*
 * Builds and solves a harmonic warp from a source cage to a target cage inside a tet mesh.
 * initializeHarmonic drives it: generateTetMesh meshes the source or reads the stored mesh back,
 * then solveHarmonicProblem hands cage, target points and mesh to the warper. The tet mesh and its
 * hash live in two plugs that must stay in step, so the mesh is written first and the hash after
 * it. tetMesh is the mesh in its source shape and displayTetMesh the one to draw, which is the
 * warped mesh after a successful solve. setDrawData copies both into the draw record.
 */
#include "Maya/plugins/qMaya/qInternalWarp.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include <maya/MArrayDataBuilder.h>
#include <maya/MArrayDataHandle.h>
#include <maya/MDataHandle.h>
#include <maya/MFnMesh.h>

#include "Core/Logging.h"
#include "Core/corelog.h"
#include "Halden/aabb.h"
#include "Halden/generateSurfaceMesh.h"
#include "Halden/tetMesh.h"
#include "Maya/plugins/qMaya/qTetNode.h"
#include "Maya/qMayaUtils/MayaCacheUtils.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Tavrin/EmbeddedTriMesh.h"
#include "Tavrin/TetMeshRedGreen.h"

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

namespace {
// Folds one value into a running hash with unsigned arithmetic, which wraps modulo 2^64. The order
// of the calls matters, and the added constant moves h even for zeros: combine(0, 0) is
// 0xe6546b64. The result is kept in scenes, so a change to these steps makes stored tet meshes
// look outdated and has them meshed again.
std::uint64_t combine(std::uint64_t h, std::uint64_t v) {
  const std::uint64_t m = 0xc6a4a7935bd1e995ull;
  std::uint64_t k = v * m;
  k ^= k >> 47;
  k *= m;
  h ^= k;
  h *= m;
  h += 0xe6546b64ull;
  return h;
}
// 0.0 and -0.0 compare equal but differ in their sign bit, so both are mapped to 0 to give equal
// sizes equal hashes. Other values hash by their exact bits, so the smallest change counts.
std::uint64_t hashDouble(double x) {
  if (x == 0.0) return 0;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}
}  // namespace

qInternalWarp::~qInternalWarp() = default;

std::uint64_t qInternalWarp::combineHash(std::uint64_t h, std::uint64_t v) { return combine(h, v); }

// Chains the cage hash, the tet size and the resolution in this fixed order. The surface penalty
// is not part of it: changing the penalty needs a new solve but no new tet mesh.
std::uint64_t qInternalWarp::meshingHash(std::uint64_t meshHash, double tetSize, int maxResolution) {
  return combine(combine(meshHash, hashDouble(tetSize)),
                 static_cast<std::uint64_t>(static_cast<std::int64_t>(maxResolution)));
}

std::shared_ptr<::TetMesh> qInternalWarp::tetMeshFromMayaMesh(const MObject& mesh, MStatus& status) {
  // Failure is the default, so the early returns need not set the status again.
  status = MStatus::kFailure;
  if (mesh.isNull()) {
    QERR << "Failure reading amh_tetMesh attribute - qInternalWarp.";
    return nullptr;
  }
  Orvane::TriMeshData record;
  if (!qMaya::extractTriMesh(MFnMesh(mesh), MSpace::kObject, record)) {
    QERR << "Failure reading Maya trimesh stored in amh*_tetMesh attribute - qInternalWarp.";
    return nullptr;
  }
  // A partial group of triangles is not a tet: refuse it rather than drop it.
  std::shared_ptr<::TetMesh> tets =
      record.triangles.size() % 4 == 0 ? makeTetMesh(record.view()) : std::shared_ptr<::TetMesh>();
  // An empty mesh passes the multiple-of-four test as well, so the element count is checked too.
  // Eight triangles can give two tets, while ten are refused because 10 % 4 leaves 2.
  if (!tets || tets->getNumElements() == 0) {
    QERR << "Failure converting Maya trimesh stored in amh*_tetMesh attribute to tet mesh - qInternalWarp.";
    return nullptr;
  }
  status = MStatus::kSuccess;
  return tets;
}

// Leaves tetMesh, displayTetMesh and surfaceTriangles describing the current source cage. The
// stored hash picks the path: a different one meshes the cage and rewrites both plugs, an equal
// one converts the stored mesh back without running the generator.
MStatus qInternalWarp::generateTetMesh(MDataBlock& block) {
  Orvane::ProfileScope scope("qInternalWarp::generateTetMesh");
  MStatus s;
  // The lower bound turns a size of 0 into the smallest step above 1.0 of a double, about 2.2e-16,
  // so the mesher is given a positive size. The hash uses the clamped value.
  const double tetSize = qMaya::inputDoubleClamped(block, tetSizeAttribute(), 2.220446049250313e-16, 1e10, &s);
  if (!s) {
    QERR << "Error reading tetSize attribute - qInternalWarp.";
    return s;
  }
  const int maxResolution = qMaya::inputIntAtLeast(block, maxResolutionAttribute(), 1, &s);
  if (!s) {
    QERR << "Error reading maxResolution attribute - qInternalWarp.";
    return s;
  }
  MObject cageObject = qMaya::inputMeshObject(block, sourceMeshAttribute(), MSpace::kWorld);
  MFnMesh cage(cageObject, &s);
  if (cageObject.isNull() || !s) {
    QERR << "Error: retrieving sourceMesh attribute - qInternalWarp.";
    return MStatus::kFailure;
  }
  const std::uint64_t meshHash = qMaya::hashMesh(cage, &s);
  if (!s) {
    QERR << "Error: could not compute the hash of the mesh - qInternalWarp.";
    return s;
  }
  const std::uint64_t hash = meshingHash(meshHash, tetSize, maxResolution);
  if (qMaya::inputHashDiffers(block, cacheHashAttribute(), hash)) {
    Points points;
    std::vector<Eigen::Vector3i> triangles;
    s = qMaya::inputMeshPointsAndTriangles(block, sourceMeshAttribute(), points, triangles);
    if (!s) {
      QERR << "Failure reading sourceMesh attribute - qInternalWarp.";
      return s;
    }
    Orvane::TetMeshRedGreen::Parameters options;
    options.tetSize = tetSize;
    options.surfaceOnly = false;
    options.emptyCavities = false;
    options.refinementPropagation = 0.0f;
    options.maxResolution = maxResolution;
    options.surfaceRefinement = 0.0f;
    Orvane::TetMeshRedGreen::ResolutionCheck report{0, 256, 1.0};
    Eigen::Matrix3Xd positions(3, static_cast<Eigen::Index>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i) positions.col(static_cast<Eigen::Index>(i)) = points[i];
    // Checked before the generator runs, so a tet size too fine for the allowed resolution ends in
    // a message with usable numbers instead of a long meshing run.
    if (!Orvane::TetMeshRedGreen::checkResolution(positions, options, report)) {
      MString text = "Tet meshing failed in the qInternalWarp node.\nMax Resolution is too small for the requested "
                     "Tet Size.\nIncrease Tet Size to ";
      text += report.suggestedTetSize;
      // A required resolution below 1 means there is none to suggest. With 0 the text ends after
      // the tet size; with 300 it goes on with ", or Max Resolution to 300."
      if (report.requiredResolution < 1) {
        text += ".\n";
      } else {
        text += ", or Max Resolution to ";
        text += report.requiredResolution;
        text += ".\n";
      }
      QERR << text.asChar();
      QERR << "Tet meshing failed due to insufficient resolution - qInternalWarp.";
      return MStatus::kFailure;
    }
    try {
      // The cage is moved into a member because the generator works on a view of it, which must
      // stay valid until update is done. points and triangles must not be read after this line.
      generatorCage = Orvane::TriMeshData(std::move(points), std::move(triangles));
      generator.setCage(generatorCage.view());
      generator.setTetSize(tetSize);
      generator.setRefinementPower(0);
      generator.setPropagation(0);
      // Counted before update, so a run that throws is counted too.
      ++meshingRuns_;
      generator.update();
      // Thrown to share the handler below. The members and plugs are assigned only after this
      // block, so a failed run leaves the previous tet mesh and the stored hash as they were.
      if (!generator.mesh()) throw std::runtime_error("Tet mesh computation failed in tetMeshBuilder.");
      corelog::StreamLogger(corelog::Verbosity_SHORT, __FILE__, __LINE__)
          << "[generateTetMesh] Harmonic tet mesh created: " << generator.mesh()->getNumVertices() << " vertices, "
          << generator.mesh()->getNumElements() << " tets.";
    } catch (const std::exception& e) {
      QERR << "qInternalWarp: Failure tetrahedralizing mesh - exception: " << e.what();
      return MStatus::kFailure;
    }
    tetMesh = displayTetMesh = generator.mesh();
    surfaceTriangles = Orvane::getObjMeshTriangles(*generateSurfaceMesh(*tetMesh, true));
    {
      Orvane::ProfileScope write("qInternalWarp::writeTetMesh");
      MDataHandle out = block.outputValue(tetMeshAttribute(), &s);
      if (!s) {
        QERR << "Error accessing output tet mesh data handle - qInternalWarp.";
        QERR << "Failure writing amh_tetMesh attribute - qInternalWarp.";
        return s;
      }
      s = tetMeshToDataHandle(out, *tetMesh);
      if (!s) {
        QERR << "Failure writing amh_tetMesh attribute - qInternalWarp.";
        return s;
      }
    }
    // Written last: if writing the mesh fails, the old hash stays and the next call meshes again.
    // A new hash beside an old mesh would make the next call read back the wrong mesh.
    s = qMaya::writeHash(block, cacheHashAttribute(), hash);
    if (!s) {
      QERR << "Failure writing ai2_cacheHash attribute - qInternalWarp.";
      return s;
    }
    return MStatus::kSuccess;
  }
  Orvane::ProfileScope read("qInternalWarp::readTetMesh");
  const MObject stored = qMaya::inputMeshObject(block, tetMeshAttribute(), MSpace::kObject);
  std::shared_ptr<::TetMesh> mesh = tetMeshFromMayaMesh(stored, s);
  if (!s) {
    QERR << "Failure reading amh_tetMesh attribute - qInternalWarp.";
    return s;
  }
  corelog::StreamLogger(corelog::Verbosity_INFO, __FILE__, __LINE__)
      << "[generateTetMesh] Harmonic tet mesh read from plug: " << mesh->getNumVertices() << " vertices, "
      << mesh->getNumElements() << " tets.";
  // Another stored mesh (a reopened scene, a pasted node) has its own surface.
  const bool sameTopology = tetMesh && tetMesh->getNumElements() == mesh->getNumElements() &&
                            tetMesh->getNumVertices() == mesh->getNumVertices();
  // sameTopology has to be worked out before this line, as it compares the new mesh with the one
  // replaced here.
  tetMesh = displayTetMesh = mesh;
  if (surfaceTriangles.empty() || !sameTopology)
    surfaceTriangles = Orvane::getObjMeshTriangles(*generateSurfaceMesh(*tetMesh, true));
  return MStatus::kSuccess;
}

// Converts the mesh to a Maya mesh, puts it into the handle and marks it clean. Both the single
// tetMesh plug and the array elements are written through here, so they share one format that
// tetMeshFromMayaMesh can read.
MStatus qInternalWarp::tetMeshToDataHandle(MDataHandle& handle, const ::TetMesh& mesh) {
  MStatus s;
  MObject data = tetMeshToMayaMesh(mesh, &s);
  if (!s || data.isNull()) {
    QERR << "Failure converting tet mesh to Maya mesh - qInternalWarp.";
    return MStatus::kFailure;
  }
  s = handle.set(data);
  if (!s) {
    QERR << "Failure converting tet mesh to Maya mesh - qInternalWarp.";
    return s;
  }
  handle.setClean();
  return MStatus::kSuccess;
}

// Runs the whole preparation for the current inputs. harmonicReady_ drops to false first and
// returns to true on the last step, so an early return at any point leaves the node not ready.
MStatus qInternalWarp::initializeHarmonic(MDataBlock& block) {
  Orvane::ProfileScope scope("qInternalWarp::initializeHarmonic");
  harmonicReady_ = false;
  MStatus s = generateTetMesh(block);
  if (!s) {
    QERR << "Failure to compute tetMesh - qInternalWarp";
    return s;
  }
  const double surfacePenalty = qMaya::inputDouble(block, surfacePenaltyAttribute(), &s);
  if (!s) {
    QERR << "Error reading surfacePenalty attribute - qInternalWarp";
    return s;
  }
  Points source;
  std::vector<Eigen::Vector3i> triangles;
  s = qMaya::inputMeshPointsAndTriangles(block, sourceMeshAttribute(), source, triangles);
  if (!s) {
    QERR << "Failure reading sourceMesh attribute - qInternalWarp";
    return s;
  }
  const MPointArray targetArray = qMaya::inputMeshWorldPoints(block, targetMeshAttribute(), &s);
  if (!s) {
    QERR << "Invalid targetMesh attribute - qInternalWarp";
    return s;
  }
  const Points target = qMaya::toPositionVector(targetArray);
  // Source and target points are paired by index, and the triangles come from the source alone, so
  // the counts must match. Only the counts are compared: cages of 100 and 101 points are refused.
  if (source.size() != target.size()) {
    QERR << "Source and target meshes do not have the same topology - qInternalWarp";
    return MStatus::kFailure;
  }
  s = solveHarmonicProblem(surfacePenalty, source, triangles, target);
  if (!s) return s;
  // Kept only after a successful solve, so the two members describe the cages of the last warp
  // that worked.
  sourcePoints = source;
  targetPoints = target;
  harmonicReady_ = true;
  return MStatus::kSuccess;
}

MStatus qInternalWarp::solveHarmonicProblem(double surfacePenalty, const Points& sourcePositions,
                                            const std::vector<Eigen::Vector3i>& sourceTriangles,
                                            const Points& targetPositions) {
  Orvane::ProfileScope scope("qInternalWarp::solveHarmonicProblem");
  Orvane::HarmonicInterpolationOptions options;
  options.laplaceMethod = Orvane::LaplaceMethod::Biharmonic;
  options.constraintMode = Orvane::HarmonicInterpolation::ConstraintMode::SurfacePenalty;
  // The penalty is an exponent: 2.0 gives a compliance of 0.01, 3.0 gives 0.001 and 0 gives 1, so
  // each step of one makes the constraint ten times stiffer.
  options.compliance = std::pow(10.0, -surfacePenalty);
  options.useDirectSolver = 0;
  // A cage the warper cannot use (flat, non-finite, without triangles) fails
  // the initialisation and leaves the node not ready.
  try {
    const Orvane::TriMeshView cage(sourcePositions, sourceTriangles);
    warper.initialize(cage, Orvane::Span<const Eigen::Vector3d>(targetPositions.data(), targetPositions.size()),
                      tetMesh, options);
  } catch (const std::exception& e) {
    QERR << "Failure initializing the harmonic warp - qInternalWarp: " << e.what();
    // Shows the undeformed mesh, so that no warped mesh from an earlier solve is drawn for this
    // cage.
    displayTetMesh = tetMesh;
    return MStatus::kFailure;
  }
  displayTetMesh = warper.warpedTetMesh();
  return MStatus::kSuccess;
}

// Adds the tet meshes, the surface triangles, a bounding box and the display flag to the record
// handled by the base class. The meshes are shared pointers, so they are not copied, while the
// triangle list is.
MStatus qInternalWarp::setDrawData(MDataBlock& block) {
  Orvane::ProfileScope scope("qInternalWarp::setDrawData");
  MStatus s = qWarp::setDrawData(block);
  if (!s) return s;
  drawData->tetMesh = tetMesh;
  drawData->warpedTetMesh = displayTetMesh;
  drawData->surfaceTriangles = surfaceTriangles;
  AABB box;
  // The box covers both the source and the warped mesh, so drawing either stays inside it. Without
  // any mesh it keeps its default state.
  if (tetMesh) {
    box = AABB::fromPoints(tetMesh->getNumVertices(), tetMesh->getVertices());
    if (displayTetMesh) AABB::extend(box, displayTetMesh->getNumVertices(), displayTetMesh->getVertices());
  } else if (displayTetMesh) {
    box = AABB::fromPoints(displayTetMesh->getNumVertices(), displayTetMesh->getVertices());
  }
  // Slots 0 to 2 hold the minimum and 3 to 5 the maximum: for k = 1 the y range goes into slots 1
  // and 4.
  for (int k = 0; k < 3; ++k) {
    drawData->tetMeshBox[k] = box.min[k];
    drawData->tetMeshBox[3 + k] = box.max[k];
  }
  const bool show = qMaya::inputBool(block, showTetMeshAttribute(), &s);
  if (!s) {
    QERR << "Error: reading showTetMesh from block - qInternalWarp.";
    return s;
  }
  drawData->showTetMesh = show;
  return MStatus::kSuccess;
}

// Array counterpart of reading the single plug: it picks the element by index and applies the same
// checks, so a missing or malformed mesh gives null and kFailure.
std::shared_ptr<::TetMesh> qInternalWarp::readTetMeshFromArray(unsigned int index, MDataBlock& block,
                                                               const MObject& attribute, MStatus& status) {
  Orvane::ProfileScope scope("qInternalWarp::readTetMeshFromArray");
  const MObject mesh = qMaya::inputMeshArrayElement(index, block, attribute, MSpace::kObject);
  return tetMeshFromMayaMesh(mesh, status);
}

MStatus qInternalWarp::writeTetMeshToArray(unsigned int index, MDataBlock& block, const MObject& attribute,
                                           const ::TetMesh& mesh) {
  Orvane::ProfileScope scope("qInternalWarp::writeTetMeshToArray");
  MStatus s;
  MArrayDataHandle array = block.outputArrayValue(attribute, &s);
  if (!s) {
    QERR << "Error accessing output tet mesh array data handle - qInternalWarp";
    return s;
  }
  // Begins with the existing elements, so writing one index keeps the meshes stored at the others.
  MArrayDataBuilder builder = array.builder(&s);
  if (!s) {
    QERR << "Error creating arrayDataBuilder for tet mesh array data handle - qInternalWarp";
    return s;
  }
  MDataHandle element = builder.addElement(index, &s);
  if (!s) {
    QERR << "Error adding entry to tet mesh array data builder - qInternalWarp";
    return s;
  }
  s = tetMeshToDataHandle(element, mesh);
  if (!s) return s;
  // The new element reaches the plug only here; the earlier returns leave the array as it was.
  return array.set(builder);
}
