#pragma once
// The session of the mesh-tool commands' tests: the plug-in loaded with its
// log captured, meshes made from arrays under named transforms, and commands
// run as a script would, with their string results.

#include <string>
#include <vector>

#include <maya/MDagModifier.h>
#include <maya/MFnMesh.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MStringArray.h>

#include "SolverRig.h"

namespace solver_test {

class MeshToolsSession : public SolverSession {
protected:
  /// A transform `name` with a mesh shape `name`Shape of these polygons.
  void makeMesh(const std::string& name, const std::vector<MPoint>& points, const std::vector<int>& counts,
                const std::vector<int>& connects) {
    ASSERT_TRUE(mel("createNode transform -n " + name));
    MPointArray p;
    for (const MPoint& x : points) p.append(x);
    MIntArray c, v;
    for (int x : counts) c.append(x);
    for (int x : connects) v.append(x);
    MStatus s;
    MFnMesh fn;
    const MObject shape = fn.create(static_cast<int>(p.length()), static_cast<int>(c.length()), p, c, v, node(name), &s);
    ASSERT_TRUE(s);
    ASSERT_TRUE(mel("rename " + std::string(MFnDependencyNode(shape).name().asChar()) + " " + name + "Shape"));
  }

  /// The command's string result; `ok` tells whether it succeeded. Undoable
  /// like a line of a script.
  std::vector<std::string> run(const std::string& command, bool* ok = nullptr) {
    MStringArray result;
    const MStatus s = MGlobal::executeCommand(command.c_str(), result, false, true);
    if (ok) *ok = static_cast<bool>(s);
    std::vector<std::string> out;
    for (unsigned int i = 0; i < result.length(); ++i) out.push_back(result[i].asChar());
    return out;
  }
  std::string runString(const std::string& command, bool* ok = nullptr) {
    MString result;
    const MStatus s = MGlobal::executeCommand(command.c_str(), result, false, true);
    if (ok) *ok = static_cast<bool>(s);
    return result.asChar();
  }

  /// The texts Maya displayed at a severity, without the "line N: " that
  /// errors raised while MEL runs carry.
  static std::vector<std::string> displayed(MayaStandin::Message::Severity severity) {
    std::vector<std::string> out;
    for (const auto& m : MayaStandin::messages()) {
      if (m.severity != severity) continue;
      std::string text = m.text;
      const std::size_t colon = text.find(": ");
      if (text.rfind("line ", 0) == 0 && colon != std::string::npos) text.erase(0, colon + 2);
      out.push_back(text);
    }
    return out;
  }

  static MPoint worldPoint(const std::string& vertex) {
    MDoubleArray p;
    EXPECT_TRUE(MGlobal::executeCommand(("pointPosition -w " + vertex).c_str(), p));
    return p.length() == 3 ? MPoint(p[0], p[1], p[2]) : MPoint();
  }
};

}  // namespace solver_test
