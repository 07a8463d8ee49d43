#pragma once
// The solver's test session: the plug-in loaded, a log sink at verbosity 9,
// and a fixture node type, testBody, that emits the records the body,
// attachment, fibre and cache nodes would: a soft-body or bone record on
// oGeo (a bone moved by (0, 1, 0) per frame from its rest), a caching record
// on oCache, an attachment record on oAttachment (null when `attachment` is
// empty), a fibre record on oMuscle and a plain number on oValue.

#include <dlfcn.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MFnUnitAttribute.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MSelectionList.h>
#include <maya/MTime.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>
#include <maya_standin/TestHooks.h>

#include "Maya/plugins/qMaya/qAttachmentData.h"
#include "Maya/plugins/qMaya/qCacheParamsData.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/plugins/qMaya/qMuscleData.h"
#include "Maya/plugins/qMaya/qSolver.h"
#include "Maya/plugins/qMaya/qSolverOutputData.h"
#include "Maya/plugins/qMaya/qSolverParamsData.h"
#include "Tavrin/AttachmentBuilder.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Creature.h"
#include "Tavrin/CreatureBuilder.h"
#include "Tavrin/FiberBuilder.h"
#include "Core/corelog.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "fixtures/TissueBuilders.h"
#include "fixtures/TriMeshFixtures.h"

namespace solver_test {

class BodyNode : public MPxNode {
public:
  static MObject iTime, oGeo, oCache, oAttachment, oMuscle, oValue;
  static void* creator() { return new BodyNode; }
  static MStatus initialize() {
    MFnUnitAttribute u;
    MFnTypedAttribute t;
    MFnNumericAttribute n;
    iTime = u.create("iTime", "it", MFnUnitAttribute::kTime, 0.0);
    oGeo = t.create("oGeo", "og", qGeoData::kTypeId);
    t.setStorable(false);
    oCache = t.create("oCache", "oc", qCacheParamsData::kTypeId);
    t.setStorable(false);
    oAttachment = t.create("oAttachment", "oa", qAttachmentData::kTypeId);
    t.setStorable(false);
    oMuscle = t.create("oMuscle", "om", qMuscleData::kTypeId);
    t.setStorable(false);
    oValue = n.create("oValue", "ov", MFnNumericData::kDouble, 0.0);
    n.setStorable(false);
    for (MObject* a : {&iTime, &oGeo, &oCache, &oAttachment, &oMuscle, &oValue}) addAttribute(*a);
    for (MObject* a : {&oGeo, &oCache, &oAttachment, &oMuscle, &oValue}) attributeAffects(iTime, *a);
    return MStatus::kSuccess;
  }

  template <class T>
  static T* create(MObject& object) {
    MFnPluginData fn;
    object = fn.create(T::kTypeId);
    return static_cast<T*>(fn.data());
  }

  MStatus compute(const MPlug& plug, MDataBlock& block) override {
    const double time = block.inputValue(iTime).asTime().value();
    MObject object;
    if (plug == oGeo && foreign) {
      create<qCacheParamsData>(object);
    } else if (plug == oGeo) {
      auto* geo = create<qGeoData>(object);
      geo->softBodyBuilder = tissue;
      geo->bone = bone;
      geo->materialMaps = maps;
      geo->parentTissue = parent;
      geo->changed = changed;
      changed = false;
      if (bone) {
        Eigen::Matrix3Xd p(3, static_cast<Eigen::Index>(boneRest.size()));
        for (std::size_t v = 0; v < boneRest.size(); ++v)
          p.col(static_cast<Eigen::Index>(v)) = boneRest[v] + Eigen::Vector3d(0, time, 0);
        bone->setPositions(p);
      }
    } else if (plug == oCache) {
      create<qCacheParamsData>(object)->cachingEnabled = caching;
    } else if (plug == oAttachment) {
      if (attachment) {
        auto* a = create<qAttachmentData>(object);
        a->builder = attachment;
        a->changed = false;
      }
    } else if (plug == oMuscle) {
      auto* m = create<qMuscleData>(object);
      m->softBodyBuilder = muscleTissue;
      m->fiberBuilder = fibre;
    } else if (plug == oValue) {
      block.outputValue(oValue).setDouble(value);
      block.setClean(plug);
      return MStatus::kSuccess;
    } else {
      return MStatus::kUnknownParameter;
    }
    if (!object.isNull()) block.outputValue(plug).set(object);
    block.setClean(plug);
    return MStatus::kSuccess;
  }

  std::shared_ptr<Orvane::SoftBodyBuilder> tissue;
  std::shared_ptr<Orvane::Bone> bone;
  std::vector<Eigen::Vector3d> boneRest;
  std::shared_ptr<qMaterialMaps> maps = std::make_shared<qMaterialMaps>();
  std::weak_ptr<Orvane::SoftBodyBuilder> parent;
  bool changed = false;
  bool caching = true;
  std::shared_ptr<Orvane::AttachmentBuilder> attachment;
  std::shared_ptr<Orvane::SoftBodyBuilder> muscleTissue;
  std::shared_ptr<Orvane::FiberBuilder> fibre;
  double value = 0.0;
  /// oGeo carries a record of another type.
  bool foreign = false;
};

inline MObject BodyNode::iTime, BodyNode::oGeo, BodyNode::oCache, BodyNode::oAttachment, BodyNode::oMuscle,
    BodyNode::oValue;

inline void registerTestBody() {
  static const bool done = [] {
    MObject none;
    MFnPlugin plugin(none);
    return bool(plugin.registerNode("testBody", MTypeId(0x7D0A0), BodyNode::creator, BodyNode::initialize));
  }();
  ASSERT_TRUE(done);
}

inline MObject node(const std::string& name) {
  MSelectionList l;
  l.add(name.c_str());
  MObject o;
  l.getDependNode(0, o);
  return o;
}

inline MPlug plug(const std::string& name) {
  MSelectionList l;
  l.add(name.c_str());
  MPlug p;
  l.getPlug(0, p);
  return p;
}

template <class T>
T* userNode(const std::string& name) {
  return static_cast<T*>(MFnDependencyNode(node(name)).userNode());
}

/// A member of the plug-in's classes that a test calls without linking the
/// plug-in: looked up in the loaded module.
template <class F>
F pluginFunction(const char* mangledName) {
  void* module = dlopen(ORVANE_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  return module ? reinterpret_cast<F>(dlsym(module, mangledName)) : nullptr;
}

/// Pulls a typed output and hands out its record, null when it holds none
/// of that type.
template <class T>
T* pull(const std::string& name, MObject& keep) {
  if (!plug(name).getValue(keep) || keep.isNull()) return nullptr;
  MFnPluginData fn(keep);
  MPxData* data = fn.data();
  return data && data->typeId() == T::kTypeId ? static_cast<T*>(data) : nullptr;
}

inline bool mel(const std::string& text) { return bool(MayaStandin::executeMel(text)); }

/// A sink on the loaded module's own logger (the module links its own copy),
/// registered for the lifetime of the object; the module's logger keeps no
/// sink afterwards.
class ModuleLog {
public:
  struct Entry {
    int verbosity;
    std::string message;
  };
  explicit ModuleLog(int verbosity) {
    using Add = decltype(&corelog::add_callback);
    using SetStderr = decltype(&corelog::set_stderr_verbosity);
    removeAll = pluginFunction<decltype(&corelog::remove_all_callbacks)>("_ZN7corelog20remove_all_callbacksEv");
    const auto add = pluginFunction<Add>("_ZN7corelog12add_callbackEPKcPFvPvRKNS_7MessageEES2_iPFvS2_ES9_");
    const auto setStderr = pluginFunction<SetStderr>("_ZN7corelog20set_stderr_verbosityEi");
    EXPECT_TRUE(removeAll && add && setStderr);
    if (!removeAll || !add || !setStderr) return;
    setStderr(corelog::Verbosity_OFF);
    removeAll();
    add("capture", &ModuleLog::receive, this, verbosity, nullptr, nullptr);
  }
  ~ModuleLog() {
    if (removeAll) removeAll();
  }
  ModuleLog(const ModuleLog&) = delete;
  ModuleLog& operator=(const ModuleLog&) = delete;

  std::vector<Entry> messages() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entries;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    entries.clear();
  }

private:
  static void receive(void* self, const corelog::Message& m) {
    auto* log = static_cast<ModuleLog*>(self);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->entries.push_back({m.verbosity, m.message});
  }
  decltype(&corelog::remove_all_callbacks) removeAll = nullptr;
  mutable std::mutex mutex;
  std::vector<Entry> entries;
};

class SolverSession : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    MayaStandin::setEcho(false);
    MayaStandin::addScriptPath(ORVANE_SCRIPTS);
  }
  void SetUp() override {
    MayaStandin::clearFailures();
    ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true)) << MayaStandin::formattedMessages().back();
    registerTestBody();
    MayaStandin::newScene();
    MayaStandin::setPlaybackSpeed(0);
    MayaStandin::setComputeLogging(false);
    MayaStandin::clearComputeLog();
    MayaStandin::setCurrentFrame(0);
    MayaStandin::clearMessages();
    log = std::make_unique<ModuleLog>(9);
  }
  void TearDown() override {
    if (HasFailure())
      for (const auto& m : log->messages())
        if (m.verbosity <= 0 || m.verbosity == 4) std::cerr << "  log " << m.verbosity << ": " << m.message << "\n";
    log.reset();
    kept = MObject();
    MayaStandin::newScene();
    // Unloading releases the solvers, which the records on their outputs keep.
    MayaStandin::unloadPlugin("orvane", true);
    MayaStandin::clearFailures();
  }

  /// qSolverTransform1 with qSolver1 under it, connected as the rig commands do.
  void makeSolver() {
    ASSERT_TRUE(mel("createNode qSolverTransform -n qSolverTransform1;"
                    "createNode qSolver -n qSolver1 -p qSolverTransform1;"
                    "connectAttr time1.outTime qSolverTransform1.iTime;"
                    "connectAttr qSolverTransform1.oSolverParams qSolver1.iSolverParams;"));
  }
  qSolver* solver() { return userNode<qSolver>("qSolver1"); }

  /// A body node named `name` feeding iGeo[index]: a tissue on a cube grid
  /// of `cells` cells of edge 1 / cells, or a bone on a unit box beside it.
  BodyNode* addBody(const std::string& name, bool isBone, int index, int cells = 2) {
    EXPECT_TRUE(mel("createNode testBody -n " + name + "; connectAttr time1.outTime " + name + ".iTime;"));
    BodyNode* body = userNode<BodyNode>(name);
    if (isBone) {
      const auto mesh = Orvane::test::boxMesh({2, 0, 0}, {3, 1, 1});
      body->boneRest = mesh.positions;
      body->bone = std::make_shared<Orvane::Bone>(name, mesh.shared());
    } else {
      body->tissue = Orvane::test::gridTissue(name, Orvane::test::boxMesh({0, 0, 0}, {1, 1, 1}), cells, 1.0 / cells);
    }
    EXPECT_TRUE(mel("connectAttr " + name + ".oGeo qSolver1.iGeo[" + std::to_string(index) + "];"));
    return body;
  }

  /// The solver's output at a frame, as a reader of oSolved sees it.
  qSolverOutputData* solvedAt(double frame) {
    MayaStandin::setCurrentFrame(frame);
    return pull<qSolverOutputData>("qSolver1.oSolved", kept);
  }

  std::vector<std::string> logAt(int verbosity) const {
    std::vector<std::string> out;
    for (const auto& m : log->messages())
      if (m.verbosity == verbosity) out.push_back(m.message);
    return out;
  }
  bool logged(const std::string& text) const {
    for (const auto& m : log->messages())
      if (m.message == text) return true;
    return false;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& m : log->messages()) n += m.message == text;
    return n;
  }

  std::unique_ptr<ModuleLog> log;
  MObject kept;
};

}  // namespace solver_test
