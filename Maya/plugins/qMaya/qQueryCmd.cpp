/*
 * Answers questions about a simulation rig by walking the node graph from the named or selected
 * objects and returning node names or body types; it edits nothing in the scene. doIt checks the
 * flags, traces each object to a solver, a body or an attachment, and the collectFrom methods
 * gather these without duplicates in geoNodes_, solvers_ and attachments_. It then builds one
 * NodeTrain per body and one SolverParts per solver, and the first query branch whose flag is set
 * appends its results and returns. The order of those branches therefore matters wherever flags
 * may be combined.
 */
#include "Maya/plugins/qMaya/qQueryCmd.h"

#include <algorithm>

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MFn.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MObjectArray.h>
#include <maya/MSelectionList.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/commandUtils.h"
#include "Maya/plugins/qMaya/pluginGlobals.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"

const MString qQueryCmd::kCommandName("qQuery");

namespace {

// The text is passed as an argument to "%s" and not as the format, so a percent sign in a type
// name or message is printed as it stands.
void logAt(int verbosity, int line, const char* text) {
  corelog::log(verbosity, "qQueryCmd", line, "%s", text);
}
// These are macros so that __LINE__ gives the line of the caller. The MString temporary takes
// literals and MString values alike and lives until the call ends, which keeps the asChar pointer
// valid.
#define QUERY_ERROR(text) logAt(corelog::Verbosity_ERROR, __LINE__, MString(text).asChar())
#define QUERY_INFO(text) logAt(corelog::Verbosity_INFO, __LINE__, text)

void finish(MStatus* status, const MStatus& value) { qMaya::setStatus(status, value); }

// Null is tested first, so callers can pass the result of a lookup straight in; a null object
// simply counts as not being of the type.
bool objectIs(const MObject& node, bool (*test)(const MFnDependencyNode&)) {
  return !node.isNull() && test(MFnDependencyNode(node));
}

/// Appends unless the node is there already.
void addOnce(std::vector<MObject>& list, const MObject& node) {
  // A linear search by MObject equality. It keeps the order of first discovery, which is also the
  // order in which the results come out.
  if (std::find(list.begin(), list.end(), node) == list.end()) list.push_back(node);
}

// The walks from a solver's parts, an attachment or a car to the solver, and
// from a solver to its parts, as the rig commands find them.
namespace lookup {

MObjectArray allSolvers(MStatus* status) {
  return qMaya::findNodes(
      MFn::kPluginDependNode, [](const MObject& o) { return objectIs(o, isSolverNode); }, status);
}

// Looks only at child 0 of the transform. If that child is not a solver it is still returned, with
// kNotFound, so callers must test the status and not the object.
MObject solverOfSolverTransform(const MFnDagNode& transform, MStatus* status) {
  if (!isSolverTransformNode(transform)) {
    QUERY_ERROR("Given node is not a solver transform.");
    finish(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  MStatus s;
  const MObject child = qMaya::getChild(transform, 0, &s);
  if (!s) {
    QUERY_ERROR("Error getting child of solver transform.");
    finish(status, s);
    return child;
  }
  finish(status, objectIs(child, isSolverNode) ? MStatus::kSuccess : MStatus::kNotFound);
  return child;
}

// Takes either the cache node or its transform. For a cache node it climbs to the DAG parent and
// calls itself; a parent that is neither kind ends the climb with kInvalidParameter.
MObject solverOfCacheTransform(const MObject& node, MStatus* status) {
  const MFnDependencyNode fn(node);
  if (isCacheNode(fn)) {
    MStatus s;
    const MObject parent = qMaya::getParent(MFnDagNode(node), &s);
    if (!s) {
      QUERY_ERROR("Error finding DAG parent of qCache node.");
      finish(status, s);
      return MObject::kNullObj;
    }
    return solverOfCacheTransform(parent, status);
  }
  if (!isCacheTransformNode(fn)) {
    finish(status, MStatus::kInvalidParameter);
    return MObject::kNullObj;
  }
  MStatus s;
  const MPlug out = qMaya::findPlugByName(fn, "oCacheParams", &s);
  if (!s) {
    QUERY_ERROR("Error finding oCacheParams plug on qCacheTransform.");
    finish(status, s);
    return MObject::kNullObj;
  }
  // The cache transform feeds the solver, so the solver is searched for downstream. An output can
  // feed many nodes, hence the filter and the count checks.
  MObjectArray fed;
  s = qMaya::getDestinationNodes(out, fed);
  if (!s) {
    QUERY_ERROR("Error finding nodes connected to oCacheParams plug.");
    finish(status, s);
    return MObject::kNullObj;
  }
  const MObjectArray solvers = qMaya::filterObjects(fed, [](const MObject& o) { return objectIs(o, isSolverNode); });
  if (solvers.length() == 0) {
    QUERY_ERROR("No qSolver node found attached to qCacheTransform.");
    finish(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  // Two solvers on one cache transform are ambiguous. The first is returned along with the
  // failure, so a non-null result does not mean success here.
  if (solvers.length() > 1) {
    QUERY_ERROR("Multiple qSolver nodes found attached to qCacheTransform.");
    finish(status, MStatus::kFailure);
    return solvers[0];
  }
  finish(status, MStatus::kSuccess);
  return solvers[0];
}

// Goes upstream, the opposite way to the cache lookup: the solver feeds iSolved. An input plug has
// at most one source, so there is no count to check.
MObject solverOfEmbedder(const MFnDependencyNode& embedder, MStatus* status) {
  if (!isEmbedderNode(embedder)) {
    finish(status, MStatus::kInvalidParameter);
    return MObject::kNullObj;
  }
  MStatus s;
  const MPlug solved = qMaya::findPlugByName(embedder, "iSolved", &s);
  if (!s) {
    QUERY_ERROR("Failure getting iSolved plug on qEmbedder.");
    finish(status, s);
    return MObject::kNullObj;
  }
  MObject source;
  s = qMaya::getSourceNode(solved, source);
  if (!s) {
    QUERY_ERROR("Failure finding node connected to iSolved plug.");
    finish(status, s);
    return MObject::kNullObj;
  }
  // The wrong node is handed back together with the failure, so only the status tells whether the
  // result is a solver.
  if (!objectIs(source, isSolverNode)) {
    QUERY_ERROR("Error: node connected to iSolved plug is not a qSolver.");
    finish(status, MStatus::kFailure);
    return source;
  }
  finish(status, MStatus::kSuccess);
  return source;
}

MObject solverOfAttachment(const MFnDependencyNode& attachment, MStatus* status) {
  if (!isAttachmentNode(attachment)) {
    QUERY_ERROR("Given node is not a qAttachment.");
    finish(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  MStatus s;
  const MPlug out = qMaya::findPlugByName(attachment, "oAttachment", &s);
  if (!s) {
    QUERY_ERROR("Failure getting oAttachment plug of qAttachment.");
    finish(status, s);
    return MObject::kNullObj;
  }
  MObjectArray fed;
  qMaya::getDestinationNodes(out, fed);
  const MObjectArray solvers = qMaya::filterObjects(fed, [](const MObject& o) { return objectIs(o, isSolverNode); });
  if (solvers.length() == 0) {
    QUERY_ERROR("Error: No qSolver node connected to qAttachment.");
    finish(status, MStatus::kFailure);
    return MObject::kNullObj;
  }
  // With several solvers the first is returned with a failure status and no message from here; the
  // calling method logs its own.
  finish(status, solvers.length() == 1 ? MStatus::kSuccess : MStatus::kFailure);
  return solvers[0];
}

MObject solverOfCar(MFnDependencyNode& car, MStatus* status) {
  MStatus s;
  const NodeTrain train = NodeTrain::fromCar(car, &s);
  if (!s) {
    QUERY_ERROR("Failure building NodeTrain from boxcar node.");
    finish(status, s);
    return MObject::kNullObj;
  }
  // Success only means that the train could be built. The solver may still be null, and
  // collectFromGeoNode tests for that.
  finish(status, MStatus::kSuccess);
  return train.solver();
}

/// The first embedder that the solver's oSolved feeds; null when none does.
MObject embedderFedBySolver(const MFnDependencyNode& solver, MStatus* status) {
  if (!isSolverNode(solver)) {
    finish(status, MStatus::kInvalidParameter);
    return MObject::kNullObj;
  }
  MStatus s;
  const MPlug solved = qMaya::findPlugByName(solver, "oSolved", &s);
  if (!s) {
    QUERY_ERROR("Failure reading oSolved plug from solver");
    finish(status, s);
    return MObject::kNullObj;
  }
  MObjectArray fed;
  s = qMaya::getDestinationNodes(solved, fed);
  if (!s) {
    QUERY_ERROR("Failure finding output connections of solver.");
    finish(status, s);
    return MObject::kNullObj;
  }
  // Success is reported before the search, so a solver that feeds no embedder gives a null object
  // with a good status. solverNodesOfSolver therefore tests the object.
  finish(status, MStatus::kSuccess);
  for (unsigned i = 0; i < fed.length(); ++i)
    if (objectIs(fed[i], isEmbedderNode)) return fed[i];
  return MObject::kNullObj;
}

// A default MObject is null, so the empty braces returned on failure stand for three null nodes.
struct SolverParts {
  MObject solverTransform, solver, embedder;
};

// Finds the transform above the solver and the embedder downstream of it. Both are required: a
// solver that lacks either one gives a failure and no partial record.
SolverParts solverNodesOfSolver(const MFnDagNode& solver, MStatus* status) {
  MStatus s;
  const MObject transform = qMaya::getTransform(solver, &s);
  if (!s || !objectIs(transform, isSolverTransformNode)) {
    QUERY_ERROR("Failure finding qSolverTransform attached to solver.");
    finish(status, MStatus::kFailure);
    return {};
  }
  const MObject embedder = embedderFedBySolver(solver, &s);
  if (embedder.isNull()) {
    QUERY_ERROR("Failure finding embedder attached to solver.");
    finish(status, MStatus::kFailure);
    return {};
  }
  finish(status, MStatus::kSuccess);
  return {transform, solver.object(), embedder};
}

}  // namespace lookup

// Flags in the order they are queried.
enum Flag {
  // The values index kFlags and the set array in doIt, so a new flag must take the same position
  // here and in kFlags. flagCount has to stay last because it is the array size.
  flagType, flagAll, flagMesh, flagCollision, flagEmbedded, flagSubTissues, flagLineOfAction, flagSource,
  flagTarget, flagBodyType, flagDefault, flagLong, flagCount
};
struct FlagInfo {
  const char* shortName;
  const char* longName;
  const char* queryError;
};
// The fixed size makes a surplus row a compile error, but a missing row would compile and leave
// null names at the end of the table.
const FlagInfo kFlags[flagCount] = {
    {"-t", "-type", "Error checking type flag."},
    {"-a", "-allTypes", "Error checking all flag."},
    {"-m", "-mesh", "Error checking mesh flag."},
    {"-cm", "-collisionMesh", "Error checking collisionMesh flag."},
    {"-em", "-embeddedMeshes", "Error checking embeddedMesh flag."},
    {"-st", "-subTissues", "Error checking subTissues flag."},
    {"-loa", "-lineOfAction", "Error checking lineOfAction flag."},
    {"-as", "-attachmentSource", "Error checking attachmentSource flag."},
    {"-at", "-attachmentTarget", "Error checking attachmentTarget flag."},
    {"-bt", "-bodyType", "Error checking bodyType flag."},
    {"-def", "-defaultSolver", "Error checking defaultSolver flag."},
    {"-l", "-longNames", "Error checking longNames flag."},
};

// The type table, in the order "-allTypes" lists it.
enum class Row { Geo, Tissue, Bone, Cloth, Tet, Material, Fiber, Solver, SolverTransform, Embedder, Cache,
                 CacheTransform, Attachment, RestShape };
struct TypeRow {
  const char* name;
  Row row;
};
// The -type argument is compared with these names exactly, including case. A new row also needs
// its case in one of the two switches of doIt, or it lists nothing.
const TypeRow kTypes[] = {
    {"qGeo", Row::Geo},           {"qTissue", Row::Tissue},
    {"qBone", Row::Bone},         {"qCloth", Row::Cloth},
    {"qTet", Row::Tet},           {"qMaterial", Row::Material},
    {"qFiber", Row::Fiber},       {"qSolver", Row::Solver},
    {"qSolverTransform", Row::SolverTransform}, {"qEmbedder", Row::Embedder},
    {"qCache", Row::Cache},       {"qCacheTransform", Row::CacheTransform},
    {"qAttachment", Row::Attachment}, {"qRestShape", Row::RestShape},
};
// Separates the kinds that belong to a body from those tied to solvers or attachments. doIt uses
// it twice: to refuse -mesh for kinds without a body, and to choose between looping over trains
// and looping over solver parts.
bool hasMeshes(Row row) {
  return row == Row::Geo || row == Row::Tissue || row == Row::Bone || row == Row::Cloth || row == Row::Tet ||
         row == Row::Material || row == Row::Fiber || row == Row::RestShape;
}

// Mesh results are given as the transform above the shape, so the query branches call this on a
// shape before appending a name.
MObject dagParent(const MObject& node, MStatus* status) { return qMaya::getParent(MFnDagNode(node), status); }

}  // namespace

void* qQueryCmd::creator() { return new qQueryCmd; }

MSyntax qQueryCmd::newSyntax() {
  MSyntax syntax;
  syntax.addFlag("-h", "-help");
  for (const FlagInfo& f : kFlags) {
    // The row is recognised by its address in the table. Only -type takes an argument; the other
    // flags are plain switches.
    if (&f == &kFlags[flagType])
      syntax.addFlag(f.shortName, f.longName, MSyntax::kString);
    else
      syntax.addFlag(f.shortName, f.longName);
  }
  // The minimum of 0 lets an empty list through to doIt, which then searches the whole scene.
  syntax.setObjectType(MSyntax::kSelectionList, 0);
  syntax.useSelectionAsDefault(true);
  return syntax;
}

const std::string& qQueryCmd::helpText() {
  // Built on the first call and kept, so the returned reference and the c_str pointers taken from
  // it stay valid between calls.
  static const std::string text = [] {
    struct HelpRow {
      const char *shortName, *longName, *argument;
      std::vector<const char*> lines;
    };
    const HelpRow rows[] = {
        {"-h", "-help", "<n/a>", {"this message"}},
        {"-t", "-type", "<string>",
         {"Returns the nodes of the specified type connected to the selected simulation bodies.",
          "Supported node types are:",
          "qTissue, qBone, qCloth, qTet, qFiber, qMaterial, qGeo, qAttachment, qRestShape,",
          "qSolver, qSolverTransform, qEmbedder, qCache, qCacheTransform."}},
        {"-a", "-allTypes", "<n/a>", {"Returns all Orvane nodes associated with the given selection."}},
        {"-m", "-mesh", "<n/a>",
         {"Returns the maya meshes of the selected simulation bodies.",
          "Can be used in combination with -type to filter the meshes that are returned based",
          "on their association to nodes of the requested type."}},
        {"-cm", "-collisionMesh", "<n/a>",
         {"Returns a collision mesh affiliated with the selected tissue or cloth."}},
        {"-em", "-embeddedMeshes", "<n/a>",
         {"Returns any additional embedded meshes attached to the selected tissue or cloth."}},
        {"-st", "-subTissues", "<n/a>",
         {"Returns the name(s) of the immediate subTissue children of the current qTissue node(s)."}},
        {"-loa", "-lineOfAction", "<n/a>",
         {"Returns the qLineOfAction node(s) affiliated with the current qFiber node(s)."}},
        {"-as", "-attachmentSource", "<n/a>", {"Returns the source geometry of the selected attachments."}},
        {"-at", "-attachmentTarget", "<n/a>", {"Returns the target geometry of the selected attachments."}},
        {"-bt", "-bodyType", "<n/a>",
         {"Returns the body type (qBone, qTissue, or qCloth) of the selected simulation bodies.",
          "Can be used in combination with the -attachmentSource and -attachmentTarget flags, in which case",
          "the body types of the source/target bodies are returned instead of their meshes."}},
        {"-def", "-defaultSolver", "<n/a>",
         {"Returns the default solver node, if it has been set in the scene."}},
        {"-l", "-longNames", "<n/a>",
         {"Returned nodes will be given by fully-qualified long names. Default: Return unqualified short names."}},
    };
    // Text as long as the width or longer comes back unchanged, so a column must be wider than its
    // longest entry: "-attachmentSource" has 17 characters in a column of 19.
    const auto pad = [](std::string s, std::size_t width) {
      if (s.size() < width) s.append(width - s.size(), ' ');
      return s;
    };
    std::string t = "\nqQuery [flags] [<node>...]\n";
    for (const HelpRow& r : rows) {
      // The two leading blanks and the columns of 7, 19 and 12 add up to 40, which is the indent
      // of the continuation lines below. Changing one width means changing that number too.
      t += "  " + pad(r.shortName, 7) + pad(r.longName, 19) + pad(r.argument, 12) + r.lines[0] + "\n";
      for (std::size_t i = 1; i < r.lines.size(); ++i) {
        // The lines naming the node types, from index 2 of the -type row, are indented two further
        // blanks to set them off from their heading.
        const bool typeList = r.shortName == std::string("-t") && i >= 2;
        t += std::string(typeList ? 42 : 40, ' ') + r.lines[i] + "\n";
      }
    }
    const char* tail[] = {
        "",
        "Usage:",
        "First, select the desired node(s) about which you want to query related Orvane simulation information.",
        "The node(s) can be provided to the command either by name, or in the current scene selection.",
        "The qQuery command will search for nodes of the requested type connected to the selected simulation",
        "bodies and/or solvers.",
        "If nothing is selected, the entire Maya scene will be searched.",
        "",
        "To select a simulation body, you can select the mesh or transform of that body, any of the Orvane",
        "dependency nodes that are part of that body (eg: qGeo, qBone, qMaterial, etc.),",
        "any Orvane nodes that solve and deform that body (eg: qSolver, qEmbedder, qCache, etc.),",
        "or any qAttachment nodes that constrain that body.",
        "",
        "To select an attachment, select the qAttachment node representing that attachment.",
        "",
        "Examples:",
        "  string $allOrvaneNodes[] = `qQuery -a`;",
        "  string $tissues[] = `qQuery -t \"qTissue\"`;",
        "  string $meshes[] = `qQuery -m qSolver1`;",
        "  string $collisionMesh[] = `qQuery -cm myTissue`;",
        "  string $bodyType = `qQuery -bt pSphereShape5`;",
        "  string $sources[] = `qQuery -as attachment3`;",
        "  string $sourceTypes[] = `qQuery -as -bt attachment3`;",
    };
    for (const char* line : tail) t += std::string(line) + "\n";
    return t;
  }();
  return text;
}

MStatus qQueryCmd::appendNodeName(const MObject& node, bool longNames) {
  MStatus s;
  // Only DAG nodes have a path. Other nodes get their plain name even with long names requested,
  // and so does a DAG node whose path cannot be read.
  if (longNames && node.hasFn(MFn::kDagNode)) {
    const MFnDagNode dag(node, &s);
    MString path;
    if (s) path = dag.fullPathName(&s);
    if (s) {
      appendToResult(path);
      return MStatus::kSuccess;
    }
  }
  // The constructor overwrites s, so a failed path lookup above does not count against the plain
  // name.
  const MFnDependencyNode fn(node, &s);
  MString name;
  if (s) name = fn.name(&s);
  if (!s) {
    QUERY_ERROR("Error getting name of given node.");
    return s;
  }
  appendToResult(name);
  return MStatus::kSuccess;
}

// Appends one entry per body, testing tissue, then bone, then cloth; the first kind present wins.
// A train with none of the three is an error and appends nothing.
MStatus qQueryCmd::appendBodyType(const NodeTrain& train) {
  if (train.hasTissue())
    appendToResult("qTissue");
  else if (train.hasBone())
    appendToResult("qBone");
  else if (train.hasCloth())
    appendToResult("qCloth");
  else {
    QUERY_ERROR("Invalid simulation body; could not determine body type.");
    return MStatus::kFailure;
  }
  return MStatus::kSuccess;
}

// Gathers the body, the solver it feeds and the attachments on it. Other bodies of the same solver
// are left out, so a query on one mesh stays with that mesh's body.
MStatus qQueryCmd::collectFromGeoNode(const MObject& geo) {
  addOnce(geoNodes_, geo);
  MStatus s;
  MFnDependencyNode fn(geo);
  const MObject solver = lookup::solverOfCar(fn, &s);
  if (!s) {
    QUERY_ERROR("Error finding solver from qGeoNode.");
    return s;
  }
  // A body that feeds no solver brings none.
  if (!solver.isNull()) addOnce(solvers_, solver);
  const MObjectArray attachments = attachmentsOfGeoNode(fn, &s);
  if (!s) {
    QUERY_ERROR("Error finding attachments on qGeoNode.");
    return s;
  }
  for (unsigned i = 0; i < attachments.length(); ++i) addOnce(attachments_, attachments[i]);
  return MStatus::kSuccess;
}

// Gathers the attachment, the two bodies it joins and its solver. Further attachments on those two
// bodies are not followed.
MStatus qQueryCmd::collectFromAttachment(const MObject& attachment) {
  addOnce(attachments_, attachment);
  MFnDependencyNode fn(attachment);
  MObject geo1, geo2;
  MStatus s = geoNodesOfAttachment(fn, geo1, geo2);
  if (!s) {
    QUERY_ERROR("Error finding bodies attached to qAttachment.");
    return s;
  }
  addOnce(geoNodes_, geo1);
  addOnce(geoNodes_, geo2);
  const MObject solver = lookup::solverOfAttachment(fn, &s);
  if (!s) {
    QUERY_ERROR("Error finding solver from qAttachment.");
    return s;
  }
  addOnce(solvers_, solver);
  return MStatus::kSuccess;
}

// The widest of the three walks: it takes in the bodies and the attachments of the solver. That is
// why finding the solvers is enough when the whole scene is searched.
MStatus qQueryCmd::collectFromSolver(const MObject& solver) {
  addOnce(solvers_, solver);
  MFnDependencyNode fn(solver);
  MStatus s;
  const MObjectArray geos = geoNodesOfSolver(fn, &s);
  if (!s) {
    QUERY_ERROR("Error finding bodies attached to qSolver.");
    return s;
  }
  for (unsigned i = 0; i < geos.length(); ++i) addOnce(geoNodes_, geos[i]);
  const MObjectArray attachments = attachmentsOfSolver(fn, &s);
  if (!s) {
    QUERY_ERROR("Error finding attachments on qSolver.");
    return s;
  }
  for (unsigned i = 0; i < attachments.length(); ++i) addOnce(attachments_, attachments[i]);
  return MStatus::kSuccess;
}

MStatus qQueryCmd::doIt(const MArgList& argList) {
  // The lists are members and addOnce only ever adds to them, so results of an earlier run on this
  // object would otherwise be mixed in.
  geoNodes_.clear();
  solvers_.clear();
  attachments_.clear();
  MStatus s;
  const MArgDatabase args(syntax(), argList, &s);
  if (!s) return s;

  const std::string& help = helpText();
  if (args.numberOfFlagsUsed() == 0) {
    QUERY_ERROR("No flag provided to qQuery command.");
    QUERY_INFO(help.c_str());
    return MStatus::kInvalidParameter;
  }
  const bool helpSet = args.isFlagSet("-help", &s);
  if (!s) {
    QUERY_ERROR("Error checking help flag.");
    return s;
  }
  // -longNames changes how names are written and asks for nothing itself, so on its own there
  // would be no query to run.
  if (args.numberOfFlagsUsed() == 1 && args.isFlagSet("-longNames")) {
    QUERY_ERROR(MString("'") + kFlags[flagLong].longName + "' flag cannot be the only flag given to qQuery.");
    QUERY_INFO(help.c_str());
    return MStatus::kInvalidParameter;
  }
  if (helpSet) {
    setResult(MString(help.c_str()));
    return MStatus::kSuccess;
  }
  bool set[flagCount];
  for (int f = 0; f < flagCount; ++f) {
    set[f] = args.isFlagSet(kFlags[f].longName, &s);
    if (!s) {
      QUERY_ERROR(kFlags[f].queryError);
      return s;
    }
  }

  // Usage conflicts: every one is reported before the command gives up.
  const bool meshLike = set[flagCollision] || set[flagEmbedded];
  // -bodyType is grouped with the two attachment flags because it may accompany either of them. No
  // rule below pairs it with them, while -type, -mesh, -allTypes and the mesh flags refuse all
  // three.
  const bool attachmentLike = set[flagSource] || set[flagTarget] || set[flagBodyType];
  bool conflict = false;
  const auto report = [&conflict](const MString& text) {
    QUERY_ERROR(text);
    conflict = true;
  };
  const auto withOthers = [](Flag f) {
    return MString("Cannot specify '") + kFlags[f].longName + "' flag with other flags.";
  };
  const auto invalidWith = [](Flag f) {
    return MString("Invalid flags specified with '") + kFlags[f].longName + "' flag.";
  };
  bool otherThanDefault = false;
  // -longNames is left out of the test, so "-def -l" is accepted and gives the full path of the
  // solver's transform.
  for (int f = 0; f < flagCount; ++f) otherThanDefault |= set[f] && f != flagDefault && f != flagLong;
  if (set[flagDefault] && otherThanDefault) report(withOthers(flagDefault));
  // -subTissues and -lineOfAction appear in none of the rules from here on. Combined with other
  // flags they are settled by the order of the query branches further down.
  if (set[flagType] && (set[flagAll] || meshLike || attachmentLike)) report(invalidWith(flagType));
  if (set[flagMesh] && (set[flagAll] || meshLike || attachmentLike)) report(invalidWith(flagMesh));
  if (set[flagAll] && (meshLike || attachmentLike)) report(withOthers(flagAll));
  if (set[flagCollision] && (set[flagEmbedded] || attachmentLike)) report(withOthers(flagCollision));
  if (set[flagEmbedded] && attachmentLike) report(withOthers(flagEmbedded));
  if (set[flagSource] && set[flagTarget])
    report(MString("Cannot specify '") + kFlags[flagSource].longName + "' and '" + kFlags[flagTarget].longName +
           "' flags simultaneously.");
  if (conflict) {
    QUERY_INFO(help.c_str());
    return MStatus::kInvalidParameter;
  }
  const bool longNames = set[flagLong];

  // Answered before any gathering, since the default solver does not depend on what is named or
  // selected.
  if (set[flagDefault]) {
    const MObject solver = getDefaultSolver();
    // A scene without a default solver is not an error: the command succeeds with an empty result.
    if (solver.isNull()) return MStatus::kSuccess;
    // The result names the transform above the solver and not the solver node itself.
    const MObject transform = dagParent(solver, &s);
    if (!s) {
      QUERY_ERROR("Error finding qSolverTransform parent of qSolver.");
      return s;
    }
    return appendNodeName(transform, longNames);
  }

  // Gathering: the named or selected objects, or every solver of the scene.
  MSelectionList objects;
  s = args.getObjects(objects);
  if (!s) return s;
  if (objects.length() == 0) {
    const MObjectArray solvers = lookup::allSolvers(&s);
    // Finding no solver is logged but does not end the command by itself. With a good status the
    // lists stay empty and the query runs over nothing.
    if (solvers.length() == 0)
      QUERY_ERROR("No Orvane nodes found in scene. Has a solver been created for the scene yet?");
    if (!s) {
      QUERY_ERROR("Error finding solver nodes in scene.");
      return s;
    }
    for (unsigned i = 0; i < solvers.length(); ++i) {
      s = objects.add(solvers[i]);
      if (!s) {
        QUERY_ERROR("Error adding solver node to selection list.");
        return s;
      }
    }
  }

  for (unsigned i = 0; i < objects.length(); ++i) {
    MObject node;
    MDagPath path;
    // A plain dependency node has no DAG path, so this fails for it and the branch below fetches
    // the node directly.
    if (objects.getDagPath(i, path) && path.isValid()) {
      node = path.node(&s);
      if (!s) {
        QUERY_ERROR("Error getting node from DagPath.");
        return s;
      }
    } else if (!objects.getDependNode(i, node) || node.isNull()) {
      QUERY_ERROR("Selected object wasn't a DagPath or DependencyNode.");
      return MStatus::kFailure;
    }
    MFnDependencyNode fn(node);
    MObject found;
    // The solver, embedder and cache tests come before the general transform and shape tests; a
    // solver transform, for instance, could otherwise be looked up as the transform of a body.
    if (isSolverNode(fn)) {
      found = node;
    } else if (isSolverTransformNode(fn)) {
      found = lookup::solverOfSolverTransform(MFnDagNode(node), &s);
      if (!s) {
        QUERY_ERROR("Error finding solver from solver transform.");
        return s;
      }
    } else if (isEmbedderNode(fn)) {
      found = lookup::solverOfEmbedder(fn, &s);
      if (!s) {
        QUERY_ERROR("Error finding solver from embedder.");
        return s;
      }
    } else if (isCacheNode(fn) || isCacheTransformNode(fn)) {
      found = lookup::solverOfCacheTransform(node, &s);
      if (!s) {
        QUERY_ERROR("Error finding solver from cache node.");
        return s;
      }
    } else if (qMaya::isTransform(fn) || qMaya::isShape(fn) || isTrainCar(fn)) {
      MObject geo;
      if (qMaya::isTransform(fn)) {
        geo = geoNodesOfTransform(fn, &s);
        // A transform that belongs to no simulation body is passed over, so a mixed selection
        // still gives results for the rest. The shape branch does the same.
        if (s == MStatus::kNotFound) continue;
        if (!s) {
          QUERY_ERROR("Error finding qGeoNode from transform node.");
          return s;
        }
      } else if (qMaya::isShape(fn)) {
        MFnDagNode shape(node);
        geo = geoNodeOfShape(shape, &s);
        if (s == MStatus::kNotFound) continue;
        if (!s) {
          QUERY_ERROR("Error finding qGeoNode from shape node.");
          return s;
        }
      } else {
        geo = geoNodeUpstreamOfCar(fn, &s);
        if (!s) {
          QUERY_ERROR("Error finding qGeoNode from box car node.");
          return s;
        }
      }
      if (!geo.isNull()) collectFromGeoNode(geo);
      // Skips collectFromSolver below, which would widen the query from this one body to the whole
      // of its solver.
      continue;
    } else if (isAttachmentNode(fn)) {
      collectFromAttachment(node);
      continue;
    } else {
      // Nodes of other kinds are ignored without a message.
      continue;
    }
    // Only the solver, solver transform, embedder and cache branches get this far, and those are
    // the ones that set found.
    collectFromSolver(found);
  }

  // The run's records.
  std::vector<NodeTrain> trains;
  // Built after all objects are gathered, from a list without duplicates: selecting both the mesh
  // and the tissue node of one body still gives one train and one result.
  for (const MObject& geo : geoNodes_) {
    MFnDependencyNode fn(geo);
    trains.push_back(NodeTrain::fromGeoNode(fn, &s));
    if (!s) {
      QUERY_ERROR("Error creating NodeTrain from geo node.");
      return s;
    }
  }
  // These records are built for every query that gathers, whatever its flag. A gathered solver
  // without its transform or embedder therefore ends even a plain -mesh query with an error.
  std::vector<lookup::SolverParts> parts;
  for (const MObject& solver : solvers_) {
    parts.push_back(lookup::solverNodesOfSolver(MFnDagNode(solver), &s));
    if (!s) {
      QUERY_ERROR("Error finding solver parts from solver.");
      return s;
    }
  }

  if (set[flagType] || set[flagAll]) {
    MString typeName;
    if (set[flagType]) {
      s = args.getFlagArgument("-type", 0, typeName);
      if (!s) {
        QUERY_ERROR(MString("Error getting argument for '") + kFlags[flagType].longName + "' flag.");
        return MStatus::kFailure;
      }
      // Looks the name up before any listing starts, so a misspelt type is reported as invalid
      // instead of giving an empty result.
      const TypeRow* row = std::find_if(std::begin(kTypes), std::end(kTypes),
                                        [&](const TypeRow& r) { return typeName == r.name; });
      if (row == std::end(kTypes)) {
        QUERY_ERROR(MString("Invalid node type '") + typeName + "' given to '" + kFlags[flagType].longName + "' flag.");
        return MStatus::kFailure;
      }
      // Kinds such as qSolver have no body of their own and so no shape to return; "-t qSolver -m"
      // is refused here.
      if (set[flagMesh] && !hasMeshes(row->row)) {
        QUERY_ERROR(MString("Cannot query meshes on requested node type '") + typeName + "'.");
        return MStatus::kInvalidParameter;
      }
    }
    // listed takes the matching nodes and shapes takes one shape per body that had any. A body
    // with three materials adds three nodes but one shape, so "-t qMaterial -m" names its mesh
    // once.
    MObjectArray listed, shapes;
    for (const TypeRow& row : kTypes) {
      // With -allTypes each row of the table is worked through in turn; with -type only the row of
      // that name gets past this line.
      if (!set[flagAll] && !(typeName == row.name)) continue;
      if (hasMeshes(row.row)) {
        for (const NodeTrain& train : trains) {
          MObjectArray nodes;
          switch (row.row) {
            case Row::Geo:
              // The geometry node is the one kind a body must have, since the trains here are
              // built from it; for the other kinds absence just adds nothing.
              if (!train.hasGeoNode()) {
                QUERY_ERROR("Invalid simulation body; no qGeo node found.");
                return MStatus::kFailure;
              }
              nodes.append(train.geoNode());
              break;
            case Row::Tissue:
              if (train.hasTissue()) nodes.append(train.tissue());
              break;
            case Row::Bone:
              if (train.hasBone()) nodes.append(train.bone());
              break;
            case Row::Cloth:
              if (train.hasCloth()) nodes.append(train.cloth());
              break;
            case Row::Tet:
              if (train.hasTet()) nodes.append(train.tet());
              break;
            case Row::Material: nodes = train.materials(); break;
            case Row::Fiber: nodes = train.fibers(); break;
            case Row::RestShape:
              if (train.hasRestShape()) nodes.append(train.restShape());
              break;
            default: break;
          }
          // A body without the requested kind is dropped before its shape is checked, so it cannot
          // make the query fail for lack of a shape.
          if (nodes.length() == 0) continue;
          if (!train.hasShape()) {
            QUERY_ERROR("Invalid simulation body; no shape found.");
            return MStatus::kFailure;
          }
          for (unsigned i = 0; i < nodes.length(); ++i) listed.append(nodes[i]);
          shapes.append(train.shape());
        }
        continue;
      }
      if (row.row == Row::Attachment) {
        // Attachments belong to no single body or solver record, so they come straight from the
        // gathered list.
        for (const MObject& a : attachments_) listed.append(a);
        continue;
      }
      for (const lookup::SolverParts& p : parts) {
        if (p.solver.isNull()) {
          QUERY_ERROR("Error: qSolver is null.");
          return MStatus::kFailure;
        }
        if (p.solverTransform.isNull()) {
          QUERY_ERROR("Error: qSolverTransform is null.");
          return MStatus::kFailure;
        }
        if (p.embedder.isNull()) {
          QUERY_ERROR("Error: qEmbedder is null.");
          return MStatus::kFailure;
        }
        const MFnDagNode solver(p.solver);
        switch (row.row) {
          case Row::Solver: listed.append(p.solver); break;
          case Row::SolverTransform: listed.append(p.solverTransform); break;
          case Row::Embedder: listed.append(p.embedder); break;
          case Row::Cache:
          case Row::CacheTransform: {
            const bool cache = row.row == Row::Cache;
            const MObject found = cache ? cacheOfSolver(solver, &s) : cacheTransformOfSolver(solver, &s);
            // A solver without a cache is normal. The break leaves only the switch, and the loop
            // goes on with the next solver.
            if (s == MStatus::kNotFound || (s && found.isNull())) break;
            if (!s) {
              QUERY_ERROR(cache ? "Error finding qCache node." : "Error finding qCacheTransform node.");
              return s;
            }
            listed.append(found);
            break;
          }
          default: break;
        }
      }
    }
    if (!set[flagMesh]) {
      for (unsigned i = 0; i < listed.length(); ++i) {
        s = appendNodeName(listed[i], longNames);
        if (!s) {
          QUERY_ERROR("Error getting name of node.");
          return s;
        }
      }
      return MStatus::kSuccess;
    }
    // With -mesh the nodes in listed are not named at all; they only decided which shapes were
    // collected.
    for (unsigned i = 0; i < shapes.length(); ++i) {
      const MObject parent = dagParent(shapes[i], &s);
      if (!s) {
        QUERY_ERROR("Error getting parent of shape node.");
        return s;
      }
      s = appendNodeName(parent, longNames);
      if (!s) {
        QUERY_ERROR("Error gettin name of shape node.");
        return s;
      }
    }
    return MStatus::kSuccess;
  }

  if (set[flagLineOfAction]) {
    for (const NodeTrain& train : trains) {
      const MObjectArray fibers = train.fibers();
      for (unsigned i = 0; i < fibers.length(); ++i) {
        MFnDependencyNode fiber(fibers[i]);
        const MObject line = lineOfActionOfFiber(fiber, &s);
        // A fibre without a line of action is skipped and adds no placeholder, so the results need
        // not match the fibres one to one.
        if (s == MStatus::kNotFound) continue;
        if (!s) {
          QUERY_ERROR("Error finding qLineOfAction.");
          return s;
        }
        // The name is requested in its short form whether or not -longNames is set.
        s = appendNodeName(line, false);
        if (!s) return s;
      }
    }
    return MStatus::kSuccess;
  }

  // Has to stand before the -mesh branch. "-st -m" asks for the meshes of the child tissues, and
  // the -mesh branch would answer it with the meshes of the selected bodies.
  if (set[flagSubTissues]) {
    for (const NodeTrain& train : trains) {
      if (!train.hasTissue()) continue;
      MFnDependencyNode tissue(train.tissue());
      const MObjectArray children = subtissuesOfTissue(tissue, &s);
      // A tissue without children is passed over; it is not an error.
      if (s == MStatus::kNotFound) continue;
      if (!s) {
        QUERY_ERROR("Error finding subTissues.");
        return s;
      }
      for (unsigned i = 0; i < children.length(); ++i) {
        if (children[i].isNull()) continue;
        if (!set[flagMesh]) {
          s = appendNodeName(children[i], false);
          if (!s) return s;
          continue;
        }
        MFnDependencyNode child(children[i]);
        // The child need not be among the gathered bodies, so its own train is built here to reach
        // its shape.
        const NodeTrain childTrain = NodeTrain::fromCar(child);
        const MObject parent = childTrain.hasShape() ? dagParent(childTrain.shape(), &s) : MObject::kNullObj;
        // s is set by dagParent only when there is a shape. The missing shape is therefore tested
        // first and returned as its own failure, since s would still hold the success of the
        // earlier call.
        if (!childTrain.hasShape() || !s) {
          QUERY_ERROR("Error getting parent of shape node.");
          return childTrain.hasShape() ? s : MStatus(MStatus::kFailure);
        }
        s = appendNodeName(parent, longNames);
        if (!s) {
          QUERY_ERROR("Error getting name of mesh node.");
          return s;
        }
      }
    }
    return MStatus::kSuccess;
  }

  // Reached only without -type and -subTissues, which handle -mesh themselves. Here each gathered
  // body gives the transform of its shape, and a body without a shape ends the query.
  if (set[flagMesh]) {
    for (const NodeTrain& train : trains) {
      if (!train.hasShape()) {
        QUERY_ERROR("Invalid simulation body; could not find mesh.");
        return MStatus::kFailure;
      }
      const MObject parent = dagParent(train.shape(), &s);
      if (!s) {
        QUERY_ERROR("Error getting parent of shape node.");
        return s;
      }
      s = appendNodeName(parent, longNames);
      if (!s) {
        QUERY_ERROR("Error getting name of mesh node.");
        return s;
      }
    }
    return MStatus::kSuccess;
  }

  if (set[flagCollision]) {
    for (const NodeTrain& train : trains) {
      if (!train.hasTissue()) continue;
      MFnDependencyNode tissue(train.tissue());
      const MObject mesh = collisionMeshOfTissue(tissue, &s);
      // A tissue without a collision mesh adds nothing, so the result can be shorter than the list
      // of bodies asked about.
      if (s == MStatus::kNotFound || (s && mesh.isNull())) continue;
      if (!s) {
        QUERY_ERROR("Error finding collision mesh.");
        return s;
      }
      const MObject parent = dagParent(mesh, &s);
      if (!s) {
        QUERY_ERROR("Error getting parent of collision mesh.");
        return s;
      }
      s = appendNodeName(parent, longNames);
      if (!s) {
        QUERY_ERROR("Error getting name of collision mesh.");
        return s;
      }
    }
    return MStatus::kSuccess;
  }

  if (set[flagEmbedded]) {
    for (const NodeTrain& train : trains) {
      if (!train.hasGeoNode()) {
        QUERY_ERROR("Invalid simulation body; could not find qGeo node.");
        return MStatus::kFailure;
      }
      MFnDependencyNode geo(train.geoNode());
      // One geometry node can give several shape paths, and each is appended as its own result;
      // nothing in the output marks where one body ends and the next begins.
      const MDagPathArray paths = shapePathsOfGeoNode(geo, &s);
      if (!s) {
        QUERY_ERROR("Error finding embedded meshes from qGeo node.");
        return s;
      }
      for (unsigned i = 0; i < paths.length(); ++i) {
        const MObject parent = dagParent(paths[i].node(), &s);
        if (!s) {
          QUERY_ERROR("Error getting parent of embedded mesh.");
          return s;
        }
        s = appendNodeName(parent, longNames);
        if (!s) {
          QUERY_ERROR("Error getting name of embedded mesh.");
          return s;
        }
      }
    }
    return MStatus::kSuccess;
  }

  if (set[flagSource] || set[flagTarget]) {
    // Runs over attachments, not bodies, and appends one entry per attachment. Two attachments
    // that share a source body give that body twice, which keeps the results in step with the
    // attachments.
    for (const MObject& attachment : attachments_) {
      MFnDependencyNode fn(attachment);
      MObject geo1, geo2;
      s = geoNodesOfAttachment(fn, geo1, geo2);
      if (!s) {
        QUERY_ERROR("Error finding qGeoNodes connected to qAttachment.");
        return s;
      }
      // The first geometry node is the source and the second the target. Both flags together were
      // refused earlier, so testing one of them is enough.
      MFnDependencyNode geo(set[flagSource] ? geo1 : geo2);
      const NodeTrain train = NodeTrain::fromGeoNode(geo, &s);
      if (!s) {
        QUERY_ERROR("Error creating NodeTrain from qGeo node.");
        return s;
      }
      // Together with -attachmentSource or -attachmentTarget, -bodyType replaces the mesh name
      // with the body's type. It must be handled here because this branch returns before the
      // -bodyType one below.
      if (set[flagBodyType]) {
        s = appendBodyType(train);
        if (!s) {
          QUERY_ERROR("Error finding body type.");
          return s;
        }
        continue;
      }
      if (!train.hasShape()) {
        QUERY_ERROR("Invalid simulation body: no mesh found.");
        return MStatus::kFailure;
      }
      const MObject parent = dagParent(train.shape(), &s);
      if (!s) {
        QUERY_ERROR("Error getting parent of shape node.");
        return s;
      }
      s = appendNodeName(parent, longNames);
      if (!s) {
        QUERY_ERROR("Error getting name of shape node.");
        return s;
      }
    }
    return MStatus::kSuccess;
  }

  // Here -bodyType stands without an attachment flag, so the types are those of the gathered
  // bodies, one entry per body.
  if (set[flagBodyType]) {
    for (const NodeTrain& train : trains) {
      s = appendBodyType(train);
      if (!s) {
        QUERY_ERROR("Error finding body type.");
        return s;
      }
    }
    return MStatus::kSuccess;
  }
  // Every flag except -longNames has returned from its own branch by now, so reaching this line
  // means that no query was asked for.
  return MStatus::kInvalidParameter;
}
