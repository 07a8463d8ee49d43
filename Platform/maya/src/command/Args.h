#pragma once
// Command arguments as the interpreter passes them, and the parsed form that
// MArgParser and MArgDatabase read.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <maya/MSyntax.h>

#include "Internal.h"

namespace mstandin {

struct Arg {
  enum Kind { Int, Double, Bool, String } kind = String;
  std::int64_t i = 0;
  double d = 0;
  std::string s;
  bool isFlagWord() const;  // "-name": a string starting with '-' and a letter
  std::string text() const;
};

struct ArgListImpl {
  std::vector<Arg> args;
};

struct FlagDef {
  std::string shortName, longName;  // without the leading '-'
  std::vector<MSyntax::MArgType> types;
  bool multiUse = false;
};

struct SyntaxImpl {
  std::vector<FlagDef> flags;
  std::vector<MSyntax::MArgType> args;
  MSyntax::MObjectFormat objects = MSyntax::kNone;
  unsigned int minObjects = 0, maxObjects = 0xffffffffu;
  bool selectionDefault = false, query = false, edit = false;
};

struct ParsedArgs {
  SyntaxImpl syntax;
  std::map<std::string, std::vector<std::vector<Arg>>> uses;  // by short name, in use order
  std::map<std::string, std::vector<unsigned int>> positions;  // of each use's flag word in the argument list
  std::vector<Arg> commandArgs;
  std::vector<std::string> objects;
  bool query = false, edit = false;
};

ArgListImpl& argsOf(const MArgList& list);
SyntaxImpl& syntaxOf(const MSyntax& syntax);
/// Parses an argument list against a syntax; failures display their error
/// and return kInvalidParameter with the message attached.
MStatus parseArgs(const SyntaxImpl& syntax, const std::vector<Arg>& args, ParsedArgs& out);
/// The active selection list of the scene.
MSelectionList& activeSelection();

}  // namespace mstandin
