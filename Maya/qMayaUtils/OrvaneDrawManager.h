#pragma once
// One drawing interface over both viewports: `OrvaneDrawManager`, and its
// wrappers over the legacy viewport's OpenGL (`LegacyDrawManager`) and over
// Viewport 2.0's `MHWRender::MUIDrawManager`. Wrappers are short-lived locals
// made for one draw or selection; they do not own what they wrap.

#include <maya/M3dView.h>
#include <maya/MColor.h>
#include <maya/MColorArray.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>
#include <maya/MUIDrawManager.h>
#include <maya/MUintArray.h>
#include <maya/MVectorArray.h>

class OrvaneDrawManager {
public:
  virtual ~OrvaneDrawManager() = default;
  virtual void begin() = 0;
  virtual void end() = 0;
  /// RGBA floats.
  virtual void setColor(const MColor& color) = 0;
  virtual void setPointSize(float size) = 0;
  virtual void setLineWidth(float width) = 0;
  virtual void setLineStyle(MHWRender::MUIDrawManager::LineStyle style) = 0;
  virtual void setDepthPriority(unsigned int priority) = 0;
  virtual void line(const MPoint& start, const MPoint& end) = 0;
  /// Normals, colours (per vertex) and indices are optional: null when not given.
  virtual void mesh(MHWRender::MUIDrawManager::Primitive mode, const MPointArray& positions,
                    const MVectorArray* normals, const MColorArray* colors, const MUintArray* indices) = 0;
  virtual void text(const MPoint& position, const MString& text, MHWRender::MUIDrawManager::TextAlignment alignment) = 0;
};

/// The legacy viewport's immediate-mode OpenGL drawing into a view.
struct LegacyDrawManager {
  explicit LegacyDrawManager(const M3dView& drawView) : view(drawView) {}
  M3dView view;
  /// Set by setColor when alpha is below 1: triangles are then not drawn.
  bool translucent = false;
};

template <typename Manager>
class OrvaneDrawManagerWrapper;

template <>
class OrvaneDrawManagerWrapper<LegacyDrawManager> final : public OrvaneDrawManager {
public:
  explicit OrvaneDrawManagerWrapper(LegacyDrawManager& manager) : manager_(&manager) {}
  void begin() override;
  void end() override;
  void setColor(const MColor& color) override;
  void setPointSize(float size) override;
  void setLineWidth(float width) override;
  void setLineStyle(MHWRender::MUIDrawManager::LineStyle style) override;
  void setDepthPriority(unsigned int priority) override;
  void line(const MPoint& start, const MPoint& end) override;
  void mesh(MHWRender::MUIDrawManager::Primitive mode, const MPointArray& positions, const MVectorArray* normals,
            const MColorArray* colors, const MUintArray* indices) override;
  void text(const MPoint& position, const MString& text, MHWRender::MUIDrawManager::TextAlignment alignment) override;

private:
  LegacyDrawManager* manager_;
};

template <>
class OrvaneDrawManagerWrapper<MHWRender::MUIDrawManager> final : public OrvaneDrawManager {
public:
  explicit OrvaneDrawManagerWrapper(MHWRender::MUIDrawManager& manager) : manager_(&manager) {}
  void begin() override;
  void end() override;
  void setColor(const MColor& color) override;
  void setPointSize(float size) override;
  void setLineWidth(float width) override;
  void setLineStyle(MHWRender::MUIDrawManager::LineStyle style) override;
  void setDepthPriority(unsigned int priority) override;
  void line(const MPoint& start, const MPoint& end) override;
  void mesh(MHWRender::MUIDrawManager::Primitive mode, const MPointArray& positions, const MVectorArray* normals,
            const MColorArray* colors, const MUintArray* indices) override;
  void text(const MPoint& position, const MString& text, MHWRender::MUIDrawManager::TextAlignment alignment) override;

private:
  MHWRender::MUIDrawManager* manager_;
};
