/*
 * Takes drawing as a sequence of calls on one manager: setters give the colour, size, style or
 * priority, and primitive calls give the geometry. Since line and point carry no colour or width
 * of their own, the order of setters and primitives matters. The manager's state sits behind one
 * untyped pointer.
 */
#pragma once
// Viewport 2.0 drawing of simple primitives; here every call is recorded.

#include <maya/MColor.h>
#include <maya/MColorArray.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>
#include <maya/MTypes.h>
#include <maya/MUintArray.h>
#include <maya/MVectorArray.h>

namespace MHWRender {

class MUIDrawManager {
public:
  enum LineStyle { kSolid = 0, kShortDotted = 1, kShortDashed = 2, kDashed = 3, kDotted = 4 };
  // The mode decides how positions are grouped: six give three segments as kLines, five as
  // kLineStrip, two triangles as kTriangles and four as kTriStrip.
  enum Primitive { kPoints = 0, kLines = 1, kLineStrip = 2, kClosedLine = 3, kTriangles = 4, kTriStrip = 5 };
  enum TextAlignment { kLeft = 0, kCenter = 1, kRight = 2 };

  MUIDrawManager();
  virtual ~MUIDrawManager();
  void beginDrawable();
  void endDrawable();
  void setColor(const MColor& color);
  void setPointSize(float value);
  void setLineWidth(float value);
  void setLineStyle(MHWRender::MUIDrawManager::LineStyle style);
  void setDepthPriority(unsigned int priority);
  void line(const MPoint& startPoint, const MPoint& endPoint);
  void point(const MPoint& point);
  void mesh(MHWRender::MUIDrawManager::Primitive mode, const MPointArray& position, const MVectorArray* normal = NULL, const MColorArray* color = NULL, const MUintArray* index = NULL, const MPointArray* texcoord = NULL);
  void text(const MPoint& position, const MString& text, MHWRender::MUIDrawManager::TextAlignment alignment = MHWRender::MUIDrawManager::kLeft, const int* backgroundSize = NULL, const MColor* backgroundColor = NULL, bool dynamic = false);

private:
  friend struct mstandin::Access;
  // Private so that outside code cannot copy a manager; a memberwise copy would leave two managers
  // holding the same fImpl.
  MUIDrawManager(const MUIDrawManager& other);
  MUIDrawManager& operator=(const MUIDrawManager& other);
  void* fImpl;
};

}  // namespace MHWRender
