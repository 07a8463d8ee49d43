/*
 * Checks that a failed status turns into an exception carrying its text, place and code, and that
 * a good one passes silently. A checker is a temporary that takes its status by assignment or
 * through a pointer to its member. The last test covers the helper that hands a status back to a
 * caller who may pass null.
 */
#include "Maya/qMayaUtils/StatusChecker.h"

#include <gtest/gtest.h>
#include <maya_standin/TestHooks.h>

namespace {

MStatus failing() { return MayaStandin::statusWithDetail(MStatus::kInvalidParameter, "boom"); }

TEST(StatusChecker, AFailedCheckThrowsWithTextAndStatus) {
  EXPECT_NO_THROW({ qMaya::StatusChecker("f.cpp", 12) = MStatus(MStatus::kSuccess); });
  try {
    qMaya::StatusChecker("f.cpp", 12) = failing();
    FAIL() << "no exception";
  } catch (const mstatus_exception& e) {
    EXPECT_STREQ(e.what(), "Error 'boom' in f.cpp:12");
    EXPECT_EQ(e.status, MStatus::kInvalidParameter);
    const mstatus_exception copy(e);
    EXPECT_STREQ(copy.what(), e.what());
  }
  // The out-parameter form.
  auto call = [](MStatus* s) { *s = MStatus::kNotFound; };
  // The temporary lives until the full expression ends, so its check can follow the write through
  // the pointer.
  EXPECT_THROW(call(&QSTATUS.status), mstatus_exception);
}

TEST(StatusChecker, NeverThrowsWhileAnotherExceptionUnwinds) {
  struct Unwinder {
    // A second exception leaving a destructor during unwinding would end the process through
    // std::terminate.
    ~Unwinder() { qMaya::StatusChecker("g.cpp", 1) = MStatus(MStatus::kFailure); }
  };
  try {
    Unwinder u;
    throw std::runtime_error("first");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
}

TEST(StatusChecker, SetStatusCopiesOrIgnores) {
  qMaya::setStatus(nullptr, MStatus::kFailure);
  MStatus s = MStatus::kFailure;
  qMaya::setStatus(&s, failing());
  EXPECT_EQ(s, MStatus::kInvalidParameter);
  EXPECT_STREQ(s.errorString().asChar(), "boom");
  qMaya::setStatus(&s, MStatus::kSuccess);
  EXPECT_TRUE(s);
}

}  // namespace
