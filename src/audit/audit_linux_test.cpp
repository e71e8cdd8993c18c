#include "audit/audit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/testing.h"

namespace olink::audit {
namespace {

TEST(AuditLogFile, MadeOwnerOnly) {
  olink::testing::FakeHome home;
  log("resumed");
  const auto file = home.home() / ".orvane/audit.log";
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace olink::audit
