// The MEL subset: values and operators, variables and scopes, procedures,
// control flow, capture, catch, and the errors that stop a script.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include "HostRun.h"
#include "MayaTest.h"

namespace {

using mayatest::SceneTest;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class Mel : public SceneTest {};

// A script and the text expected from it: its value in some tests, its error in others.
// LongOperatorChainsEvaluate keeps a mere label in script.
struct Case {
  const char* script;
  const char* result;
};

// Each script's last statement is an expression or a command: its value is the result.
TEST_F(Mel, ScriptsGiveTheirValues) {
  // Operators group from the left, so "x" + 1.5 + 2 becomes "x1.5" and then "x1.52". Two ints
  // divide to an int (7 / 2 is 3), and a remainder takes the sign of the left side (-7 % 3 is -1).
  // Writing past the end of an array fills the gap, so setting element 3 of an empty one gives "0
  // 0 0 7", while reading past the end gives 0 and does not fail. Each catch gives 1 for a
  // failure, so two failures add up to 2.
  const Case cases[] = {
      {R"("a" + 1;)", "a1"},
      {R"("x" + 1.5 + 2;)", "x1.52"},
      {"1.0 / 3;", "0.333333"},
      {"2.5e10 * 4;", "1e+11"},
      {"7 / 2;", "3"},
      {"-7 % 3;", "-1"},
      {"2 + 3 * 4 - (2 + 3) * 4;", "-6"},
      {"int $a = 5; $a -1;", "4"},
      {"int $a = 5; $a-1;", "4"},
      {"int $x = 3; -$x;", "-3"},
      {"int $a[] = {1, 2}; 1 -size($a);", "-1"},
      {"int $a[] = {1, 2}; -size($a);", "-2"},
      {"!0 && (1 || 0) && !(2 < 1);", "1"},
      {R"("b" > "a";)", "1"},
      {R"("10" == 10;)", "1"},
      {"int $i = 2.9; $i;", "2"},
      {"float $f = 2; $f / 4;", "0.5"},
      {R"(string $s = 3.25; $s;)", "3.25"},
      {"int $a[]; $a[3] = 7; size($a);", "4"},
      {R"(string $s = "ab"; $s = $s + $s;)", "abab"},
      {R"(string $s = "ab"; $s = $s + 1 + 2.5;)", "ab12.5"},
      {R"(string $s = "ab"; string $t = "q"; $s += $t; $s += 7; $s;)", "abq7"},
      {R"(string $s; $s = $s + "x" + "y";)", "xy"},
      {R"(string $s = "a"; for ($k = 0; $k < 3; $k++) $s += $k; $s;)", "a012"},
      {"int $i = 0; int $a[]; $a[$i++] = 5; $i;", "1"},
      {"int $i = 0; int $a[]; $a[$i++] = 5;", "5"},
      {"int $n = 4; $n += 2;", "6"},
      {"0 && 1 || 2 && 3;", "1"},
      {"int $a[]; $a[3] = 7; $a;", "0 0 0 7"},
      {R"(string $s[] = {"a", "b"}; $s[size($s)] = "c"; $s;)", "a b c"},
      {"float $v[] = {1, 2.5}; $v[1] += 1; $v;", "1 3.5"},
      {"int $e[5]; size($e);", "5"},
      {"int $a[] = {4, 5}; $a[9];", "0"},
      {"int $n = 1; $n++; ++$n; $n--;", "3"},
      {"$implicit = 2.5; $implicit * 2;", "5"},
      {R"("a\tb\"c\\";)", "a\tb\"c\\"},
      {"/* block\n comment */ 1 // line comment\n + 2;", "3"},
      {"int $a = 1; { int $a = 2; $a = 3; } $a;", "1"},
      {R"(strcmp("a", "b") + strcmp("b", "b") * 10;)", "-1"},
      {R"(string $p[]; tokenize("a b  c", $p);)", "3"},
      {R"(string $p[]; tokenize("x,y;z", ",;", $p); $p;)", "x y z"},
      {R"(string $c[] = {"a"}; clear($c); size($c);)", "0"},
      {R"(size("four");)", "4"},
      {R"(eval("1 + 2;");)", "3"},
      {R"(eval "int $q = 6"; $q;)", "6"},
      {"proc int fact(int $n) { if ($n <= 1) return 1; return $n * fact($n - 1); } fact(10);", "3628800"},
      {"proc string[] pair(string $a) { return {$a, $a}; } pair(\"z\");", "z z"},
      {"global proc float half(float $x) { return $x / 2; } half 3;", "1.5"},
      {"global int $g = 3; proc int twice() { global int $g; return $g * 2; } twice();", "6"},
      {R"(string $out = ""; for ($x in {"a", "b", "c"}) $out += $x; $out;)", "abc"},
      {"int $n = 0; while ($n < 10) { $n++; if ($n == 5) break; } $n;", "5"},
      {"int $t = 0; for ($i = 0; $i < 10; $i++) { if ($i % 2) continue; $t += $i; } $t;", "20"},
      {"for ($k = 0; $k < 4; $k++) {} $k;", "4"},
      {"int $t = 0; if (0) $t = 1; else if (1) $t = 2; else $t = 3; $t;", "2"},
      {"proc int early() { for ($i = 0; $i < 9; $i++) if ($i == 4) return $i; return -1; } early();", "4"},
      {"`createNode fixtureNode`;", "fixtureNode1"},
      {R"(string $n = `createNode fixtureNode -n "pre"`; $n + "!";)", "pre!"},
      {R"(createNode("fixtureNode", "-n", "called");)", "called"},
      {R"(createNode fixtureNode -n ("joined" + 2);)", "joined2"},
      {"catch(`error \"x\"`);", "1"},
      {"catch(`print \"ok\"`);", "0"},
      {"catch(`noSuchCommand`) + catch(`createNode noSuchType`);", "2"},
  };
  for (const Case& c : cases) {
    // Rows reuse names with different types, such as $a as an int and as an int array, so what the
    // previous row declared has to be gone.
    MayaStandin::resetMel();
    EXPECT_TRUE(mel(c.script)) << c.script << "\n" << ::testing::PrintToString(errors());
    // Results are compared as text: floats show about six significant digits (1.0 / 3 is 0.333333)
    // and array elements are joined by spaces.
    EXPECT_EQ(result(), c.result) << c.script;
  }
}

TEST_F(Mel, PrintShowsValuesAndArraysOneElementPerLine) {
  ASSERT_TRUE(mel(R"(print ("n=" + 2 + "\n"); string $a[] = {"x", "y"}; print $a; print 0.5;)"));
  std::vector<std::string> shown;
  // Only info messages are kept, since print's output arrives under that severity. The whole array
  // makes one message, with a newline between elements and none after the last.
  for (const auto& m : MayaStandin::messages())
    if (m.severity == MayaStandin::Message::kInfo) shown.push_back(m.text);
  EXPECT_EQ(shown, (std::vector<std::string>{"n=2", "x\ny", "0.5"}));
}

// An error stops the script at its line; nothing after it runs, and catch() goes on.
TEST_F(Mel, ErrorsStopTheScriptWithTheirLine) {
  // Here result holds the expected error. An index of 100000000 asks for one element more,
  // 100000001, and is refused against the cap of 16777216 (2 to the 24th).
  const Case cases[] = {
      {"$undeclared + 1;", "line 1: \"$undeclared\" is an undeclared variable."},
      {"print 1;\nprint \"abc;", "line 2: Unterminated string"},
      {"/* open", "line 1: Unterminated comment"},
      {"if (1) {\n  print 1;\n", "line 3: Missing '}' at the end of the script"},
      {"print (1 + 2;", "line 1: Missing ')' before ';'"},
      {"}", "line 1: Syntax error at '}'"},
      {"noSuchCommand 1;", "line 1: Cannot find procedure \"noSuchCommand\"."},
      {"vector $v = <<1, 2, 3>>;", "line 1: 'vector' is not supported"},
      {"int $a = 1;\nswitch ($a) { case 1: break; }", "line 2: 'switch' is not supported"},
      {"python(\"print(1)\");", "line 1: 'python' is not supported"},
      {"proc deep(int $n) { deep($n + 1); }\ndeep(0);", "line 1: MEL nesting is deeper than 64 levels"},
      {"print 1;\nerror \"boom\";\ncreateNode fixtureNode -n never;", "line 2: boom"},
      {"int $a[]; $a[-1] = 1;", "line 1: Array index -1 is out of range"},
      {"int $a[]; $a[100000000] = 1;", "line 1: An array of 100000001 elements is larger than allowed (16777216)"},
      {"1 / 0;", "line 1: Division by zero"},
      {"string $s[] = {\"a\"};\nint $i = $s;", "line 2: Cannot convert data of type string[] to type int."},
      {"proc f(int $a) {}\nf(1, 2);", "line 2: Wrong number of arguments on call to f."},
      {"global int $g;\nglobal string $g;", "line 2: The global variable \"$g\" is already declared as type int."},
      {"createNode fixtureNode -badFlag;", "line 1: Invalid flag '-badFlag'"},
  };
  for (const Case& c : cases) {
    MayaStandin::resetMel();
    // errors() gathers from the message list, so an earlier row's error would otherwise be the one
    // that front() returns below.
    MayaStandin::clearMessages();
    EXPECT_FALSE(mel(c.script)) << c.script;
    const std::vector<std::string> e = errors();
    // Stops the test here because front() on an empty vector is undefined.
    ASSERT_FALSE(e.empty()) << c.script;
    EXPECT_EQ(e.front(), c.result) << c.script;
  }
  // Passes when the object is null: the createNode after error "boom" must not have run.
  EXPECT_FALSE(MFnDependencyNode(node("never")).object().isNull() == false);
}

TEST_F(Mel, CatchReportsTheErrorAndTheScriptGoesOn) {
  ASSERT_TRUE(mel("int $r = catch(`createNode noSuchType`);\ncreateNode fixtureNode -n after;\n$r;"));
  EXPECT_EQ(result(), "1");
  EXPECT_FALSE(node("after").isNull());
  // A caught error is still reported, with its line, and it must be the only one.
  EXPECT_EQ(errors(), (std::vector<std::string>{"line 1: createNode: Unknown object type: noSuchType"}));
}

// Procedures and globals outlive the script that defined them; locals of a
// procedure are its own.
TEST_F(Mel, ProceduresAndGlobalsPersistBetweenScripts) {
  ASSERT_TRUE(mel("global int $counter = 10; global proc int bump() { global int $counter; return ++$counter; }"));
  // Each call adds before it returns: the counter goes from 10 to 11, then 12. This is a separate
  // script, so both the procedure and the global came through from the one before.
  ASSERT_TRUE(mel("bump(); bump();"));
  EXPECT_EQ(result(), "12");
  // Defining peek succeeds because the body's variables are looked up only when it runs. The call
  // then fails, as a variable of the outer script is not visible inside a procedure unless it is
  // declared global there.
  ASSERT_TRUE(mel("int $local = 1; proc int peek() { return $local; }"));
  EXPECT_FALSE(mel("peek();"));
  EXPECT_EQ(errors().back(), "line 1: \"$local\" is an undeclared variable.");
}

TEST_F(Mel, ExecuteCommandGivesTypedResults) {
  int i = 0;
  double d = 0;
  MString s;
  MStringArray sa;
  MIntArray ia;
  MDoubleArray da;
  EXPECT_TRUE(MGlobal::executeCommand("3 * 4;", i));
  EXPECT_EQ(i, 12);
  EXPECT_TRUE(MGlobal::executeCommand("3 * 4;", d));  // an int widens to a float
  EXPECT_EQ(d, 12.0);
  EXPECT_TRUE(MGlobal::executeCommand("1.0 / 4;", d));
  EXPECT_EQ(d, 0.25);
  EXPECT_TRUE(MGlobal::executeCommand("\"text\";", s));
  EXPECT_EQ(s, "text");
  EXPECT_TRUE(MGlobal::executeCommand("string $r[] = {\"a\", \"b\"}; $r;", sa));
  // Must stop the test if the length is wrong, because the next line reads element 1.
  ASSERT_EQ(sa.length(), 2u);
  EXPECT_EQ(sa[1], "b");
  EXPECT_TRUE(MGlobal::executeCommand("int $r[] = {1, 2, 3}; $r;", ia));
  EXPECT_EQ(ia.length(), 3u);
  EXPECT_TRUE(MGlobal::executeCommand("float $r[] = {1.5, 2}; $r;", da));
  EXPECT_EQ(da[0], 1.5);
  // A result of the wrong type fails; so does a failing script.
  EXPECT_EQ(MGlobal::executeCommand("\"text\";", i).statusCode(), MS::kFailure);
  // The typed call is stricter than MEL itself, where string $s = 3.25 converts: a float result is
  // not turned into a string.
  EXPECT_EQ(MGlobal::executeCommand("1.5;", s).statusCode(), MS::kFailure);
  EXPECT_EQ(MGlobal::executeCommand("error \"no\";", i).statusCode(), MS::kFailure);
}

}  // namespace

namespace {

// Untrusted text runs under caps: endless loops and runaway recursion with
// catch() end with an error, and the next script starts with a fresh count.
TEST_F(Mel, ScriptsStopAtTheirLimits) {
  // The caps are steps, array elements and characters in a string, in that order. The string row
  // starts at 10 characters and doubles: 640 still fits, and 1280 is refused. Index 1000 needs
  // 1001 elements, one too many.
  MayaStandin::setMelLimits(100, 1000, 1000);
  const Case cases[] = {
      {"while (1) { catch(`noSuch`); }", "line 1: The script ran past its limit of 100 steps"},
      {"proc f() { catch(f()); catch(f()); }\nf();", "line 1: The script ran past its limit of 100 steps"},
      {"string $a[]; $a[1000] = \"x\";", "line 1: An array of 1001 elements is larger than allowed (1000)"},
      {"string $s = \"0123456789\"; while (1) $s += $s;", "line 1: A string of more than 1000 characters is too long"},
  };
  for (const Case& c : cases) {
    MayaStandin::clearMessages();
    EXPECT_FALSE(mel(c.script)) << c.script;
    const std::vector<std::string> e = errors();
    // Searches the whole list because a caught failure inside the loop is reported too, ahead of
    // the limit's own error.
    EXPECT_TRUE(std::find(e.begin(), e.end(), c.result) != e.end()) << c.script << ::testing::PrintToString(e);
  }
  // 90 rounds fit within 100 steps only if each script counts from zero. A count carried over from
  // this loop would stop the identical one after it.
  EXPECT_TRUE(mel("for ($i = 0; $i < 90; $i++) {}"));
  EXPECT_TRUE(mel("for ($i = 0; $i < 90; $i++) {}"));
  // Zero lifts the step cap, as the loop of 1000 rounds then shows. It also keeps the small caps
  // out of later tests, since this fixture does not reset them itself.
  MayaStandin::setMelLimits(0);
  EXPECT_TRUE(mel("for ($i = 0; $i < 1000; $i++) {}"));
}

}  // namespace

namespace {

using mayatest::SceneTest;

class HostileMel : public SceneTest {
protected:
  // The limits outlast a single script, so they are put back here, where it happens even after a
  // failed ASSERT has left the test early.
  void TearDown() override {
    MayaStandin::setMelLimits(0);
    SceneTest::TearDown();
  }
};

// Joins n copies with nothing between or after them. For a chain of n terms callers ask for n - 1
// copies and add the last operand themselves.
std::string repeated(const std::string& part, std::size_t n) {
  std::string out;
  out.reserve(part.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

// Long runs of one operator evaluate (and their trees go) without recursion
// per operand.
TEST_F(HostileMel, LongOperatorChainsEvaluate) {
  // The first field only names the case in failure messages. The minus chain is 1 less 29999 ones,
  // which is -29998, and the string chain joins 200000 one-letter strings, so its size is 200000.
  const Case cases[] = {
      {"30000 terms of 1+", "30000"},
      {"200000 strings", "200000"},
      {"30000 terms of &&", "1"},
      {"30000 terms of -", "-29998"},
  };
  // Kept in the same order as cases; the loop pairs the two by index.
  const std::string scripts[] = {
      repeated("1+", 29999) + "1;",
      "size(" + repeated("\"a\"+", 199999) + "\"a\");",
      repeated("1&&", 29999) + "1;",
      "1" + repeated("-1", 29999) + ";",
  };
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(mel(scripts[i])) << cases[i].script << ::testing::PrintToString(errors());
    EXPECT_EQ(result(), cases[i].result) << cases[i].script;
  }
}

// tokenize grows its array under the same cap as every other way.
TEST_F(HostileMel, TokenizeObeysTheArrayCap) {
  MayaStandin::setMelLimits(0, 1000);
  // Each "x " is one token and the space at the very end adds no empty one, so 1000 copies fill
  // the cap exactly and 1001 go one over.
  EXPECT_TRUE(mel("string $p[]; tokenize(\"" + repeated("x ", 1000) + "\", $p);"));
  EXPECT_EQ(result(), "1000");
  // The check below compares the complete error list, so it has to start empty.
  MayaStandin::clearMessages();
  EXPECT_FALSE(mel("string $p[]; tokenize(\"" + repeated("x ", 1001) + "\", $p);"));
  EXPECT_EQ(errors(), std::vector<std::string>{"line 1: An array of 1001 elements is larger than allowed (1000)"});
}

// One budget bounds every value alive together, in variables, arrays and
// temporaries alike; what a script lets go is counted out again.
TEST_F(HostileMel, OneBudgetBoundsAllValuesTogether) {
  // No step cap, 16777216 array elements, 67108864 characters in one string, and 67108864 bytes
  // (64 MiB) for all values together. The first two leave ample room, so the total is what these
  // scripts run into.
  MayaStandin::setMelLimits(0, std::size_t(1) << 24, std::size_t(1) << 26, std::size_t(64) << 20);
  // Doubling "x" 20 times gives 1048576 characters, 1 MiB. About 64 such values fill the budget,
  // so the 200 copies below cannot fit.
  const std::string big = "string $big = \"x\"; while (size($big) < 1048576) $big += $big;";
  const char* error = "line 1: The script's values would take more than 67108864 bytes";
  // Four ways to hold on to memory: elements of an array, separate globals made through eval, the
  // members of one brace list, and a single string that grows by $big each round.
  const std::string hostile[] = {
      big + "string $copies[]; for ($i = 0; $i < 200; $i++) $copies[$i] = $big;",
      big + "for ($i = 0; $i < 200; $i++) eval(\"global string $g\" + $i + \" = $big;\");",
      big + "string $all[] = {" + repeated("$big, ", 199) + "$big};",
      big + "string $s = $big; for ($i = 0; $i < 200; $i++) $s = $s + $big;",
  };
  for (const std::string& script : hostile) {
    // Frees what the previous script left in variables. Globals persist between scripts, so the
    // next row would otherwise start with the budget partly used.
    MayaStandin::resetMel();
    MayaStandin::clearMessages();
    EXPECT_FALSE(mel(script)) << script.substr(0, 200);
    EXPECT_EQ(errors().back(), error) << script.substr(0, 200);
  }
  // Values let go of are counted out: a loop that keeps one copy at a time
  // runs to its end, and so does the next script after a refused one.
  MayaStandin::resetMel();
  // Makes 200 copies as well, but $c goes out of scope at the end of each round, so only one is
  // alive at a time.
  EXPECT_TRUE(mel(big + "for ($i = 0; $i < 200; $i++) { string $c = $big; $c += \"y\"; } size($big);"));
  EXPECT_EQ(result(), "1048576");
  // There is no reset before this line, because the eval needs the $big of the script above. The
  // refusal happens inside catch, which gives 1 and lets the outer script finish.
  EXPECT_TRUE(mel("catch(`eval \"string $a[]; for ($i = 0; $i < 200; $i++) $a[$i] = $big;\"`);"));
  EXPECT_EQ(result(), "1");
  MayaStandin::resetMel();
  // 40 copies and $big itself come to about 41 MiB, under the 64 MiB budget, so a fair number of
  // large values is still allowed.
  EXPECT_TRUE(mel(big + "string $keep[]; for ($i = 0; $i < 40; $i++) $keep[$i] = $big; size($keep);"));
  EXPECT_EQ(result(), "40");
}

using standin_test::HostRun;
// Takes a complete shell command, program path included, so a test can put ulimit in front of the
// host.
HostRun host(const std::string& command) { return standin_test::runCommand(command); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang answers through __has_feature. The call sits in an #if of its own because a preprocessor
// without that feature could not parse it on the line that tests whether it is defined.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The host under its default caps: long chains run, and a script too big to
// parse in the memory there is says so and exits 1.
TEST(HostileHost, LongChainsRunAndParsingOutOfMemoryIsAnError) {
  const std::string dir = ::testing::TempDir();
  std::ofstream(dir + "chain_sum.mel") << "print(" << repeated("1+", 29999) << "1);\n";
  // 999999 copies and the last operand make a million one-letter strings, hence the printed size
  // of 1000000.
  std::ofstream(dir + "chain_text.mel") << "print(size(" << repeated("\"a\"+", 999999) << "\"a\"));\n";
  HostRun r = host(std::string(ORVANE_HOST) + " " + dir + "chain_sum.mel");
  EXPECT_EQ(r.code, 0) << r.output.substr(0, 500);
  // Compares everything the host wrote, so a stray warning would fail it too.
  EXPECT_EQ(r.output, "30000\n");
  r = host(std::string(ORVANE_HOST) + " " + dir + "chain_text.mel");
  EXPECT_EQ(r.code, 0) << r.output.substr(0, 500);
  EXPECT_EQ(r.output, "1000000\n");
  // Skipping returns from the test at this point, so the two chains above are checked in each
  // build and the large file below is not even written.
  if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime needs more address space than the cap leaves";
  std::ofstream(dir + "huge.mel") << "print(" << repeated("1+", 10000000) << "1);\n";
  // ulimit -v counts in KiB, so the shell and the host it starts get roughly 1 GB of address
  // space. The script is about 20 MB of text with ten million terms, and its parse tree has to
  // outgrow that limit.
  r = host("ulimit -v 1000000; " + std::string(ORVANE_HOST) + " " + dir + "huge.mel");
  EXPECT_EQ(r.code, 1) << r.output.substr(0, 500);
  // The exact text shows that the host caught the failed allocation and reported it; a crash would
  // give another code and no such line.
  EXPECT_EQ(r.output, "// Error: The script ran out of memory\n");
  // Large enough to be worth removing from the temporary folder.
  std::remove((dir + "huge.mel").c_str());
}

}  // namespace
