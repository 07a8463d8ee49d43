/*
 * Finds and edits a chain of plugin nodes, linked oGeo to iGeo, that runs from a geo node through
 * further cars to a solver. Free functions classify nodes by type id and walk between shape, geo
 * node and car. NodeTrain holds one chain, with the geo node at the front of cars_, and setGeoNode
 * fills it from the graph. Edits are queued in the caller's MDGModifier: connectToSolver and
 * insertNode leave running it to the caller and update the members straight away, while
 * removeFromDG runs it itself.
 */
#include "Maya/plugins/qMaya/NodeTrain.h"

#include <algorithm>
#include <string>
#include <utility>

#include <maya/MFn.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnGeometryFilter.h>
#include <maya/MItDependencyGraph.h>
#include <maya/MPlugArray.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/qAttachment.h"
#include "Maya/plugins/qMaya/qBone.h"
#include "Maya/plugins/qMaya/qCache.h"
#include "Maya/plugins/qMaya/qCacheTransformNode.h"
#include "Maya/plugins/qMaya/qCloth.h"
#include "Maya/plugins/qMaya/qEmbedder.h"
#include "Maya/plugins/qMaya/qFiber.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/plugins/qMaya/qGeoNode.h"
#include "Maya/plugins/qMaya/qMaterial.h"
#include "Maya/plugins/qMaya/qRestShape.h"
#include "Maya/plugins/qMaya/qSolver.h"
#include "Maya/plugins/qMaya/qSolverTransformNode.h"
#include "Maya/plugins/qMaya/qTetNode.h"
#include "Maya/plugins/qMaya/qTissue.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"

// Attributes are found by name: the walks also run where the node classes'
// static attribute handles were never initialised (another module's copy).

namespace {

// The text goes through a %s format, so a percent sign inside it is not taken for a conversion.
void logError(int line, const char* text) { corelog::log(corelog::Verbosity_ERROR, "NodeTrain", line, "%s", text); }
// As a macro it picks up the line of the failed check instead of the line of the helper.
#define TRAIN_ERROR(text) logError(__LINE__, text)

// The types that may stand in a train, the geo node included. The list is built at the first call,
// so it doesn't depend on the order in which other files initialise their static type ids.
const std::vector<MTypeId>& trainCarTypes() {
  static const std::vector<MTypeId> types{qGeoNode::kTypeId,    qTissue::kTypeId,      qBone::kTypeId,
                                          qCloth::kTypeId,      qTetNode::kTypeId,     materialNodeTypeId(),
                                          qFiber::kTypeId,      restShapeNodeTypeId()};
  return types;
}
// The train types without the geo node and the three bodies: tissue, bone and cloth.
const std::vector<MTypeId>& deformerCarTypes() {
  static const std::vector<MTypeId> types{qTetNode::kTypeId, materialNodeTypeId(), qFiber::kTypeId,
                                          restShapeNodeTypeId()};
  return types;
}

bool isPluginNodeOfTypes(const MFnDependencyNode& fn, const std::vector<MTypeId>& types) {
  // An empty function set, a node that doesn't come from a plugin and an unreadable type id all
  // count as no match.
  if (!qMaya::hasObject(fn) || !fn.object().hasFn(MFn::kPluginDependNode)) return false;
  MStatus s;
  const MTypeId id = fn.typeId(&s);
  if (!s) return false;
  return std::find(types.begin(), types.end(), id) != types.end();
}

bool objectHasType(const MObject& node, const MTypeId& id) {
  if (node.isNull()) return false;
  return qMaya::hasTypeId(MFnDependencyNode(node), id);
}

void finish(MStatus* status, const MStatus& value) { qMaya::setStatus(status, value); }

// A deformer car's own geometry output also feeds the embedder, into its
// input geometry; only the iGeo elements link a train to the embedder.
// What a walk asks of the node of each plug it reaches, asked once per node:
// a walk reaches the plugs of one node one after another.
struct WalkedNode {
  MObject node;
  bool solver = false, car = false, geo = false;
  void set(const MObject& o) {
    // While the walk stays on one node the flags are reused. The null test makes the first call
    // fill them.
    if (!node.isNull() && node == o) return;
    node = o;
    const MFnDependencyNode fn(o);
    solver = isSolverNode(fn);
    car = isTrainCar(fn);
    geo = isGeoNode(fn);
  }
};

// An element plug differs from its array plug, so the parent array is what gets compared with
// iGeo. A plug that is no element can't belong to it.
bool isEmbedderGeoInput(const MPlug& plug, MFnDependencyNode& embedder) {
  if (!plug.isElement()) return false;
  MStatus s;
  const MPlug array = findIGeoPlug(embedder, &s);
  return s && plug.array() == array;
}
}  // namespace

const MTypeId& materialNodeTypeId() { return qMaterial::kTypeId; }
const MTypeId& restShapeNodeTypeId() { return qRestShape::kTypeId; }

// Predicates.

bool isTrainCar(const MFnDependencyNode& fn) { return isPluginNodeOfTypes(fn, trainCarTypes()); }
bool isDeformerCar(const MFnDependencyNode& fn) { return isPluginNodeOfTypes(fn, deformerCarTypes()); }
bool isGeoNode(const MFnDependencyNode& fn) { return qMaya::hasTypeId(fn, qGeoNode::kTypeId); }
bool isTissueNode(const MFnDependencyNode& fn) { return qMaya::hasTypeId(fn, qTissue::kTypeId); }
bool isBoneNode(const MFnDependencyNode& fn) { return qMaya::hasTypeId(fn, qBone::kTypeId); }
bool isClothNode(const MFnDependencyNode& fn) { return qMaya::hasTypeId(fn, qCloth::kTypeId); }
bool isTetNode(const MFnDependencyNode& fn) { return qMaya::hasTypeId(fn, qTetNode::kTypeId); }
bool isFiberNode(const MFnDependencyNode& fn) { return qMaya::hasTypeId(fn, qFiber::kTypeId); }
bool isAttachmentNode(const MFnDependencyNode& fn) { return qMaya::hasTypeId(fn, qAttachment::kTypeId); }
bool isEmbedderNode(const MFnDependencyNode& fn) { return qMaya::hasTypeId(fn, qEmbedder::kTypeId); }
bool isSolverNode(const MFnDependencyNode& fn) { return qMaya::hasTypeId(fn, qSolver::kTypeId); }
bool isSolverTransformNode(const MFnDependencyNode& fn) {
  return qMaya::hasTypeId(fn, qSolverTransformNode::kTypeId);
}
bool isCacheNode(const MFnDependencyNode& fn) { return qMaya::hasTypeId(fn, qCache::kTypeId); }
bool isCacheTransformNode(const MFnDependencyNode& fn) { return qMaya::hasTypeId(fn, qCacheTransformNode::kTypeId); }

// Plugs.

bool carriesGeoData(const MPlug& plug) {
  // The attribute is asked, not the value, so a plug counts whether or not it is connected or
  // holds data.
  if (plug.isNull()) return false;
  MStatus s;
  const MFnAttribute attribute(plug.attribute(), &s);
  return s && attribute.accepts(qGeoData::kTypeId);
}

// On the solver and the embedder iGeo is an array, on a car a single plug, so a caller that
// connects to a solver must still choose an element.
MPlug findIGeoPlug(MFnDependencyNode& fn, MStatus* status) { return qMaya::findPlugByName(fn, "iGeo", status); }
MPlug findOGeoPlug(MFnDependencyNode& fn, MStatus* status) { return qMaya::findPlugByName(fn, "oGeo", status); }

// Walks.

MObject geoNodeOfShape(MFnDagNode& shape, MStatus* status) {
  // The geo node hangs on the transform, not on the shape: its iNeutralMatrix is fed by the
  // transform's matrix. The search therefore starts at the shape's first parent and takes the
  // first geo node downstream of it.
  if (!qMaya::hasObject(shape)) {
    finish(status, MStatus::kInvalidParameter);
    return MObject::kNullObj;
  }
  MStatus s;
  const MObject transform = shape.parent(0, &s);
  if (!s) {
    finish(status, s);
    return MObject::kNullObj;
  }
  MObjectArray downstream;
  s = qMaya::getDownstreamNodes(MFnDependencyNode(transform), downstream);
  if (!s) {
    finish(status, s);
    return MObject::kNullObj;
  }
  // Finding none is a success with a null result, so callers must test the object as well as the
  // status. geoNodeUpstreamOfCar reports kNotFound instead.
  finish(status, MStatus::kSuccess);
  for (unsigned i = 0; i < downstream.length(); ++i)
    if (objectHasType(downstream[i], qGeoNode::kTypeId)) return downstream[i];
  return MObject::kNullObj;
}

// Walks upstream from the car's iGeo, breadth first, to the first geo node. Plugs without geo data
// and nodes that are no cars are pruned, which keeps the walk on the train. A missing iGeo plug or
// a failed iterator ends in kNotFound too, just like a car with no geo node above it.
MObject geoNodeUpstreamOfCar(MFnDependencyNode& car, MStatus* status) {
  if (!isTrainCar(car)) {
    TRAIN_ERROR("Bad inputs. Node must be a train car.");
    finish(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  if (isGeoNode(car)) {
    finish(status, MStatus::kSuccess);
    return car.object();
  }
  // The walk starts at the car's input: a walk rooted at a node goes node by
  // node and would see no plugs.
  MStatus s;
  MPlug root = findIGeoPlug(car, &s);
  if (s) {
    MItDependencyGraph it(root, MFn::kPluginDependNode, MItDependencyGraph::kUpstream,
                          MItDependencyGraph::kBreadthFirst, MItDependencyGraph::kPlugLevel, &s);
    if (s) {
      // Nodes that fail the filter now end their branch; otherwise the iterator would skip them
      // and go on behind them.
      it.enablePruningOnFilter();
      WalkedNode node;
      for (; !it.isDone(); it.next()) {
        if (!carriesGeoData(it.thisPlug())) {
          it.prune();
          continue;
        }
        node.set(it.thisNode());
        if (!node.car) {
          it.prune();
          continue;
        }
        if (node.geo) {
          finish(status, MStatus::kSuccess);
          return node.node;
        }
      }
    }
  }
  finish(status, MStatus::kNotFound);
  return MObject::kNullObj;
}

// The way back from geoNodeOfShape: iNeutralMatrix leads to the transform that feeds it, and the
// transform to its shape.
MObject shapeOfGeoNode(MFnDependencyNode& geo, MStatus* status) {
  if (!isGeoNode(geo)) {
    TRAIN_ERROR("Given node is not a qGeo node.");
    finish(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  MStatus s;
  const MPlug matrix = qMaya::findPlugByName(geo, "iNeutralMatrix", &s);
  if (!s) {
    TRAIN_ERROR("Error finding iNeutralMatrix plug on Geo node.");
    finish(status, s);
    return MObject::kNullObj;
  }
  MObject source;
  s = qMaya::getSourceNode(matrix, source);
  // kNotFound is passed on without a log line, so callers can treat a geo node without a source as
  // an ordinary case. The other failures here are logged.
  if (s == MStatus::kNotFound) {
    finish(status, s);
    return MObject::kNullObj;
  }
  if (!s) {
    TRAIN_ERROR("Error finding node connected to iNeutralMatrix plug.");
    finish(status, s);
    return MObject::kNullObj;
  }
  if (!source.hasFn(MFn::kTransform)) {
    TRAIN_ERROR("Error: Node connected to iNeutralMatrix plug is not a tranform.");
    finish(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  return qMaya::getShapeNode(MFnDagNode(source), status);
}

// Joins geoNodeUpstreamOfCar and shapeOfGeoNode. A car with no geo node above it gives kNotFound
// without a log line from here, which tells it apart from a node that is no car at all, reported
// as kFailure.
MObject shapeOfCar(MFnDependencyNode& car, MStatus* status) {
  if (!isTrainCar(car)) {
    TRAIN_ERROR("Given node is not a boxcar node.");
    finish(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  MStatus s;
  const MObject geo = geoNodeUpstreamOfCar(car, &s);
  if (s == MStatus::kNotFound) {
    finish(status, s);
    return MObject::kNullObj;
  }
  if (!s) {
    TRAIN_ERROR("Error finding qGeo node from given boxcar node.");
    finish(status, s);
    return MObject::kNullObj;
  }
  MFnDependencyNode fn(geo);
  return shapeOfGeoNode(fn, status);
}

// Gives whatever node feeds iNeutralMatrix, without checking that it is a transform or that the
// given node is a geo node. Unlike in shapeOfGeoNode, a kNotFound from the source lookup is logged
// here and turned into kFailure.
MObject neutralMatrixSourceOfGeoNode(MFnDependencyNode& geo, MStatus* status) {
  MStatus s;
  const MPlug matrix = qMaya::findPlugByName(geo, "iNeutralMatrix", &s);
  if (!s) {
    TRAIN_ERROR("Failure accessing iNeutralMatrix plug.");
    finish(status, s);
    return MObject::kNullObj;
  }
  MObject source;
  if (!qMaya::getSourceNode(matrix, source)) {
    TRAIN_ERROR("Failure finding iNeutralMatrix plug's source.");
    finish(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  finish(status, MStatus::kSuccess);
  return source;
}

// The train.

NodeTrain NodeTrain::fromShape(const MDagPath& shape, MStatus* status) {
  // The train is returned even when the set-up fails and may then be partly filled, so the status
  // has to be read before the train is used.
  NodeTrain train;
  finish(status, train.initFromShape(shape));
  return train;
}
NodeTrain NodeTrain::fromGeoNode(MFnDependencyNode& geo, MStatus* status) {
  NodeTrain train;
  finish(status, train.initFromGeoNode(geo));
  return train;
}
NodeTrain NodeTrain::fromCar(MFnDependencyNode& car, MStatus* status) {
  NodeTrain train;
  finish(status, train.initFromCar(car));
  return train;
}

// Clears what this object remembers; the nodes and their connections in Maya are not touched.
void NodeTrain::reset() {
  shape_ = MObject::kNullObj;
  geoNode_ = MObject::kNullObj;
  solver_ = MObject::kNullObj;
  cars_.clear();
}

// The path is taken by value because extendToShape changes it. A shape without a geo node is a
// success: the train then holds just shape_, and addGeoNode can complete it later.
MStatus NodeTrain::initFromShape(MDagPath path) {
  reset();
  MStatus s = path.extendToShape();
  if (!s) {
    TRAIN_ERROR("Failure extending MDagPath to shape.");
    return s;
  }
  const MObject node = path.node(&s);
  if (!s) {
    TRAIN_ERROR("Failure extracing node MObject from MDagPath.");
    return s;
  }
  // Stored before setGeoNode runs, which checks the geo node's shape against it.
  shape_ = node;
  MFnDagNode fn(path, &s);
  const MObject geo = s ? geoNodeOfShape(fn, &s) : MObject::kNullObj;
  if (!s) {
    TRAIN_ERROR("Failure detected while searching for geo node connected to shape");
    return s;
  }
  if (geo.isNull()) return MStatus::kSuccess;
  MFnDependencyNode geoFn(geo);
  return setGeoNode(geoFn);
}

MStatus NodeTrain::initFromGeoNode(MFnDependencyNode& geo) {
  if (!isGeoNode(geo)) {
    TRAIN_ERROR("Invalid qGeoNode given.");
    return MStatus::kFailure;
  }
  // With shape_ cleared there is no earlier shape to disagree with, and setGeoNode takes the one
  // it finds.
  reset();
  return setGeoNode(geo);
}

MStatus NodeTrain::initFromCar(MFnDependencyNode& car) {
  MStatus s;
  const MObject geo = geoNodeUpstreamOfCar(car, &s);
  if (!s) {
    TRAIN_ERROR("Error finding geo node upstream from box car node.");
    return s;
  }
  // Cleared only once the search has succeeded, so a failed search leaves the former contents in
  // place.
  reset();
  MFnDependencyNode fn(geo);
  return setGeoNode(fn);
}

// Reads the train from the graph, downstream from the geo node's oGeo. A chain of geo, tissue, tet
// and solver gives cars_ = geo, tissue, tet and puts the solver in solver_. The members are
// written along the way, so after a failure they can be partly set; a shape mismatch, for
// instance, leaves geoNode_ and cars_ filled.
MStatus NodeTrain::setGeoNode(MFnDependencyNode& geo) {
  if (!isGeoNode(geo)) {
    TRAIN_ERROR("Invalid qGeoNode given.");
    return MStatus::kFailure;
  }
  geoNode_ = geo.object();
  cars_.assign(1, geoNode_);
  // No status is asked for: a geo node without a shape is accepted, and a shape_ set earlier then
  // stays.
  const MObject shape = shapeOfGeoNode(geo, nullptr);
  if (!shape.isNull()) {
    // A shape known beforehand must be the one this geo node leads to, or the train would join two
    // different meshes.
    if (hasShape() && !(shape_ == shape)) {
      TRAIN_ERROR("NodeTrain's shape is inconsistent with new qGeo node.");
      return MStatus::kFailure;
    }
    shape_ = shape;
  }
  MStatus s;
  MPlug out = findOGeoPlug(geo, &s);
  if (!s) {
    TRAIN_ERROR("Error accessing oGeo plug on qGeoNode");
    return s;
  }
  MItDependencyGraph it(out, MFn::kPluginDependNode, MItDependencyGraph::kDownstream,
                        MItDependencyGraph::kBreadthFirst, MItDependencyGraph::kPlugLevel, &s);
  if (!s) return s;
  it.enablePruningOnFilter();
  WalkedNode node;
  for (; !it.isDone(); it.next()) {
    node.set(it.thisNode());
    // The solver ends its branch, so the walk doesn't run on through it to whatever it feeds. If
    // several solvers are reached, the last one stays in solver_.
    if (node.solver) {
      solver_ = node.node;
      it.prune();
    } else if (carriesGeoData(it.thisPlug())) {
      // A node that is no car, such as an embedder, ends its branch. A car can be reached through
      // its input plug and then its output plug, and the comparison with the last entry stores it
      // once. It also passes over the geo node, which is in cars_ already and whose oGeo starts
      // the walk.
      if (!node.car)
        it.prune();
      else if (!(cars_.back() == node.node))
        cars_.push_back(node.node);
    } else {
      it.prune();
    }
  }
  return MStatus::kSuccess;
}

// Meant for a train that has no cars yet. setGeoNode also picks up cars and a solver that are
// already wired behind the geo node.
MStatus NodeTrain::addGeoNode(MFnDependencyNode& geo) {
  if (!isGeoNode(geo)) {
    TRAIN_ERROR("Invalid qGeoNode given.");
    return MStatus::kFailure;
  }
  if (hasGeoNode()) {
    TRAIN_ERROR("Cannot add qGeoNode to train that already has a GeoNode.");
    return MStatus::kFailure;
  }
  if (!cars_.empty()) {
    TRAIN_ERROR("Cannot add qGeoNode to train that already has boxcars.");
    return MStatus::kFailure;
  }
  return setGeoNode(geo);
}

// Queues a connection from the tail's oGeo to element index of the solver's iGeo. The solver the
// train already has is accepted and nothing is queued; a different one is refused.
MStatus NodeTrain::connectToSolver(const MObject& solver, unsigned int index, MDGModifier& modifier) {
  MFnDependencyNode solverFn(solver);
  if (solver.isNull() || !isSolverNode(solverFn)) {
    TRAIN_ERROR("input node is not a qSolver node");
    return MStatus::kFailure;
  }
  if (!hasGeoNode()) {
    TRAIN_ERROR("cannot connect solver if there is no qGeo node");
    return MStatus::kFailure;
  }
  if (solver_ == solver) return MStatus::kSuccess;
  if (!solver_.isNull()) {
    TRAIN_ERROR("cannot reconnect train to a new solver");
    return MStatus::kFailure;
  }
  MStatus s;
  // setGeoNode fills geoNode_ and cars_ together, so a train with a geo node has a tail.
  MFnDependencyNode tailFn(tail());
  const MPlug out = findOGeoPlug(tailFn, &s);
  if (!s) {
    TRAIN_ERROR("Cannot find oGeo plug on node path tail");
    return s;
  }
  const MPlug in = findIGeoPlug(solverFn, &s);
  if (!s) {
    TRAIN_ERROR("Cannot find iGeo plug on solver");
    return s;
  }
  modifier.connect(out, in.elementByLogicalIndex(index));
  solver_ = solver;
  return MStatus::kSuccess;
}

// Puts newNode directly behind parent and moves what parent fed over to newNode. With cars geo,
// tissue and a solver, inserting a tet behind tissue gives geo, tissue, tet, and the solver then
// reads from the tet. cars_ changes last, so an early return leaves it as it was, although
// commands queued up to then stay in the modifier.
MStatus NodeTrain::insertNode(const MObject& newNode, const MObject& parent, MDGModifier& modifier) {
  const auto at = std::find(cars_.begin(), cars_.end(), parent);
  if (parent.isNull() || at == cars_.end()) {
    TRAIN_ERROR("attempt to insert new node with parent that is not in the node train");
    return MStatus::kFailure;
  }
  // Behind the last car comes the solver. It is null when the train has none, and then the link
  // from parent is the only one to make.
  const MObject next = at + 1 == cars_.end() ? solver_ : *(at + 1);
  MStatus s;
  MFnDependencyNode newFn(newNode), parentFn(parent);
  const MPlug newIn = findIGeoPlug(newFn, &s);
  if (!s) {
    TRAIN_ERROR("Cannot find iGeo plug on new node");
    return s;
  }
  const MPlug newOut = findOGeoPlug(newFn, &s);
  if (!s) {
    TRAIN_ERROR("Cannot find oGeo plug on new node");
    return s;
  }
  const MPlug parentOut = findOGeoPlug(parentFn, &s);
  if (!s) {
    TRAIN_ERROR("Cannot find oGeo plug on parent node");
    return s;
  }
  if (!(s = modifier.connect(parentOut, newIn))) {
    TRAIN_ERROR("Failed to wire connections.");
    return s;
  }
  if (!next.isNull()) {
    MFnDependencyNode nextFn(next);
    const MPlug nextIn = findIGeoPlug(nextFn, &s);
    if (!s) {
      TRAIN_ERROR("Cannot find iGeo plug node");
      return s;
    }
    // The solver's iGeo is an array: rewire the elements the parent feeds,
    // not the array plug itself.
    std::vector<MPlug> targets;
    if (isSolverNode(nextFn)) {
      MPlugArray destinations;
      // The modifier hasn't run the new commands yet, so the graph still shows the parent's old
      // destinations. Both tests are needed, since the parent's oGeo may also feed other nodes, an
      // embedder for instance, and those links have to stay.
      qMaya::getDestinationPlugs(parentOut, destinations);
      for (unsigned int i = 0; i < destinations.length(); ++i)
        if (destinations[i].node() == next && destinations[i].array() == nextIn) targets.push_back(destinations[i]);
    } else {
      targets.push_back(nextIn);
    }
    for (const MPlug& target : targets) {
      // A Maya plug takes a single source, so the old link must be queued for removal before the
      // new one is added.
      if (!(s = modifier.disconnect(parentOut, target))) {
        TRAIN_ERROR("Failure disconnecting nodes in train");
        return s;
      }
      modifier.connect(newOut, target);
    }
  }
  cars_.insert(at + 1, newNode);
  return MStatus::kSuccess;
}

// Works in two stages: it cuts the links from the cars to solvers and embedders, then deletes the
// cars. Members are cleared at the very end, so after a failure they still name the nodes, even
// when the disconnections have already run.
MStatus NodeTrain::removeFromDG(MDGModifier& modifier) {
  auto failDisconnect = [](const MPlug& from, const MPlug& to, const char* word) {
    const std::string text =
        std::string(word) + " to disconnect plug " + from.name().asChar() + " from " + to.name().asChar();
    logError(__LINE__, text.c_str());
    return MStatus(MStatus::kFailure);
  };
  bool haveSolverLink = false;
  MPlug solverSource, solverDestination;
  for (const MObject& car : cars_) {
    MFnDependencyNode carFn(car);
    MPlugArray connected;
    // A car whose connections can't be listed, or that has none, is skipped and still deleted
    // below.
    if (!carFn.getConnections(connected)) continue;
    for (unsigned int i = 0; i < connected.length(); ++i) {
      const MPlug from = connected[i];
      MPlugArray destinations;
      // The flags ask for destinations only. An input plug gives an empty list here, so each link
      // is handled once, from its source side.
      from.connectedTo(destinations, false, true);
      for (unsigned int j = 0; j < destinations.length(); ++j) {
        const MPlug to = destinations[j];
        MFnDependencyNode toFn(to.node());
        if (isSolverNode(toFn)) {
          // The geo link to the solver is noted and cut after the loop, behind the other
          // disconnections; a link that carries anything else is queued at once.
          if (carriesGeoData(from)) {
            haveSolverLink = true;
            solverSource = from;
            solverDestination = to;
          } else if (!modifier.disconnect(from, to)) {
            return failDisconnect(from, to, "failed");
          }
        } else if (isEmbedderNode(toFn) && carriesGeoData(from) && isEmbedderGeoInput(to, toFn)) {
          MStatus s;
          // The logical index of the iGeo element also serves as the deformer's geometry index,
          // through which the filter finds the shape to remove.
          const unsigned int index = to.logicalIndex(&s);
          if (!s) {
            TRAIN_ERROR("Failed to get index of iGeo on embedder");
            return MStatus::kFailure;
          }
          MFnGeometryFilter filter(to.node(), &s);
          MDagPath path;
          if (!s || !filter.getPathAtIndex(index, path)) {
            TRAIN_ERROR("Failed to get shape path form Embedder");
            return MStatus::kFailure;
          }
          if (!qMaya::removeShapeFromDeformer(MFnDagNode(path), toFn, modifier)) {
            TRAIN_ERROR("Could not add command to remove shape from embedder deformer");
            return MStatus::kFailure;
          }
          if (!modifier.disconnect(from, to)) return failDisconnect(from, to, "Failed");
        }
      }
    }
  }
  // A train whose tail feeds no solver has no solver link to break.
  if (haveSolverLink && !modifier.disconnect(solverSource, solverDestination))
    return failDisconnect(solverSource, solverDestination, "Failed");
  // The links are cut for real before the deletion is asked for, so the cars are already detached
  // from solver and embedder by then.
  if (!modifier.doIt()) {
    TRAIN_ERROR("Failed to disconnect plugs for Orvane body.");
    return MStatus::kFailure;
  }
  // cars_ runs from the geo node to the tail. In reverse, a car goes before the one that feeds it.
  MObjectArray tailFirst;
  for (auto car = cars_.rbegin(); car != cars_.rend(); ++car) tailFirst.append(*car);
  if (!qMaya::deleteNodes(tailFirst, modifier)) {
    TRAIN_ERROR("Failed to delete nodes downstream of Orvane body.");
    return MStatus::kFailure;
  }
  // shape_ is kept, since the shape itself is not among the deleted cars. The object is then a
  // train with just a shape, ready for addGeoNode.
  geoNode_ = MObject::kNullObj;
  solver_ = MObject::kNullObj;
  cars_.clear();
  return MStatus::kSuccess;
}

MObject NodeTrain::solverTransform() const {
  // Null stands for three cases alike: no solver, a solver that can't be used as a DAG node, and a
  // failed transform lookup.
  if (solver_.isNull()) return MObject::kNullObj;
  MStatus s;
  const MFnDagNode fn(solver_, &s);
  if (!s) return MObject::kNullObj;
  const MObject transform = qMaya::getTransform(fn, &s);
  return s ? transform : MObject::kNullObj;
}

// For a train of nothing but a geo node this is the geo node itself.
MObject NodeTrain::tail() const { return cars_.empty() ? MObject::kNullObj : cars_.back(); }

// Searches from the geo node down, so of several matches the one nearest to the geo node is given.
MObject NodeTrain::carOfType(const MTypeId& id) const {
  for (const MObject& car : cars_)
    if (objectHasType(car, id)) return car;
  return MObject::kNullObj;
}
// Searches from the tail up. With two fibers in the train, carOfType gives the first and this
// gives the second.
MObject NodeTrain::lastCarOfType(const MTypeId& id) const {
  for (auto car = cars_.rbegin(); car != cars_.rend(); ++car)
    if (objectHasType(*car, id)) return *car;
  return MObject::kNullObj;
}
MObjectArray NodeTrain::carsOfType(const MTypeId& id) const {
  MObjectArray out;
  for (const MObject& car : cars_)
    if (objectHasType(car, id)) out.append(car);
  return out;
}
MObject NodeTrain::tissue() const { return carOfType(qTissue::kTypeId); }
MObject NodeTrain::bone() const { return carOfType(qBone::kTypeId); }
MObject NodeTrain::cloth() const { return carOfType(qCloth::kTypeId); }
MObject NodeTrain::tet() const { return carOfType(qTetNode::kTypeId); }
MObject NodeTrain::restShape() const { return carOfType(restShapeNodeTypeId()); }
MObjectArray NodeTrain::fibers() const { return carsOfType(qFiber::kTypeId); }
MObjectArray NodeTrain::materials() const { return carsOfType(materialNodeTypeId()); }
MObject NodeTrain::lastFiber() const { return lastCarOfType(qFiber::kTypeId); }
MObject NodeTrain::lastMaterial() const { return lastCarOfType(materialNodeTypeId()); }

MObject NodeTrain::lastDeformerCar() const {
  // The loop doesn't stop at a match, so the deformer car nearest to the tail remains, whatever
  // its type.
  MObject last;
  for (const MObject& car : cars_)
    if (isDeformerCar(MFnDependencyNode(car))) last = car;
  return last;
}

// The order of the train decides, not the order of the three tests: the first car that is a cloth,
// tissue or bone is the body.
MObject NodeTrain::body() const {
  for (const MObject& car : cars_)
    if (objectHasType(car, qCloth::kTypeId) || objectHasType(car, qTissue::kTypeId) ||
        objectHasType(car, qBone::kTypeId))
      return car;
  return MObject::kNullObj;
}

// The embedder is no car and isn't stored, so each call asks the graph again. It looks at what
// each car's oGeo feeds, from the geo node down, and gives the first embedder it meets.
MObject NodeTrain::embedder() const {
  for (const MObject& car : cars_) {
    MFnDependencyNode fn(car);
    const MPlug out = findOGeoPlug(fn, nullptr);
    MObjectArray destinations;
    qMaya::getDestinationNodes(out, destinations);
    for (unsigned i = 0; i < destinations.length(); ++i)
      if (objectHasType(destinations[i], qEmbedder::kTypeId)) return destinations[i];
  }
  return MObject::kNullObj;
}

bool NodeTrain::hasCarOfType(const MTypeId& id) const { return !carOfType(id).isNull(); }
bool NodeTrain::hasTissue() const { return hasCarOfType(qTissue::kTypeId); }
bool NodeTrain::hasBone() const { return hasCarOfType(qBone::kTypeId); }
bool NodeTrain::hasCloth() const { return hasCarOfType(qCloth::kTypeId); }
bool NodeTrain::hasTet() const { return hasCarOfType(qTetNode::kTypeId); }
bool NodeTrain::hasMaterial() const { return hasCarOfType(materialNodeTypeId()); }
bool NodeTrain::hasFiber() const { return hasCarOfType(qFiber::kTypeId); }
bool NodeTrain::hasRestShape() const { return hasCarOfType(restShapeNodeTypeId()); }

// Without a geo node or a mode plug the result is 1 together with kFailure. A caller that passes
// no status can't tell that from a mode that really is 1.
int geoNodeMode(const NodeTrain& train, MStatus* status) {
  if (!train.hasGeoNode()) {
    finish(status, MStatus::kFailure);
    return 1;
  }
  MStatus s;
  const MPlug mode = qMaya::findPlugByName(MFnDependencyNode(train.geoNode()), "mode", &s);
  if (!s) {
    TRAIN_ERROR("Error: getting plug 'mode' from geo node.");
    finish(status, MStatus::kFailure);
    return 1;
  }
  const int value = mode.asInt(&s);
  finish(status, s);
  return value;
}
