#include "keys/keys.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "testing/memory_credentials.h"
#include "testing/testing.h"

namespace olink::keys {
namespace {

class DeviceKey : public ::testing::Test {
 protected:
  std::filesystem::path fallback() const { return home.config_dir() / "device.key"; }
  olink::testing::FakeHome home;
  olink::testing::MemoryCredentials store;
};

TEST_F(DeviceKey, StoredUnderTheLabelAndLoadedBack) {
  auto key = generate(kDeviceLabel, store);
  ASSERT_TRUE(key);
  ASSERT_TRUE(store.secrets.contains("Orvane Link:device"));
  EXPECT_EQ(store.secrets["Orvane Link:device"].first, "device");
  EXPECT_EQ(store.secrets["Orvane Link:device"].second.size(), 43u);
  EXPECT_FALSE(std::filesystem::exists(fallback()));
  auto loaded = load(kDeviceLabel, store);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->bytes, key->bytes);
  EXPECT_EQ(from_seed(key->seed())->public_key(), key->public_key());
}

TEST_F(DeviceKey, FallsBackToTheFileWhenTheStoreRefuses) {
  store.refuse = true;
  auto key = generate(kDeviceLabel, store);
  ASSERT_TRUE(key);
  std::string text = olink::testing::read_text(fallback());
  EXPECT_EQ(text.size(), 43u);
  EXPECT_EQ(text, core::base64url_encode(key->seed()));
  EXPECT_EQ(olink::testing::open_to_others(fallback()), "");
  EXPECT_EQ(olink::testing::open_to_others(fallback().parent_path()), "");
  EXPECT_EQ(load(kDeviceLabel, store)->bytes, key->bytes);
}

TEST_F(DeviceKey, DamagedOrMissing) {
  EXPECT_EQ(load(kDeviceLabel, store).error().text, "no device key: pair this computer first");
  std::string seed43 = core::base64url_encode(std::string(32, 'k'));
  for (std::string stored : {seed43 + "=", core::base64url_encode(std::string(33, 'k')), std::string("not*base64")}) {
    olink::testing::write_text(fallback(), stored);
    EXPECT_EQ(load(kDeviceLabel, store).error().text, "device key is damaged: pair again") << stored;
  }
  olink::testing::write_text(fallback(), seed43);
  ASSERT_TRUE(load(kDeviceLabel, store));
  remove(kDeviceLabel, store);
  EXPECT_EQ(load(kDeviceLabel, store).error().text, "no device key: pair this computer first");
}

TEST_F(DeviceKey, CreatedKeysAreStoredOnlyWhenAskedTo) {
  auto key = create();
  ASSERT_TRUE(key);
  EXPECT_EQ(load(kDeviceLabel, store).error().text, "no device key: pair this computer first");
  ASSERT_TRUE(keys::store(kDeviceLabel, *key, store));
  EXPECT_EQ(load(kDeviceLabel, store)->bytes, key->bytes);
}

// The keyring and device.key never disagree: a key stored in the keyring removes an
// older file, and a file left beside a keyring copy holds the newer key.
TEST_F(DeviceKey, KeyringAndFileNeverDisagree) {
  store.refuse = true;
  auto in_file = generate(kDeviceLabel, store);
  ASSERT_TRUE(in_file);
  EXPECT_EQ(plain_file(kDeviceLabel), fallback());
  store.refuse = false;
  auto in_keyring = generate(kDeviceLabel, store);
  ASSERT_TRUE(in_keyring);
  EXPECT_FALSE(std::filesystem::exists(fallback()));
  EXPECT_FALSE(plain_file(kDeviceLabel));
  EXPECT_EQ(load(kDeviceLabel, store)->bytes, in_keyring->bytes);

  // Unpaired while no keyring answered: its copy stays. Paired again the same way.
  store.silent = true;
  remove(kDeviceLabel, store);
  auto newest = generate(kDeviceLabel, store);
  ASSERT_TRUE(newest);
  store.silent = false;
  ASSERT_TRUE(store.secrets.contains("Orvane Link:device"));
  EXPECT_EQ(load(kDeviceLabel, store)->bytes, newest->bytes);
}

TEST_F(DeviceKey, AKeyringThatDoesNotAnswerIsNotAMissingKey) {
  store.silent = true;
  EXPECT_EQ(load(kDeviceLabel, store).error().text, "the keyring did not answer");
  store.silent = false;
  EXPECT_EQ(load(kDeviceLabel, store).error().text, "no device key: pair this computer first");
}

TEST_F(DeviceKey, SignaturesAreDeterministicAndVerify) {
  auto key = generate(kDeviceLabel, store);
  std::string first = sign(*key, "dev-1.1700000000000");
  EXPECT_EQ(first.size(), 86u);
  EXPECT_EQ(sign(*key, "dev-1.1700000000000"), first);
  EXPECT_EQ(public_key_text(*key).size(), 43u);
  auto raw = core::base64url_decode(first);
  EXPECT_TRUE(verify(key->public_key(), "dev-1.1700000000000", *raw));
  EXPECT_FALSE(verify(key->public_key(), "dev-1.1700000000001", *raw));
}

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(Ed25519, FirstTestVectorOfRfc8032) {
  auto key = from_seed(from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->public_key(), from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  std::string want = from_hex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
      "55141438e7a100b");
  EXPECT_EQ(sign(*key, ""), core::base64url_encode(want));
  EXPECT_TRUE(verify(key->public_key(), "", want));
}

}  // namespace
}  // namespace olink::keys
