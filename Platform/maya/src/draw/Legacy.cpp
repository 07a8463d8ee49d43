// The legacy viewport, recorded: M3dView, draw information and requests,
// selection, and the GL calls of legacy drawing (declared by the system's
// <GL/gl.h>, defined here; nothing links a GL library).
#include <GL/gl.h>

#include <cstdio>
#include <deque>
#include <memory>

#include <maya/M3dView.h>
#include <maya/MDagPath.h>
#include <maya/MDrawData.h>
#include <maya/MDrawInfo.h>
#include <maya/MDrawRequest.h>
#include <maya/MDrawRequestQueue.h>
#include <maya/MFrameContext.h>
#include <maya/MPxSurfaceShapeUI.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MSelectInfo.h>
#include <maya/MSelectionList.h>
#include <maya/MSelectionMask.h>

#include "draw/Draw.h"
#include "maya_standin/DrawLog.h"

using namespace mstandin;

namespace mstandin {

// The record goes to the current node's list, when one is set, and always to the shared log, so
// the log also holds calls made while no node is being drawn.
void glRecord(std::string line) {
  DrawSettings& st = drawSettings();
  // This push copies `line`; it has to come before the move below, which leaves the string with
  // unspecified contents.
  if (st.legacyTarget) st.legacyTarget->push_back(line);
  st.glLog.push_back(std::move(line));
}

// Drops the call when no node's list is set. The text record is made separately by glRecord, so
// such a call still shows in the log but can't reach a picture.
void glCall(GlCall::Op op, int mode, double a, double b, double c, double d) {
  if (std::vector<GlCall>* target = drawSettings().glTarget) target->push_back(GlCall{op, mode, {a, b, c, d}});
}

// The error lands in the log at the point where it happened, between the records of the calls
// around it, and is also displayed as a message.
void glError(const std::string& text) {
  glRecord("error: " + text);
  display(Message::kError, text);
}

namespace {

// Six significant digits hide the noise of a float widened to double: 0.1f prints as "0.1", not as
// 0.10000000149.
std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}
std::string hex(unsigned int v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

// The names of the GL values legacy drawing passes; others print in hex.
std::string glName(GLenum v, bool primitive) {
  // The flag is needed because GL reuses small values: 1 is GL_LINES as a primitive but GL_ONE as
  // a blend factor. The table is in the order of GL's primitive numbers, so the value is its
  // index.
  if (primitive) {
    static const char* modes[] = {"GL_POINTS", "GL_LINES", "GL_LINE_LOOP", "GL_LINE_STRIP", "GL_TRIANGLES",
                                  "GL_TRIANGLE_STRIP", "GL_TRIANGLE_FAN", "GL_QUADS"};
    // The range test guards the array; a mode of 9 prints as "0x9".
    return v < 8 ? modes[v] : hex(v);
  }
  switch (v) {
    case GL_BLEND: return "GL_BLEND";
    case GL_LINE_STIPPLE: return "GL_LINE_STIPPLE";
    case GL_DEPTH_TEST: return "GL_DEPTH_TEST";
    case GL_LIGHTING: return "GL_LIGHTING";
    case GL_POLYGON_OFFSET_FILL: return "GL_POLYGON_OFFSET_FILL";
    case GL_SRC_ALPHA: return "GL_SRC_ALPHA";
    case GL_ONE_MINUS_SRC_ALPHA: return "GL_ONE_MINUS_SRC_ALPHA";
    default: return hex(v);
  }
}

// One draw's or selection's information: also what an MSelectInfo holds.
struct InfoImpl {
  MDagPath path;
  int style = M3dView::kGouraudShaded;
  int status = M3dView::kDormant;
  M3dView view;
  bool single = false;
};
// Gives the pointer slot itself, so callers can test it for null or store a new InfoImpl in it.
// Unlike req() it never allocates.
InfoImpl*& infoOf(const MDrawInfo& info) {
  return reinterpret_cast<InfoImpl*&>(Access::fImpl(const_cast<MDrawInfo&>(info)));
}
// An info without an InfoImpl reads as one shared default (Gouraud shaded, dormant, default path),
// so the accessors below need no null test of their own.
const InfoImpl& infoRead(const MDrawInfo& info) {
  static const InfoImpl empty;
  return infoOf(info) ? *infoOf(info) : empty;
}

// Each request owns one of these; the defaults are what a new request reports until a setter or
// getPrototype changes it.
struct RequestImpl {
  MDrawData data;
  int style = M3dView::kGouraudShaded;
  int status = M3dView::kDormant;
  MDagPath path;
  int token = 0;
  bool transparent = false;
  M3dView view;
};
// Makes the RequestImpl on first use, even for a read through a const request; that is why the
// slot is reached with a const_cast. The reference is good for as long as the request lives.
RequestImpl& req(const MDrawRequest& r) {
  auto*& impl = reinterpret_cast<RequestImpl*&>(Access::fImpl(const_cast<MDrawRequest&>(r)));
  if (!impl) impl = new RequestImpl;
  return *impl;
}

using Queue = std::deque<MDrawRequest>;
// Made on first use as in req(), so isEmpty() on a new queue allocates an empty deque and the
// callers never see null.
Queue& queueOf(const MDrawRequestQueue& q) {
  auto*& impl = reinterpret_cast<Queue*&>(Access::fImpl(const_cast<MDrawRequestQueue&>(q)));
  if (!impl) impl = new Queue;
  return *impl;
}

}  // namespace

MDrawInfo makeDrawInfo(const MDagPath& path, int style, int status, const M3dView& view, bool single) {
  MDrawInfo info;
  // A new MDrawInfo holds null, so nothing is overwritten here; from now on `info` owns the
  // InfoImpl and its destructor deletes it.
  infoOf(info) = new InfoImpl{path, style, status, view, single};
  return info;
}

}  // namespace mstandin

// ---- GL: each call recorded; attribute pushes and pops checked
extern "C" {
// Only the nesting depth is tracked; the mask goes into the record and no attribute values are
// saved.
void glPushAttrib(GLbitfield mask) {
  ++drawSettings().attribDepth;
  glRecord("glPushAttrib " + hex(mask));
}
void glPopAttrib(void) {
  DrawSettings& st = drawSettings();
  if (st.attribDepth == 0) {
    // A pop at depth zero is recorded as an error in place of the usual "glPopAttrib" line, and
    // returning here keeps the depth from going negative. The message names the node when one is
    // set.
    glError("glPopAttrib without glPushAttrib" +
            (st.legacyNode.empty() ? std::string() : " in the drawing of '" + st.legacyNode + "'"));
    return;
  }
  --st.attribDepth;
  glRecord("glPopAttrib");
}
void glEnable(GLenum cap) { glRecord("glEnable " + glName(cap, false)); }
void glDisable(GLenum cap) { glRecord("glDisable " + glName(cap, false)); }
// Factors without a name in glName print in hex: GL_SRC_ALPHA with GL_ONE gives "glBlendFunc
// GL_SRC_ALPHA 0x1".
void glBlendFunc(GLenum sfactor, GLenum dfactor) {
  glRecord("glBlendFunc " + glName(sfactor, false) + " " + glName(dfactor, false));
}
void glLineStipple(GLint factor, GLushort pattern) {
  glRecord("glLineStipple " + std::to_string(factor) + " " + hex(pattern));
}
// Calls that a picture can show are recorded twice: as numbers through glCall for the picture and
// as text through glRecord for the log. State calls such as glEnable make only the text.
void glColor4f(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha) {
  glCall(GlCall::kColor, 0, red, green, blue, alpha);
  glRecord("glColor4f " + num(red) + " " + num(green) + " " + num(blue) + " " + num(alpha));
}
void glColor4fv(const GLfloat* v) {
  // Tested before either record, since both read the array; a null pointer leaves the current
  // colour of the picture as it was.
  if (!v) return glError("glColor4fv of a null pointer");
  glCall(GlCall::kColor, 0, v[0], v[1], v[2], v[3]);
  glRecord("glColor4fv " + num(v[0]) + " " + num(v[1]) + " " + num(v[2]) + " " + num(v[3]));
}
void glPointSize(GLfloat size) {
  glCall(GlCall::kPointSize, 0, size);
  glRecord("glPointSize " + num(size));
}
void glLineWidth(GLfloat width) {
  glCall(GlCall::kLineWidth, 0, width);
  glRecord("glLineWidth " + num(width));
}
void glPolygonOffset(GLfloat factor, GLfloat units) { glRecord("glPolygonOffset " + num(factor) + " " + num(units)); }
// The mode is kept unchecked; the picture code tests its range at the matching kEnd before using
// it as a table index.
void glBegin(GLenum mode) {
  glCall(GlCall::kBegin, static_cast<int>(mode));
  glRecord("glBegin " + glName(mode, true));
}
void glEnd(void) {
  glCall(GlCall::kEnd, 0);
  glRecord("glEnd");
}
// Coordinates are stored as passed, in the node's own space; the world matrix is applied only when
// a picture is made.
void glVertex3d(GLdouble x, GLdouble y, GLdouble z) {
  glCall(GlCall::kVertex, 0, x, y, z);
  glRecord("glVertex3d " + num(x) + " " + num(y) + " " + num(z));
}
void glVertex3dv(const GLdouble* v) {
  if (!v) return glError("glVertex3dv of a null pointer");
  glCall(GlCall::kVertex, 0, v[0], v[1], v[2]);
  glRecord("glVertex3dv " + num(v[0]) + " " + num(v[1]) + " " + num(v[2]));
}
// Text only: GlCall has no operation for a normal.
void glNormal3dv(const GLdouble* v) {
  if (!v) return glError("glNormal3dv of a null pointer");
  glRecord("glNormal3dv " + num(v[0]) + " " + num(v[1]) + " " + num(v[2]));
}
}

// ---- M3dView
M3dView::M3dView() : fId(0) {}
M3dView::M3dView(const M3dView& other) = default;
M3dView::~M3dView() {}
M3dView& M3dView::operator=(const M3dView& other) = default;
// The depth lets endGL detect a call without a matching begin; nested pairs are allowed.
MStatus M3dView::beginGL() {
  ++drawSettings().glDepth;
  glRecord("M3dView::beginGL");
  return MS::kSuccess;
}
MStatus M3dView::endGL() {
  DrawSettings& st = drawSettings();
  // Unlike glPopAttrib, this can report the unmatched call to its caller as well as record it; the
  // depth stays at zero.
  if (st.glDepth == 0) {
    glError("M3dView::endGL without beginGL");
    return MS::kFailure;
  }
  --st.glDepth;
  glRecord("M3dView::endGL");
  return MS::kSuccess;
}
// The drawing call carries only the position. The string and its alignment, printed as a number,
// are in the text record alone.
MStatus M3dView::drawText(const MString& text, const MPoint& position, M3dView::TextPosition textPosition) {
  glCall(GlCall::kText, 0, position.x, position.y, position.z);
  glRecord("M3dView::drawText \"" + std::string(text.asChar()) + "\" (" + num(position.x) + " " + num(position.y) + " " +
           num(position.z) + ") " + std::to_string(static_cast<int>(textPosition)));
  return MS::kSuccess;
}
// The caller's buffer is never written; the number of hits comes from the settings, in endSelect.
void M3dView::beginSelect(unsigned int*, int) { glRecord("M3dView::beginSelect"); }
int M3dView::endSelect() {
  const int hits = drawSettings().selectHits;
  glRecord("M3dView::endSelect " + std::to_string(hits));
  return hits;
}
MStatus M3dView::refresh(bool, bool) {
  // A draw may itself ask for a refresh; without this test it would start another refresh inside
  // the running one. The skipped request still returns success.
  if (!drawingNow()) refreshScene();
  return MS::kSuccess;
}
// Several bits may be set at once, so the order of the tests decides: wireframe together with
// Gouraud shading gives kGouraudShaded. With none of the four set the answer is kPoints.
M3dView::DisplayStyle M3dView::displayStyle(MStatus* ReturnStatus) const {
  setStatus(ReturnStatus, MS::kSuccess);
  const unsigned int bits = drawSettings().style;
  if (bits & MHWRender::MFrameContext::kBoundingBox) return kBoundingBox;
  if (bits & MHWRender::MFrameContext::kFlatShaded) return kFlatShaded;
  if (bits & MHWRender::MFrameContext::kGouraudShaded) return kGouraudShaded;
  if (bits & MHWRender::MFrameContext::kWireFrame) return kWireFrame;
  return kPoints;
}
M3dView M3dView::active3dView(MStatus* ReturnStatus) {
  setStatus(ReturnStatus, MS::kSuccess);
  M3dView view;
  // Id 1 tells the active view from a default-constructed one, whose id is 0.
  view.fId = 1;
  return view;
}

// ---- draw data, requests and queues
MDrawData::MDrawData() : fGeometry(nullptr) {}
// Copies share the one geometry pointer. It isn't owned, and the destructor frees nothing, so the
// geometry must outlive every MDrawData that points to it.
MDrawData::MDrawData(const MDrawData& other) = default;
MDrawData::~MDrawData() {}
MDrawData& MDrawData::operator=(const MDrawData& other) = default;
void* MDrawData::geometry() { return fGeometry; }
void MPxSurfaceShapeUI::getDrawData(const void* geometry, MDrawData& data) {
  // The const is cast away because geometry() hands the pointer back as a plain void*.
  Access::fGeometry(data) = const_cast<void*>(geometry);
}

MDrawRequest::MDrawRequest() : fImpl(nullptr) {}
// A deep copy, so changing one request never alters the other. Reading `other` through req() gives
// it a RequestImpl if it had none.
MDrawRequest::MDrawRequest(const MDrawRequest& other) : fImpl(new RequestImpl(req(other))) {}
MDrawRequest::~MDrawRequest() { delete static_cast<RequestImpl*>(fImpl); }
MDrawRequest& MDrawRequest::operator=(const MDrawRequest& other) {
  if (this != &other) req(*this) = req(other);
  return *this;
}
MDrawData MDrawRequest::drawData() const { return req(*this).data; }
void MDrawRequest::setDrawData(const MDrawData& data) { req(*this).data = data; }
M3dView::DisplayStyle MDrawRequest::displayStyle() const { return static_cast<M3dView::DisplayStyle>(req(*this).style); }
void MDrawRequest::setDisplayStyle(M3dView::DisplayStyle style) { req(*this).style = style; }
M3dView::DisplayStatus MDrawRequest::displayStatus() const {
  return static_cast<M3dView::DisplayStatus>(req(*this).status);
}
void MDrawRequest::setDisplayStatus(M3dView::DisplayStatus status) { req(*this).status = status; }
MDagPath MDrawRequest::multiPath() const { return req(*this).path; }
void MDrawRequest::setMultiPath(const MDagPath& path) { req(*this).path = path; }
int MDrawRequest::token() const { return req(*this).token; }
void MDrawRequest::setToken(int token) { req(*this).token = token; }
bool MDrawRequest::isTransparent() const { return req(*this).transparent; }
void MDrawRequest::setIsTransparent(bool transparent) { req(*this).transparent = transparent; }
// There is no setter for the view; getPrototype fills it from the draw information.
M3dView MDrawRequest::view() const { return req(*this).view; }

MDrawRequestQueue::MDrawRequestQueue() : fImpl(nullptr) {}
MDrawRequestQueue::MDrawRequestQueue(const MDrawRequestQueue& other) : fImpl(new Queue(queueOf(other))) {}
MDrawRequestQueue::~MDrawRequestQueue() { delete static_cast<Queue*>(fImpl); }
MDrawRequestQueue& MDrawRequestQueue::operator=(const MDrawRequestQueue& other) {
  if (this != &other) queueOf(*this) = queueOf(other);
  return *this;
}
bool MDrawRequestQueue::isEmpty() const { return queueOf(*this).empty(); }
// Stores a copy, so the caller may change or reuse its request for the next add().
void MDrawRequestQueue::add(MDrawRequest& request) { queueOf(*this).push_back(request); }
// Requests come out in the order they were added; an empty queue gives a default request, so
// callers should test isEmpty() first.
MDrawRequest MDrawRequestQueue::remove() {
  Queue& q = queueOf(*this);
  if (q.empty()) return MDrawRequest();
  // Copied out before pop_front destroys the element.
  MDrawRequest r = q.front();
  q.pop_front();
  return r;
}

// ---- draw and select information
MDrawInfo::MDrawInfo() : fImpl(nullptr) {}
// A null slot stays null in the copy, which then reads as the defaults through infoRead.
MDrawInfo::MDrawInfo(const MDrawInfo& other)
    : fImpl(infoOf(other) ? new InfoImpl(*infoOf(other)) : nullptr) {}
MDrawInfo::~MDrawInfo() { delete static_cast<InfoImpl*>(fImpl); }
MDrawInfo& MDrawInfo::operator=(const MDrawInfo& other) {
  // Needed for correctness: on self-assignment the delete below would free the InfoImpl that the
  // next line copies from.
  if (this != &other) {
    delete static_cast<InfoImpl*>(fImpl);
    fImpl = infoOf(other) ? new InfoImpl(*infoOf(other)) : nullptr;
  }
  return *this;
}
// Carries over path, style, status and view. Token 0, no transparency and null draw data remain
// from the new request, for the shape's UI to set.
MDrawRequest MDrawInfo::getPrototype(const MPxSurfaceShapeUI&) const {
  const InfoImpl& i = infoRead(*this);
  MDrawRequest r;
  RequestImpl& ri = req(r);
  ri.path = i.path;
  ri.style = i.style;
  ri.status = i.status;
  ri.view = i.view;
  return r;
}
M3dView MDrawInfo::view() const { return infoRead(*this).view; }
const MDagPath MDrawInfo::multiPath() const { return infoRead(*this).path; }
M3dView::DisplayStyle MDrawInfo::displayStyle() const {
  return static_cast<M3dView::DisplayStyle>(infoRead(*this).style);
}
M3dView::DisplayStatus MDrawInfo::displayStatus() const {
  return static_cast<M3dView::DisplayStatus>(infoRead(*this).status);
}
bool MDrawInfo::objectDisplayStatus(int) const { return true; }
bool MDrawInfo::completelyInside() const { return false; }

MSelectInfo::MSelectInfo() {}
// MSelectInfo keeps everything in the InfoImpl of its base, so copying and assigning only forward
// to MDrawInfo.
MSelectInfo::MSelectInfo(const MSelectInfo& other) : MDrawInfo(other) {}
MSelectInfo::~MSelectInfo() {}
MSelectInfo& MSelectInfo::operator=(const MSelectInfo& other) {
  MDrawInfo::operator=(other);
  return *this;
}
MDagPath MSelectInfo::selectPath() const { return infoRead(*this).path; }
bool MSelectInfo::singleSelection() const { return infoRead(*this).single; }
// Answers from the same flag as singleSelection, so the two always agree.
bool MSelectInfo::selectClosest() const { return infoRead(*this).single; }
M3dView MSelectInfo::view() { return infoRead(*this).view; }
// Adds one point per call, however many entries `item` holds. The record for the hook is extra and
// made only while a target is set.
void MSelectInfo::addSelection(const MSelectionList& item, const MPoint& point, MSelectionList& list,
                               MPointArray& points, const MSelectionMask& mask, bool) {
  list.merge(item);
  points.append(point);
  if (std::vector<std::string>* target = drawSettings().selectionTarget) {
    int type = -1;
    // Finds the lowest type number the mask contains: a mask of types 9 and 12 is recorded as 9,
    // and one that matches none of 0 to 63 as -1.
    for (int t = 0; t < 64 && type < 0; ++t)
      if (mask.intersects(static_cast<MSelectionMask::SelectionType>(t))) type = t;
    // One "name type" record per entry, so an item of two nodes gives two lines with the same
    // type.
    for (unsigned i = 0; i < item.length(); ++i) {
      MObject node;
      item.getDependNode(i, node);
      target->push_back(std::string(MFnDependencyNode(node).name().asChar()) + " " + std::to_string(type));
    }
  }
}

// ---- hooks
namespace MayaStandin {
MSelectInfo selectInfo(const std::string& node, int style, int status, bool single) {
  MSelectInfo info;
  NodeRec* n = findNode(node);
  MDagPath path;
  // An unknown name leaves the path at its default; the info is still returned with its style,
  // status and view.
  if (n) MDagPath::getAPathTo(toMObject(n), path);
  infoOf(info) = new InfoImpl{path, style, status, M3dView::active3dView(), single};
  return info;
}
}  // namespace MayaStandin
