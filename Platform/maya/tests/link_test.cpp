// Every function that the public headers declare is defined: the generated
// source references each of them, so this program links only when all are.
#include <gtest/gtest.h>

int apigenReferenceAll();

TEST(ApiLink, EveryDeclaredFunctionIsDefined) { EXPECT_GT(apigenReferenceAll(), 1000); }
