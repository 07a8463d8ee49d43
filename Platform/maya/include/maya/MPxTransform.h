/*
 * Pairs a node, which holds the attributes, with a separate matrix object.
 * createTransformationMatrix is virtual so that a derived transform can supply its own matrix
 * class.
 */
#pragma once
// The base of plug-in transforms: translate, rotate, scale, matrices.

#include <maya/MPxNode.h>
#include <maya/MPxTransformationMatrix.h>
#include <maya/MTypes.h>

class MPxTransform : public MPxNode {
public:
  MPxTransform();
  virtual ~MPxTransform();
  void postConstructor() override;
  MPxNode::Type type() const override;
  MStatus compute(const MPlug& plug, MDataBlock& dataBlock) override;
  virtual MPxTransformationMatrix* createTransformationMatrix();
  MPxTransformationMatrix& transformationMatrix() const;
  MStatus updateMatrixAttrs(const MDGContext& context = MDGContext::fsNormal);
  MStatus updateMatrixAttrs(const MObject& attribute, const MDGContext& context = MDGContext::fsNormal);

  static MObject translate;
  static MObject rotate;
  static MObject rotateAxis;
  static MObject scale;
  static MObject matrix;
  static MObject inverseMatrix;
  static MObject worldMatrix;
  static MObject parentMatrix;
  static MObject visibility;

protected:
  // Typed as the base class, so a derived transform must cast it to reach members of its own
  // matrix class.
  MPxTransformationMatrix* baseTransformationMatrix;
};
