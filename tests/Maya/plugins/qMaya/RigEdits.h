#pragma once
// Bodies wired by hand as body creation wires them, for the main command's
// edit flags: a solver made by "orvane -s", then tissues (qGeo, qTissue,
// qTet, qMaterial, embedded), cloth (qGeo, qCloth, qMaterial, embedded) and
// bones (qGeo, qBone on the live mesh) feeding its iGeo elements in turn.
// Undo and redo are checked against the scene dump without the solver's id
// counter, which the commands advance outside their undo.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MPlug.h>

#include "SolverRig.h"

namespace solver_test {

class RigEditSession : public SolverSession {
protected:
  void SetUp() override {
    SolverSession::SetUp();
    ASSERT_TRUE(mel("orvane -s; select -cl"));
  }

  /// Tissue, cloth or bone on the mesh shape below `transform`.
  void tissue(const std::string& transform) { wire(transform, 0); }
  void cloth(const std::string& transform) { wire(transform, 2); }
  void bone(const std::string& transform) { wire(transform, 1); }

  void wire(const std::string& t, int mode) {
    const std::string shape = t + "Shape";
    const std::string geo = "qGeo" + t;
    std::string m = "createNode qGeo -n " + geo + "; setAttr " + geo + ".mode " + std::to_string(mode) +
                    "; connectAttr " + t + ".worldMatrix[0] " + geo + ".iNeutralMatrix;" +
                    "connectAttr qSolver1.oSolverParams " + geo + ".iSolverParams;";
    const std::string solverInput = " qSolver1Shape.iGeo[" + std::to_string(nextGeo++) + "];";
    if (mode == 1) {
      m += "connectAttr " + shape + ".worldMesh[0] " + geo + ".iNeutralMesh;" + "createNode qBone -n qBone" + t +
           "; connectAttr " + geo + ".oGeo qBone" + t + ".iGeo; connectAttr " + shape + ".worldMesh[0] qBone" + t +
           ".animatedMesh; connectAttr qBone" + t + ".oGeo" + solverInput;
    } else {
      // Connected and broken again: a copy of the undeformed mesh stays.
      m += "connectAttr " + shape + ".worldMesh[0] " + geo + ".iNeutralMesh; disconnectAttr " + shape +
           ".worldMesh[0] " + geo + ".iNeutralMesh;";
      const std::string body = (mode == 0 ? "qTissue" : "qCloth") + t;
      m += std::string("createNode ") + (mode == 0 ? "qTissue" : "qCloth") + " -n " + body + "; connectAttr " + geo +
           ".oGeo " + body + ".iGeo;";
      std::string last = body;
      if (mode == 0) {
        m += "deformer -type qTet -n qTet" + t + " " + shape + "; connectAttr " + body + ".oGeo qTet" + t + ".iGeo;";
        last = "qTet" + t;
      }
      m += "deformer -type qMaterial -n qMaterial" + t + " " + shape + "; connectAttr " + last + ".oGeo qMaterial" +
           t + ".iGeo; connectAttr qMaterial" + t + ".oGeo" + solverInput + "deformer -e -g " + shape +
           " qEmbedder1; connectAttr " + geo + ".oGeo qEmbedder1.iGeo[" + std::to_string(nextEmbedded++) + "];";
    }
    ASSERT_TRUE(mel(m)) << m;
  }

  std::string result(const std::string& text) {
    EXPECT_TRUE(mel(text)) << text;
    return MayaStandin::lastResult();
  }
  std::string sources(const std::string& plugName) { return result("listConnections -p 1 " + plugName); }
  /// The command fails and logs exactly this error, among others.
  void refused(const std::string& text, const std::string& error) {
    log->clear();
    EXPECT_FALSE(mel(text)) << text;
    EXPECT_TRUE(logged(error)) << text << " did not log " << error;
  }

  /// Every mesh evaluated, so that what evaluation sets on the nodes is
  /// there before a dump.
  static void settle() {
    for (MItDependencyNodes it(MFn::kMesh); !it.isDone(); it.next()) MFnMesh(it.thisNode()).numVertices();
  }
  /// The scene dump without the solver's id counter (uniqueIntegerHi, -Lo),
  /// as sorted node blocks (a createNode line with the lines that follow it)
  /// and sorted connections: a redone command makes the deformer sets anew,
  /// which the dump lists in their new order.
  static std::string dump() {
    settle();
    std::istringstream in(MayaStandin::graphDump());
    std::vector<std::string> blocks, links;
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(".unH\"") != std::string::npos || line.find(".unL\"") != std::string::npos) continue;
      if (line.rfind("connectAttr", 0) == 0)
        links.push_back(line);
      else if (line.rfind("createNode", 0) == 0 || blocks.empty())
        blocks.push_back(line + "\n");
      else
        blocks.back() += line + "\n";
    }
    std::sort(blocks.begin(), blocks.end());
    std::sort(links.begin(), links.end());
    std::string out;
    for (const std::string& b : blocks) out += b;
    for (const std::string& l : links) out += l + "\n";
    return out;
  }
  /// The dump's connection lines, sorted: remade connections are listed
  /// in their new order.
  static std::vector<std::string> connections() {
    std::istringstream in(MayaStandin::graphDump());
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
      if (line.find("connectAttr") != std::string::npos) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
  }
  /// Runs the command, then checks that undo gives the dump from before and
  /// redo the one after; returns the command's result.
  std::string undoable(const std::string& command) {
    const std::string before = dump();
    EXPECT_TRUE(mel(command)) << command;
    const std::string answer = MayaStandin::lastResult();
    const std::string after = dump();
    EXPECT_NE(after, before) << command;
    EXPECT_TRUE(mel("undo"));
    EXPECT_EQ(dump(), before) << command << ": undo";
    EXPECT_TRUE(mel("redo"));
    EXPECT_EQ(dump(), after) << command << ": redo";
    return answer;
  }

  /// weightList[geometry].weights of a deformer, index by index up to the
  /// largest existing one (-1 for an index without an element).
  std::vector<double> weights(const std::string& deformer, int geometry) {
    MPlug w = plug(deformer + ".weightList[" + std::to_string(geometry) + "].weights");
    std::vector<double> out;
    for (unsigned i = 0; i < w.numElements(); ++i) {
      const MPlug e = w.elementByPhysicalIndex(i);
      out.resize(e.logicalIndex() + 1, -1.0);
      out[e.logicalIndex()] = e.asDouble();
    }
    return out;
  }

  int nextGeo = 0;
  int nextEmbedded = 0;
};

}  // namespace solver_test
