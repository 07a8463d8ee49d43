#pragma once
// Recorded drawing, for tests and the host: what each node drew in the last
// refresh, the legacy viewport's GL and M3dView records, the drawing settings
// and the selection hooks of the legacy viewport.

#include <string>
#include <vector>

#include <maya/MSelectInfo.h>
#include <maya/MUIDrawManager.h>

namespace MayaStandin {

/// The display style bits every MFrameContext reports (1, Gouraud shaded, by
/// default). False, changing nothing, for 0 or a bit outside the known styles.
bool setDisplayStyle(unsigned int style);
unsigned int displayStyle();
/// Whether refresh draws through the legacy viewport (locators' draw, shape
/// UIs' draw requests) in place of the Viewport 2.0 overrides.
void setLegacyDraw(bool legacy);
/// Whether refresh stops each Viewport 2.0 override after its prepareForDraw,
/// drawing and recording nothing: the preparation measured alone.
void setPrepareOnly(bool prepareOnly);

/// The lines a node (a name or path) drew in the last refresh that drew it:
/// its MUIDrawManager calls, or its M3dView and GL records.
std::vector<std::string> drawLog(const std::string& node);
/// The calls recorded on a draw manager, one line each.
std::vector<std::string> recordedCalls(const MHWRender::MUIDrawManager& manager);
/// Forgets what a draw manager recorded, keeping its buffers.
void clearRecording(MHWRender::MUIDrawManager& manager);
/// Every GL and M3dView record since the last refresh or clear.
std::vector<std::string> glLog();
void clearGlLog();
/// The drawing of the last refresh as `--draw` writes it: the drawn nodes
/// sorted by full path, each followed by its lines indented by two spaces.
std::string drawFrame();

/// The number of hits M3dView::endSelect returns (0 at start).
void setSelectHits(int hits);
/// A legacy selection at a node's path with the given display style and
/// status; `single` as for a click.
MSelectInfo selectInfo(const std::string& node, int style, int status, bool single);
/// Runs the shape UI's select on a node (a single, dormant selection) and
/// gives, per added item, its node name and the selection type it was added
/// with ("qSolver1 12").
std::vector<std::string> legacySelect(const std::string& node);

/// MRenderer::setGeometryDrawDirty and MPxSurfaceShape::childChanged calls on a node.
int drawDirtyCount(const std::string& node);
int childChangedCount(const std::string& node);

}  // namespace MayaStandin
