// The link register: session keys, connection IDs and descriptors per
// socket_key, the staging setters, and the key provider of the frame cipher.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "configurator/parameters_config.h"
#include "util/aes.h"
#include "util/data_convert_util.h"
#include "support/capture_output.h"

namespace {

// The key bytes run 0x10 to 0x1F and the IV bytes 'A' to 'P', so no byte of one occurs in the
// other and a getter that mixed them up would fail the comparison. loaded is set by hand because
// no provisioning file is read here.
PlatformKey Provisioned() {
  PlatformKey key;
  for (int i = 0; i < kPlatformKeySize; ++i) {
    key.key[i] = static_cast<uint8_t>(0x10 + i);
    key.iv[i] = static_cast<uint8_t>('A' + i);
  }
  key.loaded = true;
  return key;
}

// Cuts the store off from the system: both paths lead nowhere and both hooks do nothing. The key
// goes in by pointer, so a test declares its PlatformKey before the store and the key is destroyed
// after it.
ParametersConfigOptions Options(const PlatformKey *key) {
  ParametersConfigOptions o;
  o.platform_key = key;
  o.uci_command = "/nonexistent/uci";
  o.device_param_path = "/nonexistent-dir/device_param.bin";
  o.load_identity = [](CParametersConfig &) {};
  o.switch_wifi = [](bool) {};
  return o;
}

std::string Key(CParametersConfig &store, signed char socket_key) {
  char out[kAESKeySize];
  store.GetAESKey(out, socket_key);
  return std::string(out, sizeof out);
}

TEST(ParametersConfigRegister, FreshRegisterHoldsTheDefaultKeyAndNoDescriptors) {
  const PlatformKey p = Provisioned();
  CParametersConfig store(Options(&p));
  const std::string def(reinterpret_cast<const char *>(p.key), kPlatformKeySize);
  // Besides the three links this asks for -1, 0 and 4, which have no slot: they fall back to the
  // provisioned key instead of reading outside the register.
  for (signed char k : {1, 2, 3, -1, 0, 4}) {
    EXPECT_EQ(Key(store, k), def) << int(k);
  }
  EXPECT_EQ(store.GetSocketFd(platform_link::kInnerKey), 0);
  EXPECT_EQ(store.GetSocketFd(platform_link::kOuterKey), 0);
  EXPECT_EQ(store.GetSocketFd(platform_link::kDataKey), 0);
  // An unopened link reads 0, while a key without a column reads -1, so callers have to treat both
  // as no descriptor.
  EXPECT_EQ(store.GetSocketFd(platform_link::kDefaultKey), -1);
  EXPECT_EQ(store.GetSocketConnectID(platform_link::kOuterKey), 0u);
  unsigned char iv[kAESKeySize];
  store.GetIVValue(iv);
  EXPECT_EQ(std::memcmp(iv, p.iv, sizeof iv), 0);

  store.SetSocketFd(platform_link::kInnerKey, 17);
  store.SetSocketFd(platform_link::kDefaultKey, 99);  // no column: nothing changes
  EXPECT_EQ(store.GetSocketFd(platform_link::kInnerKey), 17);
  EXPECT_EQ(store.GetSocketFd(platform_link::kOuterKey), 0);
  EXPECT_EQ(store.GetSocketFd(platform_link::kDefaultKey), -1);
}

TEST(ParametersConfigRegister, KeysGetConsecutiveIdsAndAreNeverLogged) {
  const PlatformKey p = Provisioned();
  CParametersConfig store(Options(&p));
  // One repeated byte, so a hex dump of two or more key bytes would contain 5A5A or 5a5a, which
  // the log search below rules out in both spellings.
  const char k1[16] = {'\x5A', '\x5A', '\x5A', '\x5A', '\x5A', '\x5A', '\x5A', '\x5A',
                       '\x5A', '\x5A', '\x5A', '\x5A', '\x5A', '\x5A', '\x5A', '\x5A'};
  std::string log = zor_test::CaptureStdout([&] {
    store.SetAESKey(k1, platform_link::kOuterKey);
    store.SetAESKey(k1, platform_link::kInnerKey);
    store.SetAESKey(k1, platform_link::kDataKey);
  });
  // IDs follow the order of the calls, not the link numbers. The default key has no ID of its own
  // and reads back the base, the last ID given out.
  EXPECT_EQ(store.GetSocketConnectID(platform_link::kOuterKey), 1u);
  EXPECT_EQ(store.GetSocketConnectID(platform_link::kInnerKey), 2u);
  EXPECT_EQ(store.GetSocketConnectID(platform_link::kDataKey), 3u);
  EXPECT_EQ(store.GetSocketConnectID(platform_link::kDefaultKey), 3u);
  EXPECT_EQ(Key(store, platform_link::kDataKey), std::string(k1, 16));
  EXPECT_NE(log.find("Outer"), std::string::npos);
  EXPECT_NE(log.find("Inner"), std::string::npos);
  EXPECT_NE(log.find("Data"), std::string::npos);
  EXPECT_NE(log.find("0x0003"), std::string::npos);
  EXPECT_EQ(log.find("5A5A"), std::string::npos) << log;
  EXPECT_EQ(log.find("5a5a"), std::string::npos) << log;

  // 255: error line, no slot changes, but the base still advances.
  const char k2[16] = {1};
  log = zor_test::CaptureStdout([&] { store.SetAESKey(k2, platform_link::kDefaultKey); });
  EXPECT_NE(log.find("[Err][parameters_config.cpp:"), std::string::npos);
  EXPECT_NE(log.find("] Set Datas AES Key: Uknow socket_key = -1\r\n"), std::string::npos) << log;
  EXPECT_EQ(store.GetSocketConnectID(platform_link::kDefaultKey), 4u);
  EXPECT_EQ(Key(store, platform_link::kDefaultKey), std::string(reinterpret_cast<const char *>(p.key), 16));
  EXPECT_EQ(Key(store, platform_link::kOuterKey), std::string(k1, 16));
  EXPECT_EQ(store.GetSocketConnectID(platform_link::kDataKey), 3u);
}

TEST(ParametersConfigRegister, IdAfter0xFFFFIs0x10000ThenRandomBelow0xFFFF) {
  const PlatformKey p = Provisioned();
  CParametersConfig store(Options(&p));
  const char key[16] = {0};
  // Steps the base from 0 to 0xFFFF, 65535 calls, through the key that touches no link. The output
  // is captured because each call prints an error line.
  zor_test::CaptureStdout([&] {
    while (store.GetSocketConnectID(platform_link::kDefaultKey) < 0xFFFF) store.SetAESKey(key, platform_link::kDefaultKey);
  });
  ASSERT_EQ(store.GetSocketConnectID(platform_link::kDefaultKey), 0xFFFFu);
  zor_test::CaptureStdout([&] { store.SetAESKey(key, platform_link::kOuterKey); });
  // 0xFFFF is still followed by plain counting, so an ID can need 17 bits; code that keeps it in
  // 16 would see 0 here.
  EXPECT_EQ(store.GetSocketConnectID(platform_link::kOuterKey), 0x10000u);
  zor_test::CaptureStdout([&] { store.SetAESKey(key, platform_link::kInnerKey); });
  const uint32_t next = store.GetSocketConnectID(platform_link::kInnerKey);
  // The new start is random, so only its range can be checked. It is at most 0xFFFE, which keeps
  // next + 1 below within plain counting.
  EXPECT_LT(next, 0xFFFFu);
  zor_test::CaptureStdout([&] { store.SetAESKey(key, platform_link::kDataKey); });
  EXPECT_EQ(store.GetSocketConnectID(platform_link::kDataKey), next + 1);
}

TEST(ParametersConfigRegister, ConcurrentKeysNeverShareAnId) {
  const PlatformKey p = Provisioned();
  CParametersConfig store(Options(&p));
  const char key[16] = {0};
  // Both threads together take 4000 IDs, well under 0xFFFF, so the random restart cannot disturb
  // the final count or the sorted order.
  constexpr int kPerThread = 2000;
  std::vector<uint32_t> ids[2];
  zor_test::CaptureStdout([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        const signed char link = t == 0 ? platform_link::kOuterKey : platform_link::kInnerKey;
        for (int i = 0; i < kPerThread; ++i) {
          store.SetAESKey(key, link);
          ids[t].push_back(store.GetSocketConnectID(link));
        }
      });
    }
    for (auto &th : threads) th.join();
  });
  // The base starts at 0 and goes up by one per key. Two calls that took the same ID would leave
  // it below 4000.
  EXPECT_EQ(store.GetSocketConnectID(platform_link::kDefaultKey), 2u * kPerThread);
  // Each thread's own link only ever moves forward.
  for (auto &v : ids) EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}

TEST(ParametersConfigRegister, CipherUsesTheStoreKeyAndIv) {
  // Static because the shared instance lives on after this test. The options have to be set before
  // the first GetInstance call to take effect.
  static const PlatformKey p = Provisioned();
  ParametersConfigOptions o = Options(&p);
  CParametersConfig::SetInstanceOptions(o);
  CParametersConfig *store = CParametersConfig::GetInstance();
  ASSERT_EQ(store, CParametersConfig::GetInstance());
  // An earlier test of the same process may have created the store with other
  // options: the reference key and IV are the store's own.
  unsigned char key[16], iv[16];
  store->GetAESKey(reinterpret_cast<char *>(key), platform_link::kDefaultKey);
  store->GetIVValue(iv);
  unsigned char frame[9 + 32 + 16] = {0x19, 0x18, 2};
  for (int i = 0; i < 20; ++i) frame[9 + i] = static_cast<unsigned char>(i);
  int len = 9 + 20;
  // len goes in as 29 and comes back as 41: the header stays clear and the 20 body bytes are
  // padded to the next multiple of 16, which is 32.
  CAES::AES_CBC_encrypt_Datas(frame, &len, static_cast<char>(platform_link::kDefaultKey));
  ASSERT_EQ(len, 9 + 32);

  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  unsigned char plain[64];
  int n1 = 0;
  int n2 = 0;
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv), 1);
  ASSERT_EQ(EVP_DecryptUpdate(ctx, plain, &n1, frame + 9, 32), 1);
  // Final checks the 12 padding bytes and strips them, which leaves 20. A wrong IV would pass here
  // and show up in the first 16 bytes compared below.
  ASSERT_EQ(EVP_DecryptFinal_ex(ctx, plain + n1, &n2), 1);
  EVP_CIPHER_CTX_free(ctx);
  ASSERT_EQ(n1 + n2, 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(plain[i], i);
}

TEST(ParametersConfigRegister, StagingSettersChangeOnlyTheStagingRecordUntilConfirmed) {
  const PlatformKey p = Provisioned();
  CParametersConfig store(Options(&p));
  CParameterZorLora &active = *store.GetParamterZorLoraPtr();
  CParameterZorLora &staging = *store.GetParamterZorLoraPendingPtr();
  std::string log = zor_test::CaptureStdout([&] {
    store.SetIsSupport4G(1);
    store.SetGetZorVersionResult(7);
    store.SetUWBWorkMode(4);
    EXPECT_EQ(store.GetIsSupport4G(), 0);
    EXPECT_EQ(active.m_zor_version_result.load(), 0xFF);
    EXPECT_EQ(store.GetOnOffFlag(), 0);
    store.ConfirmIsSupport4G();
    store.ConfirmGetZorVersionResult();
    store.ConfirmUWBWorkMode();
  });
  EXPECT_EQ(store.GetIsSupport4G(), 1);
  EXPECT_EQ(active.m_is_support_4g_value.load(), 1);
  EXPECT_EQ(active.m_zor_version_result.load(), 7);
  EXPECT_EQ(active.m_zor_version_result_value.load(), 7);
  EXPECT_EQ(store.GetOnOffFlag(), 4);
  EXPECT_EQ(staging.m_uwb_info->uwb_gateway_work_mode.load(), 4);
  EXPECT_NE(log.find("] Confirm Zor1p support 4G: 1\r\n"), std::string::npos);
  EXPECT_NE(log.find("] ConfirmGetZorVersionResult: 7\r\n"), std::string::npos);

  // The key is 24 bytes with zeros in it, hence memcmp below; the ID is high byte first, so 0x12,
  // 0x34 reads as 0x1234.
  const char key[24] = {0x01, 0x02, 0x0A, 0x0B};
  const char id[2] = {0x12, 0x34};
  store.SetKey(key, id);
  EXPECT_EQ(store.GetKeyId(), 0u);
  store.ConfirmKey();
  EXPECT_EQ(store.GetKeyId(), 0x1234u);
  char out[24];
  store.GetKey(out);
  EXPECT_EQ(std::memcmp(out, key, 24), 0);

  // 192 and 168 do not fit a signed char, so the setter has to read them back as unsigned to print
  // 192.168.1.20. No confirm call follows, so the active address stays 127.0.0.1.
  const char ip[4] = {static_cast<char>(192), static_cast<char>(168), 1, 20};
  store.SetZorLoraSendIpPublic(ip);
  EXPECT_EQ(staging.m_locate_ip, "192.168.1.20");
  EXPECT_EQ(store.GetSendIPPublic(), "127.0.0.1");
}

TEST(ParametersConfigRegister, VersionBytes) {
  const PlatformKey p = Provisioned();
  CParametersConfig store(Options(&p));
  char hw[5];
  char sw[10];
  // Joins the old and new getters in one buffer: 2 + 3 hardware bytes and 4 + 6 software bytes.
  auto read = [&] {
    store.GetHardwareVersion(hw);
    store.GetHardwareVersionNew(hw + 2);
    store.GetSoftWareVersion(sw);
    store.GetSoftWareVersionNew(sw + 4);
  };
  read();
  EXPECT_EQ(std::string(hw, 5), std::string(5, '\x99'));
  EXPECT_EQ(std::string(sw, 10), std::string("\x15\x99\x15\x99\x15\x99\x15\x99\x99\x99", 10));

  const char type_b_c[3] = {0x41, 0x22, 0x33};
  store.SetSoftWareVersion(type_b_c);
  read();
  // The length is passed because the text contains zero bytes. Of the three bytes set, the first
  // is the hardware version and the other two are the software version.
  EXPECT_EQ(std::string(hw, 5), std::string("\x15\x41\x15\x41\x00", 5));
  EXPECT_EQ(std::string(sw, 10), std::string("\x15\x00\x22\x33\x15\x00\x22\x33\x00\x00", 10));

  const char b6[6] = {1, 2, 3, 4, 5, 6};
  store.SetSoftWareVersionNew(b6);
  read();
  // With six bytes, 1 and 2 are the hardware version and 3 to 6 the software version; the old
  // getters return just the leading part, 0x01 and 0x03 0x04.
  EXPECT_EQ(std::string(hw, 5), std::string("\x15\x01\x15\x01\x02", 5));
  EXPECT_EQ(std::string(sw, 10), std::string("\x15\x00\x03\x04\x15\x00\x03\x04\x05\x06", 10));

  store.SetVersionToDefault();
  read();
  EXPECT_EQ(std::string(hw, 5), std::string(5, '\x99'));

  const char low[3] = {0x0A, 0x0B, 0x0C};
  std::string log = zor_test::CaptureStdout([&] { store.SetApSendThroughVersionLow(low); });
  char out[3];
  EXPECT_EQ(store.GetApSendThroughVersionLow(out), 0x0C);
  EXPECT_NE(log.find("]SetApSendVersionThroughLow: 0A0B0C\r\n"), std::string::npos);
  log = zor_test::CaptureStdout([&] { store.SetZorLoraSendIpOuter("outer.example"); });
  EXPECT_EQ(log, "<INFO>\t SetZorLoraSendIpOuter = outer.example\n");
}

}  // namespace
