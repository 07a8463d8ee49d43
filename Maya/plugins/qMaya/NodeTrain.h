#pragma once
// The chain of plug-in nodes that simulates one shape: its geo node, the cars
// that follow it downstream and the solver it feeds. A train holds handles
// only and is a snapshot of the graph when it was walked.

#include <vector>

#include <maya/MDGModifier.h>
#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MObject.h>
#include <maya/MObjectArray.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>
#include <maya/MTypeId.h>

/// The material and rest-shape cars' type ids (their classes' statics), for
/// callers that do not include those classes.
const MTypeId& materialNodeTypeId();
const MTypeId& restShapeNodeTypeId();

class NodeTrain {
public:
  NodeTrain() = default;
  NodeTrain(const NodeTrain&) = default;
  NodeTrain(NodeTrain&&) = default;
  NodeTrain& operator=(const NodeTrain&) = default;
  NodeTrain& operator=(NodeTrain&&) = default;

  static NodeTrain fromShape(const MDagPath& shape, MStatus* status = nullptr);
  static NodeTrain fromGeoNode(MFnDependencyNode& geo, MStatus* status = nullptr);
  static NodeTrain fromCar(MFnDependencyNode& car, MStatus* status = nullptr);

  MStatus initFromShape(MDagPath shape);
  MStatus initFromGeoNode(MFnDependencyNode& geo);
  MStatus initFromCar(MFnDependencyNode& car);
  /// Makes geo the geo node and walks downstream from it.
  MStatus setGeoNode(MFnDependencyNode& geo);
  /// setGeoNode on an empty train only.
  MStatus addGeoNode(MFnDependencyNode& geo);
  void reset();

  /// Queues the tail's oGeo -> solver iGeo[index]; a train already fed into
  /// this solver queues nothing, one fed into another is refused.
  MStatus connectToSolver(const MObject& solver, unsigned int index, MDGModifier& modifier);
  /// Queues the splice of newNode right after parent: parent oGeo -> new
  /// iGeo, and new oGeo takes over parent's connection to the next node.
  MStatus insertNode(const MObject& newNode, const MObject& parent, MDGModifier& modifier);
  /// Disconnects the cars from the solver and the embedder (taking the shape
  /// out of the embedder), runs the modifier and deletes the cars tail first.
  /// The shape stays.
  MStatus removeFromDG(MDGModifier& modifier);

  MObject shape() const { return shape_; }
  MObject geoNode() const { return geoNode_; }
  MObject solver() const { return solver_; }
  /// The solver's parent transform; null when there is none.
  MObject solverTransform() const;
  /// The last car; null for a train without cars.
  MObject tail() const;
  const std::vector<MObject>& cars() const { return cars_; }
  MObject carOfType(const MTypeId& id) const;
  MObject lastCarOfType(const MTypeId& id) const;
  MObjectArray carsOfType(const MTypeId& id) const;
  MObject tissue() const;
  MObject bone() const;
  MObject cloth() const;
  MObject tet() const;
  MObject restShape() const;
  MObjectArray fibers() const;
  MObjectArray materials() const;
  MObject lastFiber() const;
  MObject lastMaterial() const;
  MObject lastDeformerCar() const;
  /// The first cloth, tissue or bone car.
  MObject body() const;
  /// The first embedder fed by a car's oGeo.
  MObject embedder() const;

  bool hasShape() const { return !shape_.isNull(); }
  bool hasGeoNode() const { return !geoNode_.isNull(); }
  bool hasSolver() const { return !solver_.isNull(); }
  bool hasCarOfType(const MTypeId& id) const;
  bool hasTissue() const;
  bool hasBone() const;
  bool hasCloth() const;
  bool hasTet() const;
  bool hasMaterial() const;
  bool hasFiber() const;
  bool hasRestShape() const;

private:
  MObject shape_;
  MObject geoNode_;
  MObject solver_;
  std::vector<MObject> cars_;
};

/// The value of the geo node's mode plug (tissue 0, bone 1, cloth 2); 1 with
/// kFailure when the train has no geo node or the plug cannot be read.
int geoNodeMode(const NodeTrain& train, MStatus* status = nullptr);

bool isTrainCar(const MFnDependencyNode& fn);
bool isDeformerCar(const MFnDependencyNode& fn);
bool isGeoNode(const MFnDependencyNode& fn);
bool isTissueNode(const MFnDependencyNode& fn);
bool isBoneNode(const MFnDependencyNode& fn);
bool isClothNode(const MFnDependencyNode& fn);
bool isTetNode(const MFnDependencyNode& fn);
bool isFiberNode(const MFnDependencyNode& fn);
bool isAttachmentNode(const MFnDependencyNode& fn);
bool isEmbedderNode(const MFnDependencyNode& fn);
bool isSolverNode(const MFnDependencyNode& fn);
bool isSolverTransformNode(const MFnDependencyNode& fn);
bool isCacheNode(const MFnDependencyNode& fn);
bool isCacheTransformNode(const MFnDependencyNode& fn);

/// Not null and accepting the geo-data record.
bool carriesGeoData(const MPlug& plug);
MPlug findIGeoPlug(MFnDependencyNode& fn, MStatus* status = nullptr);
MPlug findOGeoPlug(MFnDependencyNode& fn, MStatus* status = nullptr);

/// The first geo node fed by the shape's transform; null with kSuccess when
/// none is.
MObject geoNodeOfShape(MFnDagNode& shape, MStatus* status = nullptr);
/// The geo node at the head of the car's train.
MObject geoNodeUpstreamOfCar(MFnDependencyNode& car, MStatus* status = nullptr);
/// The shape below the transform that feeds the geo node's iNeutralMatrix.
MObject shapeOfGeoNode(MFnDependencyNode& geo, MStatus* status = nullptr);
MObject shapeOfCar(MFnDependencyNode& car, MStatus* status = nullptr);
/// The node of any type that feeds the geo node's iNeutralMatrix.
MObject neutralMatrixSourceOfGeoNode(MFnDependencyNode& geo, MStatus* status = nullptr);
