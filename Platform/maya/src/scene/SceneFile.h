#pragma once
// Our two scene-file forms: `.oma`, a script in the MEL subset, and `.omb`,
// magic "OMB1" then typed records. Both hold the same statements: the
// plug-ins in use, units and time, then per node in creation order its
// creation, dynamic attributes, storable non-default values, plug flags and
// aliases, and finally every connection.
//
// Loading reads the whole file first, then makes nodes, sets values, makes
// connections and applies locks, evaluating nothing. A statement that fails
// is an error for that statement only; a value that fails to read warns and
// stays default.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Internal.h"

namespace mstandin::file {

enum class Format { Ascii, Binary };

/// "orvaneAscii" / "orvaneBinary", as `file -type` names them.
const char* formatName(Format format);
/// The format of a type name or, when `type` is empty, of a path's suffix
/// (`.omb` binary, anything else ASCII). False for an unknown type name.
bool formatOf(const std::string& type, const std::string& path, Format& out);

/// What a file name's extension says of its form: `.oma` text, `.omb`
/// binary, Maya's own `.ma`/`.mb` (never read or written here), or nothing.
enum class Suffix { Ascii, Binary, Maya, None };
Suffix suffixOf(const std::string& path);
/// The form `path` saves as: its extension decides; a `type` given with the
/// save must agree with it; without an extension `type`, else `fallback`.
/// Refused with a message in `why`: Maya's forms, a contradicting type.
bool saveFormat(const std::string& path, const std::string& type, const std::string& fallback, Format& out,
                std::string& why);

/// The name `setAttr -type` and `addAttr -dt` give a built-in data type; null for others.
const char* dataTypeName(MFnData::Type type);

/// The scene as `.oma` text. `header` adds the requires, unit and time lines.
std::string writeAscii(bool header);
/// The scene as `.omb` bytes.
std::string writeBinary();

/// Loads scene bytes into the current scene; `origin` names them in errors.
/// Fails (with an error record) only when the file as a whole is unreadable:
/// a wrong magic or a cut or oversized binary record. Statements that fail
/// on their own leave errors and the load goes on; `errors` counts them.
MStatus load(const std::string& bytes, Format format, const std::string& origin, int* errors = nullptr);

/// Writes the scene to `path`; an error record when it cannot.
MStatus save(const std::string& path, Format format);
/// Replaces the scene by the file at `path`.
MStatus open(const std::string& path);

/// Magic of the binary form, and its record tags.
constexpr char kMagic[4] = {'O', 'M', 'B', '1'};
enum Tag : std::uint8_t {
  kRequires = 1,
  kUnits = 2,
  kTime = 3,
  kCreate = 4,
  kAddAttr = 5,
  kValue = 6,
  kFlag = 7,
  kAlias = 8,
  kConnect = 9,
  kUiUnits = 10,
  kEnd = 11,  // empty, and last: a file cut at a record boundary still lacks it
};

/// Where a statement about unknown nodes names a node: the node part (up to
/// any '.') of each node or plug reference, as offsets into the statement.
struct KeptSpan {
  std::size_t at = 0, size = 0;
};
/// The references of `statement`: .oma text from its command name
/// (setAttr, addAttr, aliasAttr, connectAttr), or a whole .omb record of
/// those kinds. None for anything else or a record cut short.
std::vector<KeptSpan> keptReferences(std::string_view statement, bool binary);
/// `statement` with its references' node parts replaced, in order, by
/// `names` (as many as keptReferences gives); a record's lengths follow.
std::string renameKept(const std::string& statement, bool binary, const std::vector<std::string>& names);
/// Value kinds inside a kValue record.
enum ValueKind : std::uint8_t {
  kvBool = 0,
  kvInt = 1,
  kvPair = 2,
  kvDouble = 3,
  kvTime = 4,
  kvMatrix = 5,
  kvString = 6,
  kvDoubleArray = 7,
  kvIntArray = 8,
  kvPointArray = 9,
  kvVectorArray = 10,
  kvStringArray = 11,
  kvMesh = 12,
  kvCurve = 13,
  kvPlugin = 14,
};

}  // namespace mstandin::file
