// The solver transform's parameter record and the solver's data records.
#include <limits>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "SolverRig.h"

namespace solver_test {
namespace {

class SolverRecords : public SolverSession {};

TEST_F(SolverRecords, TheStartFrameIsTheHalfOpenFrameBeforeIt) {
  makeSolver();
  struct Case {
    double time;
    bool atStart;
  };
  // With the start frame at 1 the accepted times run from 0, excluded, up to 1, included: 0.5
  // counts, while 0 and 1.5 do not. The order matters, because the last case leaves the session at
  // 1.5 and the check after the loop relies on it.
  for (const Case& c : {Case{1, true}, Case{0.5, true}, Case{0, false}, Case{1.5, false}}) {
    MayaStandin::setCurrentFrame(c.time);
    MObject keep;
    const qSolverParamsData* p = pull<qSolverParamsData>("qSolverTransform1.oSolverParams", keep);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->atStartFrame, c.atStart) << c.time;
    EXPECT_EQ(p->time, c.time);
    EXPECT_EQ(p->startFrame, 1.0);
    EXPECT_TRUE(p->enable);
  }
  // A time the graph cannot carry as a number is never the start frame.
  EXPECT_FALSE(qSolverParamsData::isStartFrame(1.0, std::numeric_limits<double>::quiet_NaN()));
  // Comparisons with NaN come out false, so a range test written as a negation would answer true
  // here. Both argument positions are tried for that reason.
  EXPECT_FALSE(qSolverParamsData::isStartFrame(std::numeric_limits<double>::quiet_NaN(), 1.0));

  // Turning the solver off still publishes a whole record.
  ASSERT_TRUE(mel("setAttr qSolverTransform1.enable 0"));
  MObject keep;
  const qSolverParamsData* p = pull<qSolverParamsData>("qSolverTransform1.oSolverParams", keep);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->enable);
  // The time is still 1.5 from the last case above, so a disabled solver must pass on the current
  // frame and not a default.
  EXPECT_EQ(p->time, 1.5);
}

TEST_F(SolverRecords, MovingTheTransformChangesBothMatrices) {
  makeSolver();
  MObject keep;
  const qSolverParamsData* before = pull<qSolverParamsData>("qSolverTransform1.oSolverParams", keep);
  ASSERT_NE(before, nullptr);
  // A default MMatrix is the identity, which is what an unmoved transform must give.
  EXPECT_EQ(before->matrix, MMatrix());
  ASSERT_TRUE(mel("setAttr qSolverTransform1.translate 1 2 3; setAttr qSolverTransform1.scaleX 2"));
  MObject keep2;
  const qSolverParamsData* p = pull<qSolverParamsData>("qSolverTransform1.oSolverParams", keep2);
  ASSERT_NE(p, nullptr);
  // Row vectors: the translation is the fourth row.
  EXPECT_EQ(p->matrix(3, 0), 1.0);
  EXPECT_EQ(p->matrix(3, 1), 2.0);
  EXPECT_EQ(p->matrix(3, 2), 3.0);
  EXPECT_EQ(p->matrix(0, 0), 2.0);
  const MMatrix product = p->matrix * p->inverseMatrix;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(product(r, c), r == c ? 1.0 : 0.0, 1e-12);
  // The inverse takes off the translation first and the scale second, so x is (0 - 1) / 2 = -0.5.
  // An inverse that ignored the scale would give -1.
  EXPECT_EQ(p->inverseMatrix(3, 0), -0.5);
}

// The rotate axis turns the solver's frame before its rotation does: the
// x axis goes by rotateAxisY 90 to -z and then by rotateX 90 to +y (the other
// order would leave it at -z). Each channel re-evaluates a pulled record.
TEST_F(SolverRecords, TheRotateAxisTurnsTheSolverFrameBeforeTheRotation) {
  makeSolver();
  MayaStandin::setCurrentFrame(1);
  MObject keep;
  // This first pull evaluates the record, so the second one returns new values only if setting the
  // channels marks it for re-evaluation.
  ASSERT_NE(pull<qSolverParamsData>("qSolverTransform1.oSolverParams", keep), nullptr);
  ASSERT_TRUE(mel("setAttr qSolverTransform1.rotateX 90; setAttr qSolverTransform1.rotateAxisY 90"));
  const qSolverParamsData* p = pull<qSolverParamsData>("qSolverTransform1.oSolverParams", keep);
  ASSERT_NE(p, nullptr);
  // Row r is where axis r ends up. For example, z goes to x by the rotate axis and rotateX leaves
  // it there, which gives the last row 1 0 0.
  const double expected[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p->matrix(r, c), expected[r][c], 1e-12) << r << " " << c;
  EXPECT_TRUE(p->atStartFrame);
  // The solver publishes the same frame, in column vectors.
  const qSolverOutputData* solved = solvedAt(1);
  ASSERT_NE(solved, nullptr);
  // Multiplying a column vector by the x axis picks out the first column, so this matrix is the
  // transpose of the record's, whose first row holds the same 0 1 0.
  EXPECT_TRUE((solved->matrix * Eigen::Vector3d(1, 0, 0)).isApprox(Eigen::Vector3d(0, 1, 0), 1e-12));
  // Every child of the rotate axis is an input of the record.
  auto trace = [&] {
    const qSolverParamsData* q = pull<qSolverParamsData>("qSolverTransform1.oSolverParams", keep);
    // A rotation's trace is 1 + 2 cos(angle): 3 at 0 degrees and 1 at 90, whichever axis turns. It
    // never drops below -1, so -10 can only mean that no record came back.
    return q ? q->matrix(0, 0) + q->matrix(1, 1) + q->matrix(2, 2) : -10.0;
  };
  ASSERT_TRUE(mel("setAttr qSolverTransform1.rotateX 0; setAttr qSolverTransform1.rotateAxisY 0"));
  EXPECT_NEAR(trace(), 3.0, 1e-12);
  for (const char* channel : {"rotateAxisX", "rotateAxisY", "rotateAxisZ"}) {
    ASSERT_TRUE(mel(std::string("setAttr qSolverTransform1.") + channel + " 90"));
    EXPECT_NEAR(trace(), 1.0, 1e-12) << channel;
    // Resetting the channel keeps the next one tested alone, and checks a second change after the
    // record was pulled again.
    ASSERT_TRUE(mel(std::string("setAttr qSolverTransform1.") + channel + " 0"));
    EXPECT_NEAR(trace(), 3.0, 1e-12) << channel;
  }
}

TEST_F(SolverRecords, ANewOutputRecordIsUnwrittenAndACopySharesTheWorld) {
  MFnPluginData fn;
  const MObject a = fn.create(qSolverOutputData::kTypeId);
  auto* record = static_cast<qSolverOutputData*>(fn.data());
  EXPECT_EQ(record->startFrame, -12345.0);
  // Both frames hold the same value in a new record, so time being equal to startFrame does not
  // show that it was written.
  EXPECT_EQ(record->time, -12345.0);
  EXPECT_FALSE(record->enable);
  EXPECT_FALSE(record->atStartFrame);
  EXPECT_EQ(record->creature, nullptr);
  EXPECT_EQ(record->creatureBuilder, nullptr);
  EXPECT_EQ(record->showMaterials, 0);
  EXPECT_TRUE(record->solverNode.isNull());
  // Only the bottom row is compared, so nothing is promised here about the rotation or translation
  // of an unwritten record.
  EXPECT_EQ(record->matrix.matrix().row(3), Eigen::RowVector4d(0, 0, 0, 1));

  record->creatureBuilder = std::make_shared<Orvane::CreatureBuilder>("Creature");
  record->creature = std::make_shared<Orvane::Creature>();
  record->time = 7;
  MFnPluginData fn2;
  const MObject b = fn2.create(qSolverOutputData::kTypeId);
  auto* copy = static_cast<qSolverOutputData*>(fn2.data());
  copy->copy(*record);
  EXPECT_EQ(copy->creature.get(), record->creature.get());
  EXPECT_EQ(copy->creatureBuilder.get(), record->creatureBuilder.get());
  // One owner is each record. A deep copy would leave this count at 1.
  EXPECT_EQ(record->creature.use_count(), 2);
  EXPECT_EQ(copy->time, 7);
}

TEST_F(SolverRecords, RecordsStartAtTheirDefaultsAndWriteNothing) {
  struct Type {
    MTypeId id;
    const char* name;
  };
  // The ids and names are spelled out instead of taken from kTypeId, so changing either in a class
  // fails here.
  for (const Type& t : {Type{MTypeId(0x123B, 0x93), "qSolverParamsData"},
                        Type{MTypeId(0x123B, 0x91), "qSolverOutputData"}, Type{MTypeId(0x123B, 0xA2), "qCacheParamsData"},
                        Type{MTypeId(0x123B, 0x95), "qGeoData"}, Type{MTypeId(0x123B, 0x98), "qAttachmentData"},
                        Type{MTypeId(0x123B, 0x9D), "qMuscleData"}}) {
    MFnPluginData fn;
    MStatus s;
    const MObject o = fn.create(t.id, &s);
    ASSERT_TRUE(s) << t.name;
    MPxData* d = fn.data();
    EXPECT_EQ(d->name(), MString(t.name));
    std::ostringstream ascii, binary;
    // Writing must report success as well as produce no text; the empty streams are checked
    // separately below.
    EXPECT_TRUE(d->writeASCII(ascii)) << t.name;
    EXPECT_TRUE(d->writeBinary(binary)) << t.name;
    EXPECT_EQ(ascii.str(), "") << t.name;
    EXPECT_EQ(binary.str(), "") << t.name;
  }
  MFnPluginData fn;
  MObject o = fn.create(qCacheParamsData::kTypeId);
  EXPECT_TRUE(static_cast<qCacheParamsData*>(fn.data())->cachingEnabled);
  // The function set moves on to a new record with each create, so the fields of one are read
  // before the next is made.
  o = fn.create(qGeoData::kTypeId);
  const auto* geo = static_cast<qGeoData*>(fn.data());
  EXPECT_EQ(geo->mode, 1);
  EXPECT_TRUE(geo->enable);
  EXPECT_FALSE(geo->changed || geo->atStartFrame || geo->softBodyBuilder || geo->bone);
  o = fn.create(qAttachmentData::kTypeId);
  const auto* attachment = static_cast<qAttachmentData*>(fn.data());
  EXPECT_TRUE(attachment->changed);
  EXPECT_EQ(attachment->builder, nullptr);
  o = fn.create(qMuscleData::kTypeId);
  const auto* muscle = static_cast<qMuscleData*>(fn.data());
  EXPECT_EQ(muscle->strength, 1200.0f);
  EXPECT_EQ(muscle->envelope, 1.0f);
  EXPECT_EQ(muscle->excitation, 0.0f);
  EXPECT_FALSE(muscle->hasLineOfAction);
  EXPECT_EQ(muscle->lineOfActionValues, (std::array<float, 5>{1, 0, 1, 0, 0}));
}

}  // namespace
}  // namespace solver_test

namespace solver_test {
namespace {

// Reads the whole file as raw bytes, which suits the binary form too. A file that cannot be opened
// gives an empty string, not an error.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The records are rebuilt by the first evaluation after a load: a saved scene
// holds none of them, in either form.
TEST_F(SolverRecords, ASavedSceneHoldsNoRecords) {
  makeSolver();
  // These connections feed the solver a cache record and a geometry record, so the search below
  // covers their types as well.
  ASSERT_TRUE(mel("createNode testBody -n cacheNode; connectAttr cacheNode.oCache qSolver1.iCacheParams;"
                  "connectAttr cacheNode.oGeo qSolver1.iGeo[0]"));
  MayaStandin::setCurrentFrame(1);
  MObject keep;
  // Evaluating before the save matters: without it the records might not exist yet, and their
  // absence from the file would prove nothing.
  ASSERT_NE(pull<qSolverOutputData>("qSolver1.oSolved", keep), nullptr);
  const std::string dir = ::testing::TempDir();
  for (const char* form : {"oma", "omb"}) {
    const std::string path = dir + "/solverRecords." + form;
    ASSERT_TRUE(MayaStandin::saveScene(path));
    const std::string text = fileText(path);
    // Guards the searches below, which an empty or unreadable file would pass: the node's own name
    // has to be found first.
    EXPECT_NE(text.find("qSolver1"), std::string::npos) << form;
    for (const char* record : {"qSolverParamsData", "qSolverOutputData", "qCacheParamsData", "qGeoData"})
      EXPECT_EQ(text.find(record), std::string::npos) << form << " " << record;
  }
}

}  // namespace
}  // namespace solver_test
