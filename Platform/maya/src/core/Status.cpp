#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include <maya/MStatus.h>
#include <maya/MString.h>

#include "Internal.h"

namespace mstandin {

namespace {
const char* intern(const std::string& text) {
  static std::mutex mutex;
  static std::set<std::string>* pool = new std::set<std::string>;  // lives for the process
  std::lock_guard<std::mutex> lock(mutex);
  return pool->insert(text).first->c_str();
}

const char* fixedText(MStatus::MStatusCode code) {
  switch (code) {
    case MS::kSuccess: return "Success";
    case MS::kFailure: return "Failure";
    case MS::kInsufficientMemory: return "Insufficient memory";
    case MS::kInvalidParameter: return "Invalid parameter";
    case MS::kLicenseFailure: return "License failure";
    case MS::kUnknownParameter: return "Unknown parameter";
    case MS::kNotImplemented: return "Not implemented";
    case MS::kNotFound: return "Not found";
    case MS::kEndOfFile: return "End of file";
  }
  return "Unknown status";
}
}  // namespace

MStatus statusWith(MStatus::MStatusCode code, const std::string& detail) {
  MStatus s(code);
  Access::fDetail(s) = detail.empty() ? nullptr : intern(detail);
  return s;
}

}  // namespace mstandin

MString MStatus::errorString() const { return MString(fDetail ? fDetail : mstandin::fixedText(fCode)); }
void MStatus::perror(const char* prefix) const {
  std::fflush(stdout);  // keeps the order of both streams in one file
  std::fprintf(stderr, "%s: %s\n", prefix ? prefix : "", errorString().asChar());
}
void MStatus::perror(const MString& prefix) const { perror(prefix.asChar()); }
