/*
 * Follows connections outward from a starting node or plug and hands back what it reaches. Loop
 * until isDone(), reading the current item before next(). The filter narrows which nodes are
 * returned, and kInvalid lets all types through.
 */
#pragma once
// Walks the graph from a root node or plug, upstream or downstream.

#include <maya/MFn.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MTypes.h>

class MItDependencyGraph {
public:
  enum Direction { kDownstream = 0, kUpstream = 1 };
  enum Traversal { kDepthFirst = 0, kBreadthFirst = 1 };
  enum Level { kNodeLevel = 0, kPlugLevel = 1 };

  // The root is taken by non-const reference, so it must be a named MObject and not a temporary.
  MItDependencyGraph(MObject& rootNode, MFn::Type filter = MFn::kInvalid, MItDependencyGraph::Direction direction = MItDependencyGraph::kDownstream, MItDependencyGraph::Traversal traversal = MItDependencyGraph::kDepthFirst, MItDependencyGraph::Level level = MItDependencyGraph::kNodeLevel, MStatus* ReturnStatus = NULL);
  MItDependencyGraph(MPlug& rootPlug, MFn::Type filter = MFn::kInvalid, MItDependencyGraph::Direction direction = MItDependencyGraph::kDownstream, MItDependencyGraph::Traversal traversal = MItDependencyGraph::kDepthFirst, MItDependencyGraph::Level level = MItDependencyGraph::kNodeLevel, MStatus* ReturnStatus = NULL);
  ~MItDependencyGraph();
  bool isDone(MStatus* ReturnStatus = NULL) const;
  MStatus next();
  // Cuts the walk off beyond the current item; call it before next(), which then moves on to
  // another branch.
  MStatus prune();
  MStatus reset();
  MObject currentItem(MStatus* ReturnStatus = NULL);
  MObject thisNode(MStatus* ReturnStatus = NULL);
  MPlug thisPlug(MStatus* ReturnStatus = NULL);
  MPlug previousPlug(MStatus* ReturnStatus = NULL);
  MObject rootNode(MStatus* ReturnStatus = NULL);
  MPlug rootPlug(MStatus* ReturnStatus = NULL);

private:
  // Copying is private because fImpl is a raw pointer, and a memberwise copy would leave two
  // iterators sharing one walk.
  MItDependencyGraph(const MItDependencyGraph& other);
  MItDependencyGraph& operator=(const MItDependencyGraph& other);
  void* fImpl;
};
