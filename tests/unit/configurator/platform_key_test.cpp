// The provisioning file of the default key and IV_VALUE.

#include <gtest/gtest.h>

#include <string>

#include "configurator/platform_key.h"
#include "configurator/store_test_support.h"
#include "support/capture_output.h"

namespace {

TEST(PlatformKey, ReadsKeyAndIvAndRefusesMalformedFilesWithoutShowingThem) {
  const std::string dir = store_test::MakeTempDir();
  const std::string path = dir + "/platform.key";
  const std::string key_hex = "00112233445566778899AABBCCDDEEFF";
  const std::string iv_hex = "30313233343536373839616263646566";
  struct Case {
    const char *name;
    std::string content;
    bool ok;
  };
  const Case cases[] = {
      {"both lines", "key=" + key_hex + "\niv=" + iv_hex + "\n", true},
      {"CRLF, lower case, iv first", "iv=" + iv_hex + "\r\nkey=00112233445566778899aabbccddeeff\r\n", true},
      {"31 digits", "key=" + key_hex.substr(1) + "\niv=" + iv_hex + "\n", false},
      {"not hex", "key=" + key_hex.substr(0, 31) + "G\niv=" + iv_hex + "\n", false},
      {"no iv", "key=" + key_hex + "\n", false},
      {"other line", "key=" + key_hex + "\niv=" + iv_hex + "\nsalt=1\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    store_test::WriteFile(path, c.content);
    // A fresh key for each case, so nothing read from an accepted file can carry over to a refused
    // one.
    PlatformKey key;
    int rc = 0;
    std::string log = zor_test::CaptureStdout([&] { rc = LoadPlatformKey(path, &key); });
    EXPECT_EQ(rc, c.ok ? 0 : -1);
    EXPECT_EQ(key.loaded, c.ok);
    if (c.ok) {
      EXPECT_EQ(key.key[0], 0x00);
      EXPECT_EQ(key.key[15], 0xFF);
      EXPECT_EQ(key.iv[0], '0');
      // The file holds hex, not text: the digit pairs 30 and 66 are the characters '0' and 'f'.
      EXPECT_EQ(key.iv[15], 'f');
      EXPECT_EQ(log, "");
    } else {
      // A refused file must leave both halves zero even when its key line was valid, as in the
      // cases "no iv" and "other line".
      for (int i = 0; i < kPlatformKeySize; ++i) ASSERT_EQ(key.key[i] | key.iv[i], 0);
      EXPECT_NE(log.find("[Err][platform_key.cpp:"), std::string::npos);
      // 8899 lies in the middle of the key digits and 3839 in the middle of the IV digits, so a
      // log that quoted a line would be caught.
      EXPECT_EQ(log.find("8899"), std::string::npos) << log;
      EXPECT_EQ(log.find("3839"), std::string::npos) << log;
    }
  }
  PlatformKey key;
  // An absent file has to fail in the same way as a bad one.
  std::string log = zor_test::CaptureStdout([&] { EXPECT_EQ(LoadPlatformKey(dir + "/missing", &key), -1); });
  EXPECT_FALSE(key.loaded);
  EXPECT_NE(log.find("[Err][platform_key.cpp:"), std::string::npos);
  store_test::RemoveTree(dir);
}

}  // namespace
