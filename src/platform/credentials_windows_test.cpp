#include "platform/credentials.h"

#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/system_windows.h"
#include "platform/random.h"

namespace olink::platform {
namespace {

// A target of its own, so the program's own credential is never touched.
class CredentialManager : public ::testing::Test {
 protected:
  void TearDown() override { store.remove(target); }
  // What the store holds under the target; the store must answer.
  std::optional<std::string> stored() {
    auto secret = store.read(target);
    EXPECT_TRUE(secret) << secret.error().text;
    return secret ? *secret : std::nullopt;
  }
  CredentialStore& store = system_credentials();
  const std::string target = "Orvane Link test:" + core::base64url_encode(random_bytes(9));
};

TEST_F(CredentialManager, RoundTrip) {
  EXPECT_EQ(stored(), std::optional<std::string>());
  // Bytes as given: a zero byte and bytes that are no UTF-8 stay as they are.
  const std::string first("seed\0\xff\xfe text", 13);
  ASSERT_TRUE(store.write(target, "device", first));
  EXPECT_EQ(stored(), std::optional(first));
  ASSERT_TRUE(store.write(target, "device", "the second seed"));
  EXPECT_EQ(stored(), std::optional<std::string>("the second seed"));
  store.remove(target);
  EXPECT_EQ(stored(), std::optional<std::string>());
  store.remove(target);  // nothing there: nothing happens
}

TEST_F(CredentialManager, GenericCredentialOfThisComputer) {
  ASSERT_TRUE(store.write(target, "device", "seed"));
  CREDENTIALW* credential = nullptr;
  ASSERT_TRUE(CredReadW(core::to_wide(target).c_str(), CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_EQ(credential->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(core::from_wide(credential->UserName), "device");
  EXPECT_EQ(core::from_wide(credential->TargetName), target);
  CredFree(credential);
}

}  // namespace
}  // namespace olink::platform
