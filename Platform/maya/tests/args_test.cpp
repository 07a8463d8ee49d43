// MSyntax, MArgParser and MArgDatabase against argument lists as MEL passes them.

#include <initializer_list>
#include <string>

#include <maya/MArgDatabase.h>
#include <maya/MArgList.h>
#include <maya/MSyntax.h>

#include "MayaTest.h"

namespace {

using mayatest::SceneTest;

class Args : public SceneTest {
protected:
  // One flag of each argument kind plus -f, which takes none. Only -v may repeat, and one or two
  // objects are required, with the active list standing in when none are named.
  static MSyntax syntax() {
    MSyntax s;
    s.addFlag("-v", "-value", MSyntax::kDouble);
    s.addFlag("-n", "-name", MSyntax::kString);
    s.addFlag("-c", "-count", MSyntax::kLong);
    s.addFlag("-on", "-enabled", MSyntax::kBoolean);
    s.addFlag("-f", "-force");
    s.makeFlagMultiUse("-v");
    s.setObjectType(MSyntax::kSelectionList, 1, 2);
    s.useSelectionAsDefault(true);
    return s;
  }
  static MArgList list(std::initializer_list<const char*> words) {
    MArgList l;
    for (const char* w : words) l.addArg(MString(w));
    return l;
  }
};

TEST_F(Args, FlagsMatchShortAndLongNamesAndCountDistinctFlags) {
  MStatus s;
  // The words count from 0: -v is 0, -value is 2, -force 4, -name 5 and the object a is 7. Both
  // spellings of -v are uses of one flag, which leaves three distinct flags.
  MArgDatabase db(syntax(), list({"-v", "1.5", "-value", "2", "-force", "-name", "-x", "a"}), &s);
  ASSERT_TRUE(s);
  EXPECT_TRUE(db.isFlagSet("-f"));
  EXPECT_TRUE(db.isFlagSet("-force"));
  EXPECT_FALSE(db.isFlagSet("-c"));
  EXPECT_EQ(db.numberOfFlagsUsed(), 3u);  // -v twice counts once
  EXPECT_EQ(db.numberOfFlagUses("-v"), 2u);
  unsigned int position = 0;
  EXPECT_TRUE(db.getFlagArgumentPosition("-v", 1, position));
  EXPECT_EQ(position, 2u);  // the second use's flag word
  // Uses are indexed from 0, so with two uses index 2 is one past the last and must fail.
  EXPECT_FALSE(db.getFlagArgumentPosition("-v", 2, position));
  double v = 0;
  EXPECT_TRUE(db.getFlagArgument("-value", 0, v));
  MString name;
  EXPECT_TRUE(db.getFlagArgument("-n", 0, name));
  EXPECT_EQ(name, "-x");  // a string flag takes a flag-like word as its argument
}

// The names a, b and box are never created here, so these errors come from checking words against
// the syntax, not from looking objects up. In the third case -v refuses -f as its number, unlike a
// string flag, which takes the next word as it is.
TEST_F(Args, BadArgumentsFailWithTheirMessages) {
  struct Case {
    std::initializer_list<const char*> words;
    const char* error;
  } cases[] = {
      {{"-x", "a"}, "Invalid flag '-x'"},
      {{"a", "-v"}, "Flag '-v' needs an argument"},
      {{"-v", "-f", "a"}, "Flag '-v' needs an argument"},
      {{"-v", "abc", "a"}, "Flag '-v' expects a number argument, not 'abc'"},
      {{"-c", "1.5", "a"}, "Flag '-c' expects a integer argument, not '1.5'"},
      {{"-on", "maybe", "a"}, "Flag '-on' expects a boolean argument, not 'maybe'"},
      {{"a", "b", "box"}, "The command needs 1 to 2 objects; 3 given"},
  };
  for (const Case& c : cases) {
    MayaStandin::clearMessages();
    MStatus s;
    MArgDatabase db(syntax(), list(c.words), &s);
    EXPECT_EQ(s.statusCode(), MS::kInvalidParameter) << c.error;
    EXPECT_EQ(s.errorString(), c.error);
    // Comparing the whole list also proves that the error is displayed exactly once; the clearing
    // at the top of each round keeps earlier cases out of it.
    EXPECT_EQ(errors(), (std::vector<std::string>{c.error}));
  }
}

// Objects resolve as names, DAG paths, components and plugs; none given means the active list.
TEST_F(Args, ObjectsResolveThroughTheSelectionListOrTheActiveList) {
  // Selecting a last matters: polyCube comes before it, and the case with only -f expects the
  // active list to be exactly a.
  ASSERT_TRUE(mel("createNode fixtureNode -n a; polyCube -n box; select -r a"));
  struct Case {
    std::initializer_list<const char*> words;
    const char* selection;
  } cases[] = {
      {{"a"}, "a"},
      {{"|box|boxShape"}, "boxShape"},
      {{"box.vtx[0:1]"}, "box.vtx[0] box.vtx[1]"},
      {{"a.inDouble", "box"}, "a.ind box"},
      {{"-f"}, "a"},
  };
  // The expected strings show how the list names things: a full path shortens to boxShape, a
  // vertex range comes back as single vertices, and a plug uses its attribute's short name, ind.
  for (const Case& c : cases) {
    MStatus s;
    MArgDatabase db(syntax(), list(c.words), &s);
    ASSERT_TRUE(s) << c.selection;
    MSelectionList l;
    ASSERT_TRUE(db.getObjects(l));
    MStringArray names;
    l.getSelectionStrings(names);
    std::string joined;
    for (unsigned int i = 0; i < names.length(); ++i) joined += (i ? " " : "") + std::string(names[i].asChar());
    EXPECT_EQ(joined, c.selection);
  }
  MStatus s;
  // An unknown name is tested at getObjects, where it must fail; the constructor's status is left
  // unchecked.
  MArgDatabase missing(syntax(), list({"nothing"}), &s);
  MSelectionList l;
  EXPECT_FALSE(missing.getObjects(l));
}

}  // namespace
