/*
 * Runs the mesh checks listed in Orvane::meshCheckTable, both for a command over selected meshes
 * and for callers that hold a mesh view and a name. The command side goes from newSyntax through
 * checksFromArgs to doItImpl, which gathers the failing vertices or whole transforms, prints a
 * line for each failing mesh and can select what it found. The other side picks fixed sets of
 * checks with entries, runs them in failedCheckNames and lets checkMesh turn the result into an
 * error or a warning. Both sides count a check as failed if it raises its flag or appends
 * vertices.
 */
#include "Maya/plugins/qMaya/qMeshCheckCmd.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>
#include <maya/MFn.h>
#include <maya/MFnMesh.h>
#include <maya/MFnSingleIndexedComponent.h>
#include <maya/MIntArray.h>
#include <maya/MGlobal.h>

#include "Core/corelog.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"

const MString qMeshCheckCmd::kCommandName("qMeshCheck");

void* qMeshCheckCmd::creator() { return new qMeshCheckCmd; }

// Each table entry supplies its own flag, so a check added to the table becomes available here and
// in the help without further edits. Its names must not clash with the two fixed flags. At least
// one object is required, and the current selection is used when none is named.
MSyntax qMeshCheckCmd::newSyntax() {
  MSyntax syntax;
  syntax.addFlag("-h", "-help");
  syntax.addFlag("-sel", "-select");
  for (const Orvane::MeshCheckEntry& e : Orvane::meshCheckTable()) syntax.addFlag(e.shortFlag, e.longFlag);
  syntax.setObjectType(MSyntax::kSelectionList, 1);
  syntax.useSelectionAsDefault(true);
  return syntax;
}

// The text is built on the first call and kept for the life of the plug-in, so the returned
// reference stays valid.
const std::string& qMeshCheckCmd::helpText() {
  static const std::string text = [] {
    std::string t = kCommandName.asChar() + std::string(" [flags] [meshes]\n");
    const auto row = [&t](const char* shortFlag, const char* longFlag, const char* description) {
      // Flags are padded to 5 and 22 characters to line up the descriptions; a longer flag is not
      // cut but pushes its row to the right.
      t += fmt::format("{:<5} {:<22} {}\n", shortFlag, longFlag, description);
    };
    row("-h", "-help", "return this message");
    row("-sel", "-select", "selects problem areas, in addition to returning them");
    for (const Orvane::MeshCheckEntry& e : Orvane::meshCheckTable()) row(e.shortFlag, e.longFlag, e.description);
    t += "\nChecks meshes for potential problems.\n\nSpecify one or more meshes by name or selection.\n"
         "Specify one or more flags to control which checks are run.\nIf no flags are specified, all checks are "
         "run.\n\nThis command will print a message describing problems found with those meshes,\nand return a "
         "list of all of the problem components found.\nThe command signals failure if any mesh fails any check.\n";
    return t;
  }();
  return text;
}

// The result follows the order of the table, not that of the command line. It holds pointers into
// the table, which must therefore outlive it.
std::vector<const Orvane::MeshCheckEntry*> qMeshCheckCmd::checksFromArgs(const MArgDatabase& args) {
  std::vector<const Orvane::MeshCheckEntry*> checks;
  for (const Orvane::MeshCheckEntry& e : Orvane::meshCheckTable())
    if (args.isFlagSet(e.longFlag)) checks.push_back(&e);
  if (checks.empty())
    for (const Orvane::MeshCheckEntry& e : Orvane::meshCheckTable()) checks.push_back(&e);
  return checks;
}

MStatus qMeshCheckCmd::addVertexComponents(const MDagPath& transform, std::vector<int> vertices,
                                           MSelectionList& list) {
  // Several checks can report the same vertex, and unique only drops neighbouring duplicates, so
  // the sort has to come first: 7, 3, 7 becomes 3, 7. The vector is passed by value, which leaves
  // the caller's list as it was.
  std::sort(vertices.begin(), vertices.end());
  vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
  if (vertices.empty()) return MStatus::kSuccess;
  // One component of all the vertices: the same items as one name per vertex,
  // without resolving a name and merging an item for each.
  MDagPath shape = transform;
  MStatus s = shape.extendToShape();
  if (!s) return s;
  MIntArray elements;
  for (const int v : vertices) elements.append(v);
  MFnSingleIndexedComponent fn;
  const MObject component = fn.create(MFn::kMeshVertComponent, &s);
  if (!s) return s;
  s = fn.addElements(elements);
  if (!s) return s;
  // The last argument merges the component with vertices of the same shape already in the list, so
  // a mesh named twice does not yield duplicate items.
  return list.add(shape, component, true);
}

void qMeshCheckCmd::reportFailures(const MString& transformPath,
                                   const std::vector<const Orvane::MeshCheckEntry*>& failed) {
  MString line = transformPath + " failed checks:";
  for (const Orvane::MeshCheckEntry* e : failed) line += MString(" ") + e->longFlag;
  displayError(line);
}

// Checks each object in turn and collects the problems of all of them before selecting or
// returning anything. An object that is not a mesh ends the command at once, and problems found on
// earlier meshes are then not passed on.
MStatus qMeshCheckCmd::doItImpl(const MArgList& argList) {
  MStatus s;
  const MArgDatabase args(syntax(), argList, &s);
  if (!s) return s;
  // Stays false unless the selection is changed below, as the checks themselves leave nothing to
  // undo.
  undoable = false;
  if (args.isFlagSet("-help")) {
    setResult(MString(helpText().c_str()));
    return MStatus::kSuccess;
  }
  const std::vector<const Orvane::MeshCheckEntry*> checks = checksFromArgs(args);
  MSelectionList objects;
  s = args.getObjects(objects);
  if (!s) return s;

  MSelectionList problems;
  for (unsigned i = 0; i < objects.length(); ++i) {
    MDagPath path;
    QSTATUS = objects.getDagPath(i, path);
    // A group without a shape, or with several, is no mesh either.
    if (!path.extendToShape() || !path.hasFn(MFn::kMesh)) {
      displayError("Object is not a mesh " + path.fullPathName());
      return MStatus::kFailure;
    }
    const MFnMesh mesh(path, &QSTATUS.status);
    Orvane::TriMeshData data;
    // Points are taken in world space, so the transforms above the mesh affect what the checks
    // see.
    QSTATUS = qMaya::extractTriMesh(mesh, MSpace::kWorld, data);
    const Orvane::TriMeshView view = data.view();

    std::vector<int> vertices;
    std::vector<const Orvane::MeshCheckEntry*> failed;
    bool anyFlag = false;
    for (const Orvane::MeshCheckEntry* e : checks) {
      // All checks append to one list, so growth is what reveals a failure: if the size goes from
      // 4 to 6, this check reported two vertices. The flag is fresh for each check, while anyFlag
      // remembers it for the mesh.
      const std::size_t before = vertices.size();
      bool flag = false;
      e->check(view, vertices, flag);
      if (flag || vertices.size() != before) failed.push_back(e);
      anyFlag = anyFlag || flag;
    }
    if (!anyFlag && vertices.empty()) continue;
    // path now ends at the shape, but the messages and the returned items are based on the
    // transform, so a copy is moved up one level.
    MDagPath transform = path;
    QSTATUS = transform.pop();
    // A mesh that fails as a whole is returned as its transform alone.
    if (anyFlag)
      QSTATUS = problems.add(transform);
    else
      QSTATUS = addVertexComponents(transform, vertices, problems);
    reportFailures(transform.fullPathName(&QSTATUS.status), failed);
  }
  // An empty "select -r" would clear the selection: nothing found selects nothing.
  if (args.isFlagSet("-select") && problems.length() > 0) {
    undoable = true;
    QSTATUS = qMaya::selectList(problems, modifier);
  }
  // Merged whether or not -select was given, so the problems are reported in both cases.
  if (problems.length() > 0) QSTATUS = selection.merge(problems);
  return MStatus::kSuccess;
}

// Looks up checks by short flag and returns them in the order asked for. An unknown flag throws
// instead of being skipped, so a misspelt entry in one of the fixed lists below shows on first use
// and does not silently drop a check.
std::vector<const Orvane::MeshCheckEntry*> qMeshCheckCmd::entries(const std::vector<std::string>& shortFlags) {
  std::vector<const Orvane::MeshCheckEntry*> out;
  for (const std::string& flag : shortFlags) {
    const Orvane::MeshCheckEntry* found = nullptr;
    for (const Orvane::MeshCheckEntry& e : Orvane::meshCheckTable())
      if (flag == e.shortFlag) found = &e;
    if (!found) throw std::logic_error("no mesh check " + flag);
    out.push_back(found);
  }
  return out;
}

// Returns the long flags of the failed checks, each with a space in front, or an empty string if
// the mesh passes. Callers rely on both: they test for emptiness and append the text straight
// after a command name. The vertices serve only to detect growth and are then discarded.
std::string qMeshCheckCmd::failedCheckNames(Orvane::TriMeshView mesh,
                                            const std::vector<const Orvane::MeshCheckEntry*>& checks) {
  std::string text;
  std::vector<int> vertices;
  for (const Orvane::MeshCheckEntry* e : checks) {
    bool failed = false;
    const size_t before = vertices.size();
    e->check(mesh, vertices, failed);
    if (failed || vertices.size() != before) text += std::string(" ") + e->longFlag;
  }
  return text;
}

std::string qMeshCheckCmd::geoNodeMeshFailures(Orvane::TriMeshView mesh) {
  // The lookup runs once, on the first call, and later calls reuse the list.
  static const auto checks = entries({"-iso", "-vb", "-me", "-mv", "-oe"});
  return failedCheckNames(mesh, checks);
}

std::string qMeshCheckCmd::boneNodeMeshFailures(Orvane::TriMeshView mesh) {
  static const auto checks = entries({"-vb"});
  return failedCheckNames(mesh, checks);
}

namespace {
// Starts by closing the parenthesis that checkMesh opens before the list of flags.
const char kInspect[] = " ). Inspect it with qMeshCheck or \"Orvane Tools.Run Mesh Analysis\".";

// The five checks of geoNodeMeshFailures plus -st and -la, shared by tissue, bone and cloth. Being
// a local static, the list is built on first use and does not depend on the table being ready
// while the plug-in's globals are initialised.
const std::vector<const Orvane::MeshCheckEntry*>& bodyRequiredChecks() {
  static const auto checks = qMeshCheckCmd::entries({"-iso", "-vb", "-me", "-mv", "-st", "-la", "-oe"});
  return checks;
}
}  // namespace

// Returns false only if a required check fails, and in that case the optional ones are not run, so
// the log shows one message at most. A failed optional check gives a warning and the mesh is still
// accepted.
bool qMeshCheckCmd::checkMesh(Orvane::TriMeshView mesh, const MString& name,
                              const std::vector<const Orvane::MeshCheckEntry*>& required,
                              const std::vector<const Orvane::MeshCheckEntry*>& optional) {
  const std::string failed = failedCheckNames(mesh, required);
  if (!failed.empty()) {
    const std::string text = std::string("Mesh, ") + name.asChar() + ", fails required checks (qMeshCheck" + failed + kInspect;
    // The text goes through "%s" because it contains the mesh name, and a percent sign in it must
    // not be read as a format.
    corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "%s", text.c_str());
    return false;
  }
  const std::string warned = failedCheckNames(mesh, optional);
  if (!warned.empty()) {
    const std::string text = std::string("Mesh, ") + name.asChar() + ", fails optional checks (qMeshCheck" + warned +
                             " ). Computation will proceed, but some features may not work correctly. Inspect it "
                             "with qMeshCheck or \"Orvane Tools.Run Mesh Analysis\".";
    corelog::log(corelog::Verbosity_WARNING, __FILE__, __LINE__, "%s", text.c_str());
  }
  return true;
}

// Tissue has the longest optional list: -b and -vol are checked here but not for bones or cloth.
bool qMeshCheckCmd::checkTissueMesh(Orvane::TriMeshView mesh, const MString& name) {
  static const auto optional = entries({"-b", "-sa", "-dd", "-vol"});
  return checkMesh(mesh, name, bodyRequiredChecks(), optional);
}

bool qMeshCheckCmd::checkBoneMesh(Orvane::TriMeshView mesh, const MString& name) {
  static const auto optional = entries({"-sa", "-dd"});
  return checkMesh(mesh, name, bodyRequiredChecks(), optional);
}

// The optional checks currently equal those for bones, but the list is separate, so either can
// change without affecting the other.
bool qMeshCheckCmd::checkClothMesh(Orvane::TriMeshView mesh, const MString& name) {
  static const auto optional = entries({"-sa", "-dd"});
  return checkMesh(mesh, name, bodyRequiredChecks(), optional);
}
