/*
 * Lets a node learn which of its plugs are dirty, by asking about one attribute or by walking them
 * with an iterator. The iterator keeps a pointer to the evaluation node and an index as its
 * position.
 */
#pragma once
// What an evaluation pass hands a node before it computes: its dirty plugs.

#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MTypes.h>

class MEvaluationNode;

class MEvaluationNodeIterator {
public:
  MEvaluationNodeIterator(const MEvaluationNode& node, MStatus* ReturnStatus = NULL);
  MEvaluationNodeIterator(const MEvaluationNodeIterator& other);
  ~MEvaluationNodeIterator();
  MEvaluationNodeIterator& operator=(const MEvaluationNodeIterator& other);
  MPlug plug(MStatus* ReturnStatus = NULL) const;
  // Test this before each plug() call, and call next() to move on.
  bool isDone(MStatus* ReturnStatus = NULL) const;
  MStatus next();
  MStatus reset();

private:
  friend struct mstandin::Access;
  MEvaluationNodeIterator();
  // Points at the evaluation node rather than holding a copy, so that node must outlive the
  // iterator.
  const MEvaluationNode* fNode;
  unsigned int fIndex;
};

class MEvaluationNode {
public:
  MEvaluationNode(const MEvaluationNode& other);
  ~MEvaluationNode();
  MEvaluationNode& operator=(const MEvaluationNode& other);
  MObject dependencyNode(MStatus* ReturnStatus = NULL) const;
  bool dirtyPlugExists(const MObject& attribute, MStatus* ReturnStatus = NULL) const;
  MPlug dirtyPlug(const MObject& attribute, MStatus* ReturnStatus = NULL) const;
  MEvaluationNodeIterator iterator(MStatus* ReturnStatus = NULL) const;

private:
  friend struct mstandin::Access;
  friend class MEvaluationNodeIterator;
  MEvaluationNode();
  void* fImpl;
};
