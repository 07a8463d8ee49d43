// The plug-in's stored blobs through the stand-in's scene files: a 100 KB
// payload survives saving and reopening in both forms, and a damaged one is a
// warning that leaves the plug at its default while the rest loads.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPlug.h>
#include <maya/MPxData.h>
#include <maya/MSelectionList.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>
#include <maya_standin/TestHooks.h>
#include <zlib.h>

namespace {

// The tests reach the data type only through this id and the MPxData interface, so the plug-in
// must be loaded before any blob is made.
const MTypeId kBlobType(0x123B, 0xD6);

std::string readFile(const std::string& path) {
  // Binary mode keeps line ends untranslated, so two saves can be compared byte for byte.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Statuses are not checked here: a name that is not found gives back a null plug, on which the
// caller's own read or set then fails.
MPlug plugNamed(const std::string& name) {
  MSelectionList l;
  l.add(name.c_str());
  MPlug p;
  l.getPlug(0, p);
  return p;
}

// The plug's payload as the data type stores it in binary scenes.
std::string stored(const std::string& plug) {
  MObject data;
  // The marker separates a plug that holds no data from one that holds an empty payload.
  if (!plugNamed(plug).getValue(data) || data.isNull()) return "<none>";
  MFnPluginData fn(data);
  std::ostringstream out;
  fn.data()->writeBinary(out);
  return out.str();
}

// The plug-in is loaded and unloaded around each test, while echo and script path are set once for
// the suite. Each test starts with a plain transform carrying a dynamic blob attribute.
class SerializedBlobFiles : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    MayaStandin::setEcho(false);
    MayaStandin::addScriptPath(ORVANE_SCRIPTS);
  }
  void SetUp() override {
    MayaStandin::clearFailures();
    ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true)) << MayaStandin::formattedMessages().back();
    MayaStandin::newScene();
    MayaStandin::clearMessages();
    ASSERT_TRUE(MayaStandin::executeMel("createNode transform -n holder"));
    MFnDependencyNode holder;
    MSelectionList l;
    l.add("holder");
    MObject o;
    l.getDependNode(0, o);
    holder.setObject(o);
    MFnTypedAttribute t;
    ASSERT_TRUE(holder.addAttribute(t.create("state", "st", kBlobType)));
  }
  void TearDown() override {
    // The scene is emptied first, so that no blob of the plug-in's type is still in use when the
    // plug-in goes.
    MayaStandin::newScene();
    MayaStandin::unloadPlugin("orvane", true);
  }
};

TEST_F(SerializedBlobFiles, A100KBPayloadSurvivesBothForms) {
  // The binary record: the compressed size as eight bytes, then the zlib stream.
  std::vector<unsigned char> payload(100 * 1024);
  std::uint32_t x = 12345;
  // A fixed seed gives the same bytes in every run. The 32-bit product wraps by design, and the
  // top byte is taken so that the data hardly compresses and the record stays large.
  for (unsigned char& b : payload) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 24);
  uLongf packedSize = compressBound(payload.size());
  std::vector<unsigned char> packed(packedSize);
  // packedSize goes in as the buffer's capacity and comes back as the stream's length, so only
  // that many bytes are appended below.
  ASSERT_EQ(compress2(packed.data(), &packedSize, payload.data(), payload.size(), 6), Z_OK);
  std::string record;
  // Lowest byte first: a size of 102400, or 0x19000, would be written as 00 90 01 followed by five
  // zero bytes.
  for (int i = 0; i < 8; ++i) record += static_cast<char>((static_cast<std::uint64_t>(packedSize) >> (8 * i)) & 0xff);
  record.append(reinterpret_cast<const char*>(packed.data()), packedSize);
  MFnPluginData fn;
  MStatus s;
  MObject data = fn.create(kBlobType, &s);
  ASSERT_TRUE(s);
  std::istringstream in(record);
  ASSERT_TRUE(fn.data()->readBinary(in, static_cast<unsigned int>(record.size())));
  ASSERT_TRUE(plugNamed("holder.state").setValue(data));
  // Compared with the type's own output and not with the hand-made record, as its compressed bytes
  // need not be the same.
  const std::string before = stored("holder.state");

  for (const char* suffix : {".oma", ".omb"}) {
    SCOPED_TRACE(suffix);
    const std::string path = ::testing::TempDir() + "serialized_blob" + suffix;
    ASSERT_TRUE(MayaStandin::saveScene(path));
    const std::string saved = readFile(path);
    ASSERT_TRUE(MayaStandin::openScene(path));
    EXPECT_TRUE(MayaStandin::messages().empty());
    EXPECT_EQ(stored("holder.state"), before);
    ASSERT_TRUE(MayaStandin::saveScene(path));
    // Saving the reopened scene must reproduce the file exactly, so loading neither loses nor
    // alters anything that is written.
    EXPECT_EQ(readFile(path), saved);
  }
}

TEST_F(SerializedBlobFiles, DamagedBase64IsAWarningAndLoadingGoesOn) {
  const std::string path = ::testing::TempDir() + "serialized_blob_bad.oma";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // it is opened. The blob's text is split in two to be joined on reading, and its "!!" is outside
  // the base64 alphabet.
  std::ofstream(path) << "createNode transform -n \"holder\";\n"
                         "addAttr -ln \"state\" -sn \"st\" -dt \"qSerializedBinaryData\" \"holder\";\n"
                         "setAttr \"holder.st\" -type \"qSerializedBinaryData\" (\"eJzL\" + \"SM3J!!\");\n"
                         "setAttr \"holder.tx\" 2;\n";
  ASSERT_TRUE(MayaStandin::openScene(path));
  std::vector<std::string> warnings;
  for (const auto& m : MayaStandin::messages())
    if (m.severity == MayaStandin::Message::kWarning) warnings.push_back(m.text);
  // The blob's setAttr is the third line of the file, and it must be the only warning.
  EXPECT_EQ(warnings, std::vector<std::string>{"file: " + path +
                                               " line 3: The data of 'holder.st' could not be read; it keeps its default"});
  EXPECT_EQ(stored("holder.state"), "<none>");
  // This value is set on the line after the damaged one, so it shows that reading went on.
  EXPECT_EQ(plugNamed("holder.tx").asDouble(), 2.0);
}

}  // namespace
