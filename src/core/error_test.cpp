#include "core/error.h"

#include <gtest/gtest.h>

#include <memory>

namespace olink::core {
namespace {

Result<std::unique_ptr<int>> number(bool ok) {
  if (!ok) return fail(Error{ErrorCode::kRevoked, "revoked"});
  return std::make_unique<int>(7);
}

Status succeed(bool ok) {
  if (!ok) return fail("refused");
  return {};
}

// Both macros pass the error on whole (code included) into a Result of another type,
// and OLINK_TRY hands out the value without copying it (a move-only type compiles).
Result<std::string> twice(bool first, bool second) {
  OLINK_TRY(value, number(first));
  OLINK_CHECK(succeed(second));
  return std::to_string(*value * 2);
}

TEST(ErrorMacros, PassTheErrorOnOrGiveTheValue) {
  EXPECT_EQ(*twice(true, true), "14");
  EXPECT_EQ(twice(false, true).error().code, ErrorCode::kRevoked);
  EXPECT_EQ(twice(true, false).error().text, "refused");
}

}  // namespace
}  // namespace olink::core
