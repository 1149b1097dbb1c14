// The parameter layer and the parameter table against a module that answers
// each request as the command set says.
#include "serialconf/serial_parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace serialconf;
typedef std::vector<unsigned char> Bytes;

// Adds in a wider type and keeps the low byte, so the sum wraps modulo 256: 0xA2 + 0x9C = 0x13E
// gives 0x3E. An empty vector sums to 0.
unsigned char Sum(const Bytes &b) {
  unsigned s = 0;
  for (unsigned char c : b) s += c;
  return static_cast<unsigned char>(s);
}

// Takes its argument by value, so the caller's bytes stay unchanged. The sum covers the bytes
// present before it is appended: {0x01, 0x2C} becomes {0x01, 0x2C, 0x2D}.
Bytes WithSum(Bytes b) {
  b.push_back(Sum(b));
  return b;
}

// Answers each written request at once from a table keyed by the request's
// first byte ('f' and 'g' requests by their first two); unknown requests
// get no answer.
class AnsweringModule : public SerialIo {
 public:
  // Behaves like a non-blocking descriptor: with nothing pending it fails with EAGAIN instead of
  // returning 0, which would mean end of file. An answer longer than size is handed out in pieces,
  // and the rest waits for the next call.
  ssize_t Read(int, unsigned char *buf, size_t size) override {
    if (pending.empty()) {
      errno = EAGAIN;
      return -1;
    }
    const size_t n = pending.size() < size ? pending.size() : size;
    memcpy(buf, pending.data(), n);
    pending.erase(pending.begin(), pending.begin() + n);
    return static_cast<ssize_t>(n);
  }
  // Records the request before looking for an answer, so unanswered requests also show up in
  // requests. It reads request[0] unchecked and therefore needs len of at least 1.
  ssize_t Write(int, const unsigned char *data, size_t len) override {
    const Bytes request(data, data + len);
    requests.push_back(request);
    unsigned key = request[0];
    // The two-byte key puts the first byte on top, so 'g','G' becomes 0x6747. Such keys start at
    // 0x6600 and cannot collide with one-byte keys.
    if ((key == 'f' || key == 'g') && len > 1) key = key << 8 | request[1];
    auto it = answers.find(key);
    // Drops unread bytes of the previous answer, so an unanswered request finds nothing to read
    // rather than an old reply.
    pending.clear();
    if (it != answers.end()) pending = it->second(request);
    return static_cast<ssize_t>(len);
  }
  // Returns at once, so waits that go through this interface cost the tests no real time.
  void Sleep(unsigned) override {}

  std::map<unsigned, std::function<Bytes(const Bytes &)>> answers;
  std::vector<Bytes> requests;
  Bytes pending;
};

// Connects the global Serial object to the in-memory module and captures std::cout. A test fills
// module.answers, calls the parameter functions, then checks their results, the recorded requests
// and the printed text.
class SerialconfParameters : public ::testing::Test {
 protected:
  void SetUp() override {
    // These parameter blocks are globals shared by the tests, so they are cleared to keep one
    // test's version letter or beacon entries out of the next.
    memset(&ReadParameters, 0, sizeof(ReadParameters));
    memset(&WriteParameters, 0, sizeof(WriteParameters));
    memset(ReadBeaconList, 0, sizeof(ReadBeaconList));
    Serial.SetIo(&module);
    // No real descriptor is needed, because the module ignores the one it is passed.
    Serial.SetFd(-1);
    saved = std::cout.rdbuf(out.rdbuf());
  }
  void TearDown() override {
    // Must happen while out is still alive, since std::cout would otherwise keep pointing at a
    // destroyed buffer. The same holds for detaching module from Serial below.
    std::cout.rdbuf(saved);
    Serial.SetIo(nullptr);
    Serial.SetFd(0);
  }
  // A value read back as [v][v], and every write acknowledged.
  void AnswerPairs(std::map<unsigned char, unsigned char> values) {
    for (auto &kv : values) {
      const unsigned char v = kv.second;
      // The value is captured by copy because v ends with this loop pass, while the lambda runs
      // later, when a request arrives.
      module.answers[kv.first] = [v](const Bytes &) { return Bytes{v, v}; };
    }
  }

  AnsweringModule module;
  std::stringstream out;
  std::streambuf *saved = nullptr;
};

TEST_F(SerialconfParameters, WriteFramesReachTheModuleWithoutTheRoutingByte) {
  // Registers a two-byte acknowledgement for the even codes 0x46 to 0xA2, which include the four
  // codes written below.
  for (unsigned w = 0x46; w <= 0xA2; w += 2) {
    module.answers[w] = [](const Bytes &) { return Bytes{'U', 'U'}; };
  }
  // The version letter selects the band base. With 'B', 925 goes out as 0x4B (75 above 850); with
  // '@', 435 goes out as 0x23 (35 above 400).
  ReadParameters.Version[0] = 'B';
  EXPECT_EQ(WriteCentralFrequency1(925 - BandBase()), 2);
  ReadParameters.Version[0] = '@';
  EXPECT_EQ(WriteCentralFrequency1(435 - BandBase()), 2);
  EXPECT_EQ(WriteGPSActiveInterval(300), 2);
  EXPECT_EQ(WriteSLchannelSwitchThreshold(-100), 2);
  const unsigned char block[9] = {0x01, 0x03, 0x00, 0x3C, 0x02, 0x58, 0x01, 0x00, 0x02};
  EXPECT_EQ(WriteClassNodeParameters(block), 2);
  // Frames are code, value, sum. Values of two bytes go high byte first, so 300 is 0x01, 0x2C; the
  // threshold -100 travels as its two's complement byte 0x9C. The nine-byte block is sent
  // unchanged after code 0x60.
  const std::vector<Bytes> want = {
      {0x4E, 0x4B, 0x99},
      {0x4E, 0x23, 0x71},
      {0x74, 0x01, 0x2C, 0xA1},
      {0xA2, 0x9C, 0x3E},
      {0x60, 0x01, 0x03, 0x00, 0x3C, 0x02, 0x58, 0x01, 0x00, 0x02, 0xFD},
  };
  EXPECT_EQ(module.requests, want);
}

TEST_F(SerialconfParameters, SaveAndModuleSwitchesPrintTheirResult) {
  module.answers[0xFF] = [](const Bytes &) { return Bytes{'U', 'U'}; };
  // 'H' gets no entry on purpose, so that WriteOutFlag below takes the failure path.
  module.answers['g' << 8 | 'G'] = [](const Bytes &) { return Bytes{0x89, 'T', 0}; };
  EXPECT_EQ(WriteSave(), 2);
  EXPECT_EQ(WriteOnOffFlag(3), 3);
  EXPECT_EQ(WriteOutFlag(1), -82);  // not answered
  const std::vector<Bytes> want = {{0xFF, 0xFF}, {'g', 'G', 3, 0xB1}, {'g', 'H', 1, 0xB0}};
  EXPECT_EQ(module.requests, want);
  const std::string star = "|" + std::string(111, '*') + "|";
  EXPECT_EQ(out.str(), "|  保存配置成功!\n" + star + "\n|  配置成功!\n" + star + "\n|  配置失败！ ret = -82\n" + star + "\n");
}

// The CW request has no body: the frame is the code and its sum, and it
// prints nothing (the dialog does).
TEST_F(SerialconfParameters, CwTestSendsTheCodeAndItsSumOnly) {
  module.answers['g' << 8 | 0xD1] = [](const Bytes &) { return Bytes{0x89, 'V', 1}; };
  module.answers['g' << 8 | 0xD2] = [](const Bytes &) { return Bytes{0x89, 'V', 2}; };
  EXPECT_EQ(WriteCWCommand(0xD1), 3);
  EXPECT_EQ(WriteCWCommand(0xD2), 3);
  // The sum includes the leading 'g': 0x67 + 0xD1 = 0x138, of which 0x38 is sent.
  const std::vector<Bytes> want = {{'g', 0xD1, 0x38}, {'g', 0xD2, 0x39}};
  EXPECT_EQ(module.requests, want);
  EXPECT_EQ(out.str(), "");
}

TEST_F(SerialconfParameters, ReadPassWithoutAnyAnswerKeepsTheZeroReplyValues) {
  ReadAllParameters(ReadParameters);
  EXPECT_EQ(ReadParameters.VersionLength, 3);
  // With the version cleared the band base is 400, and a zero offset leaves exactly that.
  EXPECT_EQ(ReadParameters.CentralFrequency1, 400u);
  EXPECT_EQ(ReadParameters.CentralFrequency2, 400u);
  EXPECT_EQ(ReadParameters.DirectFrequency1, 400u);
  EXPECT_EQ(ReadParameters.DirectFrequency2, 400u);
  EXPECT_EQ(ReadParameters.BeaconSignalCentralFreq, 400u);
  EXPECT_EQ(ReadParameters.LoraNumber, 0u);
  EXPECT_EQ(CoverageArea, "CoverageArea Error!");
  EXPECT_EQ(ZORWorkMode, "默认值 0xFF 模式");
  EXPECT_EQ(ZorPowerMode, "基站标准功耗模式");
  EXPECT_EQ(TxPowerLevel, "Error!");
  EXPECT_EQ(SupportFunction, "未知设备型号，不支持备用电源，仅支持主路设备，不支持4G功能");
  // The whitelist has ten entries, and a failed one does not stop the pass: the message is
  // expected for indexes 0 to 9.
  for (int n = 0; n < 10; ++n) {
    EXPECT_NE(out.str().find("获取第 " + std::to_string(n) + " 条Beacon白名单失败！ret = -92\n"), std::string::npos);
  }
}

TEST_F(SerialconfParameters, ReadPassOfALargeCoverageModuleAndItsTable) {
  // The version bytes start at 0x45, the letter 'E', and the table later prints all six in hex as
  // 450102030405.
  module.answers['g' << 8 | 'F'] = [](const Bytes &) { return Bytes{0x89, 'S', 0x45, 1, 2, 3, 4, 5, 0}; };
  module.answers['f' << 8 | 'm'] = [](const Bytes &) {
    Bytes r(26, 0);
    r[0] = 0x88, r[1] = 'm', r[3] = 0, r[20] = 1;
    return r;
  };
  // The request's third byte is the entry index, echoed in entry[0]. After it come 16 UUID bytes,
  // then major 0x0102 = 258, minor start 7 and minor end 9, high byte first. The last byte marks
  // entries 0 and 3 as in use.
  module.answers['f' << 8 | 'f'] = [](const Bytes &rq) {
    Bytes r = {0x88, 'V', 0};
    Bytes entry(24, 0);
    entry[0] = rq[2];
    for (int i = 0; i < 16; ++i) entry[1 + i] = static_cast<unsigned char>(0xA0 + i);
    entry[17] = 0x01, entry[18] = 0x02, entry[20] = 7, entry[22] = 9;
    entry[23] = (rq[2] == 0 || rq[2] == 3) ? 1 : 0;
    r.insert(r.end(), entry.begin(), entry.end());
    r.push_back(0);
    return r;
  };
  AnswerPairs({{0x9D, 2}, {0x4D, 7}, {0x4F, 35}, {0xA3, 0x9C}, {0x69, 0xFF}, {0x85, 2}, {0x93, 1}});
  module.answers[0x75] = [](const Bytes &) { return WithSum({0x01, 0x2C}); };
  module.answers[0x87] = [](const Bytes &) { return WithSum({2, 1, 4, 1}); };
  // A second request byte of 1 asks for the class B values, anything else here gets the class A
  // ones. In the B reply, 3 is the maximum report count, 0, 10 the moving interval and 0x02, 0x58
  // the sleeping interval of 600.
  module.answers[0x61] = [](const Bytes &rq) {
    if (rq[1] == 1) return WithSum({3, 0, 10, 0x02, 0x58, 2, 0x00, 0x01});
    return WithSum({1, 0, 1, 0, 1, 0, 0, 0});
  };

  ReadAllParameters(ReadParameters);
  EXPECT_EQ(ReadParameters.VersionLength, 6);
  EXPECT_EQ(CoverageArea, "4S");
  EXPECT_EQ(ZORWorkMode, "激活模式");  // byte 20 for modules from 'C' on
  EXPECT_EQ(ReadParameters.CentralFrequency1, 435u);
  EXPECT_EQ(ReadParameters.SLchannelSwitchThreshold, -100);
  EXPECT_EQ(ReadParameters.GPSActiveInterval, 300u);
  EXPECT_EQ(SupportFunction, "ZOR2P，支持备用电源，支持主路设备和从路设备，支持4G功能");
  EXPECT_EQ(TxPowerLevel, "发送功率等级 P2（25dbm）");
  EXPECT_EQ(ZorPowerMode, "基站太阳能功耗模式");

  // Discards what the read pass printed, so the table begins at offset 0 for the comparison at the
  // end.
  out.str("");
  DeviceNumberString = "主路设备";
  Display();
  const std::string table = out.str();
  // The lines are searched for independently, so their order here says nothing about their order
  // in the table. Beacon index 0 appears as number 1 in row 32, and index 3 as number 4 in row 35.
  const char *lines[] = {
      "主路设备 基站/网关版本号：450102030405\n",
      "\n|(2). 覆盖范围：-------------------------->   4S\n",
      "\n|(9). GPS开/关: -------------------------->   4294967295 (开)\n",
      "\n|(28).大覆盖通道切换阈值：---------------->   -100\n",
      "\n|(30).B类节点参数-> 最大上报数量：3 运动上报间隔：10  休眠上报间隔：600  报警标志位：2 (打开防拆报警功能)"
      "  指示灯功能：0001 (打开通信指示灯功能)\n",
      "\n|(29).A类节点参数-> 最大上报数量：1 运动上报间隔：1  休眠上报间隔：1  报警标志位：0 (报警标志位功能关闭)"
      "  指示灯功能：0000 (LED指示灯功能关闭)\n",
      "\n|(32).Beacon编号：1 UUID:A0A1A2A3A4A5A6A7A8A9AAABACADAEAF   Major:258   MinorStart:7   MinorEnd:9\n",
      "\n|(35).Beacon编号：4 UUID:",
  };
  for (const char *line : lines) EXPECT_NE(table.find(line), std::string::npos) << line << "\n" << table;
  // Index 1 was answered with its last byte 0, so its row must be absent.
  EXPECT_EQ(table.find("(33).Beacon"), std::string::npos);
  // 114 is the newline, two bars and 111 stars.
  EXPECT_EQ(table.compare(0, 114, "\n|" + std::string(111, '*') + "|"), 0);
}

TEST_F(SerialconfParameters, WorkModeAndCoverageFollowTheVersionLetter) {
  module.answers['f' << 8 | 'm'] = [](const Bytes &) {
    Bytes r(26, 0);
    r[0] = 0x88, r[1] = 'm', r[3] = 0, r[20] = 1;
    return r;
  };
  AnswerPairs({{0x9D, 2}, {0x59, 0}, {0x4D, 7}});
  // The same module answers are read under two letters: for 'B' the 1 in byte 20 has no effect,
  // and the coverage values that gave "4S" for 'E' give the error text.
  ReadParameters.Version[0] = 'B';
  EXPECT_EQ(ReadZORWorkMode(), "正常模式");
  EXPECT_EQ(ReadCoverageArea(), "CoverageArea Error!");
  ReadParameters.Version[0] = 'C';
  EXPECT_EQ(ReadZORWorkMode(), "激活模式");
  module.answers['f' << 8 | 'm'] = [](const Bytes &) {
    Bytes r(26, 0);
    // 5 matches no known mode and falls back to the text also used when the module does not
    // answer.
    r[0] = 0x88, r[1] = 'm', r[20] = 5;
    return r;
  };
  EXPECT_EQ(ReadZORWorkMode(), "默认值 0xFF 模式");
}

TEST_F(SerialconfParameters, DeviceSupportReplyLongerThanTheUsualAreaStaysInItsBuffer) {
  // The reply is 201 bytes including its sum. The meaningful values are the first four, and the
  // leading 1 gives ZOR1P where a 2 gave ZOR2P.
  module.answers[0x87] = [](const Bytes &) {
    Bytes r(200, 0);
    r[0] = 1, r[1] = 1, r[2] = 4, r[3] = 1;
    return WithSum(r);
  };
  EXPECT_EQ(ReadDeviceSupportFunction(), "ZOR1P，支持备用电源，支持主路设备和从路设备，支持4G功能");
}

}  // namespace
