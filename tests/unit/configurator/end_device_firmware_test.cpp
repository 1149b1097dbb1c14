// The platform's end-device firmware answer (CODE 0x07): which answers reach
// the firmware cache, and the lines of those that do not.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configurator/config_protocol.h"
#include "configurator/end_device_firmware_hook.h"
#include "support/links_test_support.h"

namespace {

// Holds copies, because the pointers handed to the starter are examined after the call under test
// has returned.
struct Started {
  std::string url;
  std::string id;
};
// Global because the starter is a plain function pointer and cannot carry test state. Each case
// clears it first, or the size check would count earlier starts.
std::vector<Started> g_started;

// The id is raw bytes, so exactly 32 are copied whatever their values. The url is read as a C
// string and must arrive terminated, although the payload carries no terminator.
int RecordStart(const char *url, const char *id) {
  g_started.push_back({url, std::string(id, 32)});
  return -1;  // the dispatcher ignores the result
}

// Payload as the platform sends it: byte 0, status, 32-byte id, URL length, URL.
std::string Payload(unsigned char status, const std::string &url, int declared = -1) {
  std::string p(1, '\0');
  p += static_cast<char>(status);
  for (int i = 0; i < 32; ++i) p += static_cast<char>(0xA0 + i);
  // One byte holds the length, so 255 is the longest URL that can be declared correctly. The fixed
  // part is 1 + 1 + 32 + 1 = 35 bytes, which puts the URL at offset 35.
  p += static_cast<char>(declared < 0 ? url.size() : static_cast<size_t>(declared));
  return p + url;
}

TEST(EndDeviceFirmwareAnswer, ChecksBeforeTheDownloadStarts) {
  const std::string url10 = "http://a/b";
  const std::string url254 = "http://" + std::string(247, 'u');
  const std::string url255 = url254 + "v";
  struct Case {
    const char *what;
    std::string payload;
    int result;
    // An empty string stands for a refusal that prints nothing, as with 255 bytes, where the
    // result is still 0.
    const char *line;  // nullptr: the download starts
  } cases[] = {
      {"shorter than 35", Payload(1, "").substr(0, 34), -1, "platfotm firmware url len is wrong 34!\r\n"},
      {"URL past the end", Payload(1, url10, 11), -1, "platfotm firmware url len is wrong 45!\r\n"},
      {"status 0", Payload(0, url10), -1, "platfotm firmware file does not exist !\r\n"},
      {"status 2", Payload(2, url10), -1, "firmware file curl other status !\r\n"},
      {"URL of 9", Payload(1, "http://ab"), -1, "url length [9] is not correct !\r\n"},
      {"URL of 255", Payload(1, url255), 0, ""},
      {"URL of 10", Payload(1, url10), 0, nullptr},
      {"URL of 254", Payload(1, url254), 0, nullptr},
      {"bytes after the URL", Payload(1, url10) + "trailing", 0, nullptr},
  };
  SetEndDeviceFirmwareStarter(&RecordStart);
  CConfigProtocol codec;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_started.clear();
    int len = static_cast<int>(c.payload.size());
    int rc = 99;
    std::string out = links_test::CaptureStdout(
        [&] { rc = codec.UnpackageEndDeviceFirmwareCurlCommand(c.payload.data(), len, 3); });
    EXPECT_EQ(rc, c.result);
    if (c.line == nullptr) {
      ASSERT_EQ(g_started.size(), 1u);
      // The unsigned cast keeps a length of 254 from turning negative where char is signed.
      // Cutting at the declared length also leaves "trailing" out of the expected URL.
      std::string want_url = c.payload.substr(35, static_cast<unsigned char>(c.payload[34]));
      EXPECT_EQ(g_started[0].url, want_url);
      EXPECT_EQ(g_started[0].id, c.payload.substr(2, 32));
      EXPECT_EQ(out, "");
    } else {
      EXPECT_TRUE(g_started.empty());
      if (*c.line != '\0') {
        EXPECT_NE(out.find(std::string("]") + c.line), std::string::npos) << out;
        EXPECT_EQ(out.compare(0, 5, "[Err]"), 0) << out;
      } else {
        EXPECT_EQ(out, "");
      }
    }
  }
  // The starter outlives the test, so it is taken out again for those that follow.
  SetEndDeviceFirmwareStarter(nullptr);
}

TEST(EndDeviceFirmwareAnswer, NoStarterInstalledStartsNothing) {
  SetEndDeviceFirmwareStarter(nullptr);
  std::string p = Payload(1, "http://host/fw.bin");
  int len = static_cast<int>(p.size());
  CConfigProtocol codec;
  int rc = -1;
  links_test::CaptureStdout([&] { rc = codec.UnpackageEndDeviceFirmwareCurlCommand(p.data(), len, 3); });
  // A good answer without a starter still gives 0, so the result alone does not tell whether a
  // download began.
  EXPECT_EQ(rc, 0);
}

}  // namespace
