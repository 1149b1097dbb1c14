// Download steps of the gateway and transceiver upgrades against a scripted
// platform link; MD5 values from OpenSSL.

#include "configurator/configurator_upgrade.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/links_test_support.h"

using namespace upgrade;

namespace {

// Each snprintf writes two digits and a terminator that the next one overwrites, so 16 bytes need
// 33 characters. The upper flag lets tests pass either letter case.
std::string OpensslMd5(const std::string &data, bool upper = false) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  char out[33];
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, upper ? "%02X" : "%02x", d[i]);
  return out;
}

// Neighbouring bytes differ by 131 modulo 256 (7, 138, 13, ...), so the pair 0x19 0x18 that opens
// the frames built below cannot occur inside a pattern, and leftover data cannot be mistaken for a
// header.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

// Response of the platform to one AP file request.
std::string ApResponse(unsigned status, unsigned file_len, unsigned index, unsigned package_len,
                       const std::string &data, unsigned code = 6, unsigned subcode = 1) {
  // Start pair at 0, filler from 2 to 18, code and subcode at 19 and 20, status at 22, lengths and
  // index from 23 to 30, data from 31. The lengths are not checked against data, so a test can
  // announce more than it delivers.
  std::string f(31, '\0');
  f[0] = 0x19;
  f[1] = 0x18;
  for (int i = 2; i < 19; ++i) f[i] = static_cast<char>(0x40 + i);
  f[19] = static_cast<char>(code);
  f[20] = static_cast<char>(subcode);
  f[22] = static_cast<char>(status);
  // Lengths are big-endian, four bytes here and three for the package: 300 becomes 00 00 01 2C and
  // 00 01 2C.
  for (int i = 0; i < 4; ++i) f[23 + i] = static_cast<char>(file_len >> (24 - 8 * i));
  f[27] = static_cast<char>(index);
  for (int i = 0; i < 3; ++i) f[28 + i] = static_cast<char>(package_len >> (16 - 8 * i));
  return f + data;
}

// The platform end of a download link: each request is answered by the
// script with bytes that the gateway then reads.
class ScriptLink : public DownloadLink {
 public:
  // Send appends the returned bytes behind those not yet read, so leftovers of an earlier answer
  // still come first. When unset, a request is counted but brings no data.
  std::function<std::string(const unsigned char *, int)> on_request;
  std::deque<std::string> answers27;  // transceiver: 27-byte answer followed by image bytes
  // One entry is used up per ReceiveSome call, even when nothing is left to read; once the queue
  // is empty there is no limit.
  std::deque<unsigned> chunk_limits;  // transceiver: largest count one receive delivers
  std::string stream;
  size_t pos = 0;
  bool closed = false;
  int send_failures_left = 0;
  int requests = 0, reopens = 0;
  std::vector<int> indices;

  int Send(const unsigned char *frame, int len) override {
    if (send_failures_left > 0) {
      --send_failures_left;
      return -1;
    }
    ++requests;
    indices.push_back(frame[len - 1]);
    if (on_request) stream += on_request(frame, len);
    return 0;
  }
  int ReceiveExact(unsigned char *buf, unsigned n) override {
    // All or nothing: a short stream leaves pos where it was, so the bytes stay for a smaller
    // read. The result tells a closed link (0) from one that has too little data (-1).
    if (pos + n > stream.size()) return closed ? 0 : -1;
    std::memcpy(buf, stream.data() + pos, n);
    pos += n;
    return static_cast<int>(n);
  }
  int ReceiveSome(unsigned char *buf, unsigned n) override {
    unsigned avail = static_cast<unsigned>(stream.size() - pos);
    unsigned k = std::min(n, avail);
    if (!chunk_limits.empty()) {
      k = std::min(k, chunk_limits.front());
      chunk_limits.pop_front();
    }
    if (k == 0) return 0;
    std::memcpy(buf, stream.data() + pos, k);
    pos += k;
    return static_cast<int>(k);
  }
  int SendAndReceive27(const unsigned char *, int, unsigned char *answer) override {
    ++requests;
    if (answers27.empty()) return -1;
    std::string a = answers27.front();
    answers27.pop_front();
    // An answer must hold at least 27 bytes, since memcpy reads that many and substr throws past
    // the end. Replacing stream and resetting pos drops unread image bytes, so a repeated request
    // starts afresh.
    std::memcpy(answer, a.data(), 27);
    stream = a.substr(27);
    pos = 0;
    return 0;
  }
  int Reopen() override {
    ++reopens;
    // Unread bytes and pos stay as they are, so reading resumes where it stopped.
    closed = false;
    return 0;
  }
};

// Gives each test its own directory, system hooks that point into it, a zeroed buffer and a
// request. Program runs and setting writes share the one list calls, so tests can check the order
// between them.
class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zor_upgrade_testXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    sys.ap_image = dir + "/QuorvyApUpGrade.bin";
    sys.package_dir = dir + "/upgrade";
    sys.package_file = dir + "/upgrade/quorvy_zor.tar";
    sys.package_script = dir + "/upgrade_ap_software.sh";
    sys.kill_watchdog = dir + "/kill_watchdog.sh";
    sys.sysupgrade = dir + "/sysupgrade";
    sys.transceiver_image = dir + "/bootloader.bin";
    sys.progress_file = dir + "/upgrade.txt";
    sys.sleep_us = [](unsigned) {};
    // rm and mkdir run for real inside the temporary directory; the
    // installation programs are only recorded.
    sys.run = [this](const std::vector<std::string> &argv) {
      calls.push_back(argv);
      if (argv[0] == "rm" || argv[0] == "mkdir") return UpgradeSystem::RunProgram(argv);
      return 0;
    };
    sys.write_setting = [this](const std::string &k, const std::string &v) {
      // The last field is 1 or 0 for whether the package file existed at the moment of the write.
      calls.push_back({"setting", k, v, std::to_string(FileExists(sys.package_file))});
      return 0;
    };
    buf = static_cast<unsigned char *>(std::calloc(1, kApBufferLen));
    std::memset(request, 0, sizeof request);
    request[27] = 6;
  }
  void TearDown() override {
    std::free(buf);
    UpgradeSystem::RunProgram({"rm", "-rf", dir});
  }
  static bool FileExists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }
  static std::string ReadFile(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Platform serving file in packages of up to 1 MiB, answering the index asked.
  void ServeFile(ScriptLink &link, const std::string &file) {
    // Captured by value because the callback runs after ServeFile has returned. With kApPackageLen
    // + 1 bytes, index 0 gets a full package and index 1 a single byte; an index past the end gets
    // an empty one.
    link.on_request = [file](const unsigned char *frame, int len) {
      unsigned index = frame[len - 1];
      size_t off = size_t(index) * kApPackageLen;
      std::string part = off < file.size() ? file.substr(off, kApPackageLen) : std::string();
      return ApResponse(1, static_cast<unsigned>(file.size()), index, static_cast<unsigned>(part.size()), part);
    };
  }
  // The two steps that follow a fetch: write the buffer, then check and install.
  int Install(unsigned char kind, unsigned len, const char *md5) {
    // Kind 0 is the firmware image flashed by sysupgrade, kind 1 the package installed by a
    // script. A failed write skips the check and gives -1.
    return WriteApFile(kind, buf, len, sys) == 0 ? CheckAndInstallApFile(kind, md5, sys) : -1;
  }
  bool Ran(const std::string &program) const {
    for (auto &c : calls)
      if (c[0] == program) return true;
    return false;
  }

  std::string dir;
  UpgradeSystem sys;
  std::vector<std::vector<std::string>> calls;
  unsigned char *buf = nullptr;
  unsigned char request[kApRequestLen];
};

TEST_F(UpgradeTest, FirmwareOfTwoPackagesIsWrittenCheckedAndFlashed) {
  std::string file = Pattern(kApPackageLen + 1);
  ScriptLink link;
  ServeFile(link, file);
  unsigned len = 0;
  ASSERT_EQ(FetchApFile(link, request, buf, len, sys), ApResult::kFetched);
  EXPECT_EQ(len, file.size());
  EXPECT_EQ(link.indices, (std::vector<int>{0, 1}));
  std::string md5 = OpensslMd5(file, true);  // upper case matches md5 output
  ASSERT_EQ(Install(0, len, md5.c_str()), 0);
  EXPECT_EQ(ReadFile(sys.ap_image), file);
  // Keeps calls.size() - 2 from wrapping. Only the last two calls are compared, as rm or mkdir may
  // be recorded earlier; the watchdog has to go before flashing starts.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], (std::vector<std::string>{sys.kill_watchdog}));
  EXPECT_EQ(calls.back(), (std::vector<std::string>{sys.sysupgrade, "-v", "-n", sys.ap_image}));
}

TEST_F(UpgradeTest, PackageSetsFlagBeforeScript) {
  std::string file = Pattern(5000);
  ScriptLink link;
  ServeFile(link, file);
  unsigned len = 0;
  ASSERT_EQ(FetchApFile(link, request, buf, len, sys), ApResult::kFetched);
  std::string md5 = OpensslMd5(file);
  ASSERT_EQ(Install(1, len, md5.c_str()), 0);
  EXPECT_EQ(ReadFile(sys.package_file), file);
  ASSERT_GE(calls.size(), 2u);
  // The final 1 shows that the package was already on disk when SysUpgrade was set to 2; only then
  // may the script run.
  EXPECT_EQ(calls[calls.size() - 2], (std::vector<std::string>{"setting", "SysUpgrade", "2", "1"}));
  EXPECT_EQ(calls.back(), (std::vector<std::string>{sys.package_script}));
  EXPECT_FALSE(Ran(sys.sysupgrade));
}

TEST_F(UpgradeTest, BadMd5InstallsNothing) {
  std::string file = Pattern(300);
  ScriptLink link;
  ServeFile(link, file);
  unsigned len = 0;
  ASSERT_EQ(FetchApFile(link, request, buf, len, sys), ApResult::kFetched);
  // A well-formed digest of other data, so the refusal comes from the comparison and not from the
  // format.
  std::string md5 = OpensslMd5(file + "x");
  for (unsigned char kind : {0, 1}) {
    calls.clear();
    EXPECT_EQ(Install(kind, len, md5.c_str()), -1);
    EXPECT_FALSE(Ran(sys.sysupgrade));
    EXPECT_FALSE(Ran(sys.kill_watchdog));
    EXPECT_FALSE(Ran(sys.package_script));
    EXPECT_FALSE(Ran("setting"));
  }
}

// Bytes the allocator has handed out and not taken back (heap and mapped blocks).
size_t HeapInUse() {
  // A large calloc is normally mapped directly and counted in hblkhd, not uordblks, so the sum is
  // needed to notice the download buffer.
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST_F(UpgradeTest, DownloadGivesItsBufferBackBeforeTheCheckAndTheInstallation) {
  std::free(buf);  // the fixture's own buffer would hide the download's
  buf = nullptr;
  for (unsigned char kind : {0, 1}) {
    SCOPED_TRACE(kind);
    calls.clear();
    std::string file = Pattern(kApPackageLen + 3);
    ScriptLink link;
    ServeFile(link, file);
    size_t before = HeapInUse();
    size_t at_install = 0;
    const std::string installer = kind == 0 ? sys.sysupgrade : sys.package_script;
    UpgradeSystem run_records = sys;
    // Samples the heap at the moment the installer starts, then passes on to the fixture's hook,
    // so the call still lands in calls.
    run_records.run = [&](const std::vector<std::string> &argv) {
      if (argv[0] == installer) at_install = HeapInUse();
      return sys.run(argv);
    };
    ASSERT_EQ(DownloadAndInstallApFile(link, request, kind, OpensslMd5(file).c_str(), run_records), 0);
    // If the installer never ran, at_install would stay 0 and pass the last comparison; this check
    // rules that out.
    EXPECT_TRUE(Ran(installer));
    EXPECT_EQ(ReadFile(kind == 0 ? sys.ap_image : sys.package_file), file);
    // A buffer still held would add all of kApBufferLen. Half of it is slack for other
    // allocations, such as link.stream, which keeps the responses.
    EXPECT_LT(at_install, before + kApBufferLen / 2);
  }
}

TEST_F(UpgradeTest, DownloadThatFailsInstallsNothing) {
  // Each case breaks one thing only: a good file with a foreign digest, then a matching digest
  // with a refusing status.
  const struct {
    const char *name;
    bool md5_right;
    unsigned status;
  } cases[] = {{"wrong MD5", false, 1}, {"refused file", true, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    std::string file = Pattern(300);
    ScriptLink link;
    link.on_request = [&](const unsigned char *, int) { return ApResponse(c.status, 300, 0, 300, file); };
    std::string md5 = OpensslMd5(c.md5_right ? file : file + "x");
    EXPECT_EQ(DownloadAndInstallApFile(link, request, 0, md5.c_str(), sys), -1);
    EXPECT_FALSE(Ran(sys.sysupgrade));
    EXPECT_FALSE(Ran(sys.kill_watchdog));
  }
}

TEST_F(UpgradeTest, WrongPackageIndexIsAskedAgainUpToThreeTimes) {
  // After three wrong answers the fourth request succeeds, hence four zeros in indices; a fourth
  // wrong answer uses up the tries.
  for (int wrong : {3, 4}) {
    std::string file = Pattern(100);
    ScriptLink link;
    int left = wrong;
    link.on_request = [&](const unsigned char *, int) {
      if (left-- > 0) return ApResponse(1, 100, 1, 100, file);  // unread data skipped by the search
      return ApResponse(1, 100, 0, 100, file);
    };
    unsigned len = 0;
    ApResult r = FetchApFile(link, request, buf, len, sys);
    if (wrong == 3) {
      EXPECT_EQ(r, ApResult::kFetched);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 100), file);
      EXPECT_EQ(link.indices, (std::vector<int>{0, 0, 0, 0}));
    } else {
      EXPECT_EQ(r, ApResult::kFailed);
    }
  }
}

TEST_F(UpgradeTest, RefusedOrEmptyOrOversizedFilesFail) {
  struct Case {
    std::string response;
  } cases[] = {
      {ApResponse(2, 100, 0, 100, Pattern(100))},                   // status refuses
      {ApResponse(1, 0, 0, 0, "")},                                 // zero packages
      {ApResponse(1, kApBufferLen + 1, 0, 100, Pattern(100))},       // larger than the buffer
      {ApResponse(1, kApBufferLen, 0, kApPackageLen + 1, "")},       // package larger than its slot
  };
  // The script repeats the same response for each request, so asking again cannot rescue a case.
  for (const Case &c : cases) {
    ScriptLink link;
    link.on_request = [&](const unsigned char *, int) { return c.response; };
    unsigned len = 0;
    EXPECT_EQ(FetchApFile(link, request, buf, len, sys), ApResult::kFailed);
  }
}

TEST_F(UpgradeTest, ForeignFramesAreSkippedUpToTwenty) {
  // Two stray bytes and frames with code 0x11 precede the real answer; twenty such frames are
  // skipped, one more ends the fetch.
  for (int foreign : {20, 21}) {
    std::string file = Pattern(64);
    ScriptLink link;
    link.on_request = [&](const unsigned char *, int) {
      std::string s = "\x01\x02";
      for (int i = 0; i < foreign; ++i) s += ApResponse(1, 0, 0, 0, "", 0x11, 0);
      return s + ApResponse(1, 64, 0, 64, file);
    };
    unsigned len = 0;
    EXPECT_EQ(FetchApFile(link, request, buf, len, sys), foreign == 20 ? ApResult::kFetched : ApResult::kFailed);
  }
}

TEST_F(UpgradeTest, CloseMidPackageReopensAndTheMd5Fails) {
  std::string file = Pattern(10000);
  ScriptLink link;
  link.on_request = [&](const unsigned char *, int) {
    // The 31 header bytes and 4000 of the 10000 data bytes can still be read after the close; a
    // read that wants more returns 0. Reopen brings no further data.
    link.closed = true;
    return ApResponse(1, 10000, 0, 10000, file.substr(0, 4000));
  };
  unsigned len = 0;
  // The fetch reports success although 6000 bytes never arrived, so it is the MD5 check in Install
  // that keeps the truncated image from being flashed.
  ASSERT_EQ(FetchApFile(link, request, buf, len, sys), ApResult::kFetched);
  EXPECT_EQ(link.reopens, 1);
  EXPECT_EQ(Install(0, len, OpensslMd5(file).c_str()), -1);
  EXPECT_FALSE(Ran(sys.sysupgrade));
}

TEST_F(UpgradeTest, SendFailuresAndEmptyPackagesAreBounded) {
  {
    ScriptLink link;
    // Four failed sends use up the tries before a frame gets out; with three, in the next block,
    // the fourth send succeeds.
    link.send_failures_left = 4;
    unsigned len = 0;
    EXPECT_EQ(FetchApFile(link, request, buf, len, sys), ApResult::kFailed);
    EXPECT_EQ(link.requests, 0);
  }
  {
    ScriptLink link;
    link.send_failures_left = 3;
    ServeFile(link, Pattern(10));
    unsigned len = 0;
    EXPECT_EQ(FetchApFile(link, request, buf, len, sys), ApResult::kFetched);
  }
  {
    ScriptLink link;
    // Empty packages of a 100-byte file make no progress, so only the try count ends the loop: the
    // first request plus kApEmptyPackageTries repeats.
    link.on_request = [](const unsigned char *, int) { return ApResponse(1, 100, 0, 0, ""); };
    unsigned len = 0;
    EXPECT_EQ(FetchApFile(link, request, buf, len, sys), ApResult::kFailed);
    EXPECT_EQ(link.requests, kApEmptyPackageTries + 1);
  }
}

TEST_F(UpgradeTest, SilentLinkFailsTheSearch) {
  ScriptLink link;
  // Bytes do arrive, 5000 zeros per request, but no frame starts in them, so the search must give
  // up by itself.
  link.on_request = [](const unsigned char *, int) { return std::string(5000, '\x00'); };
  unsigned len = 0;
  EXPECT_EQ(FetchApFile(link, request, buf, len, sys), ApResult::kFailed);
}

// ---------------------------------------------------------------- transceiver

std::string Image(size_t n) {
  // The tag fills bytes 2 to 5, so n must be at least 6.
  std::string s = Pattern(n);
  std::memcpy(&s[2], "JDN1", 4);
  return s;
}

// Status and length sit where ApResponse has them, but the header ends after 27 bytes. A value in
// announced replaces the real image size in the length field.
std::string TrxAnswer(unsigned status, const std::string &image, size_t announced = std::string::npos) {
  std::string a(27, '\0');
  a[0] = 0x19;
  a[1] = 0x18;
  a[22] = static_cast<char>(status);
  size_t n = announced == std::string::npos ? image.size() : announced;
  for (int i = 0; i < 4; ++i) a[23 + i] = static_cast<char>(n >> (24 - 8 * i));
  return a + image;
}

TEST_F(UpgradeTest, TransceiverImageInThreeChunks) {
  // 2049 is 2 * 1024 + 1, so the third chunk carries a single byte and the step 3 line appears
  // three times.
  std::string image = Image(2049);
  ScriptLink link;
  link.answers27.push_back(TrxAnswer(1, image));
  uint32_t len = 0;
  ASSERT_EQ(FetchTransceiverImage(link, request, 62, OpensslMd5(image, true).c_str(), len, sys), 0);
  EXPECT_EQ(len, 2049u);
  EXPECT_EQ(ReadFile(sys.transceiver_image), image);
  std::string progress = ReadFile(sys.progress_file);
  EXPECT_EQ(links_test::CountOf(progress, "step 3 BootloaderThroughReceive ok and write to file ok!\n"), 3u);
  EXPECT_NE(progress.find("Info TLSR825x Upgrade step 0 Begin......\n"), std::string::npos);
  EXPECT_NE(progress.find("step 4 Receive all check md5 ok, do TLSR825x upgrade!\n"), std::string::npos);
}

TEST_F(UpgradeTest, TransceiverWrongTagFetchesAgain) {
  std::string image = Image(1500);
  std::string bad = image;
  // Turns the tag JDN1 into JDNX; one wrong character must be enough to discard the image and ask
  // again.
  bad[5] = 'X';
  ScriptLink link;
  link.answers27.push_back(TrxAnswer(1, bad));
  link.answers27.push_back(TrxAnswer(1, image));
  uint32_t len = 0;
  ASSERT_EQ(FetchTransceiverImage(link, request, 62, OpensslMd5(image).c_str(), len, sys), 0);
  EXPECT_EQ(link.requests, 2);
  EXPECT_EQ(ReadFile(sys.transceiver_image), image);
}

TEST_F(UpgradeTest, TransceiverRefusalsAndShortImagesEndAfterThree) {
  // A refusing status, an image too short to reach its tag, and a length of zero. Five answers are
  // queued, so a fourth request would be served; stopping at three is the fetch's own limit.
  for (const std::string &answer : {TrxAnswer(0, ""), TrxAnswer(1, "JD", 2), TrxAnswer(1, "", 0)}) {
    ScriptLink link;
    for (int i = 0; i < 5; ++i) link.answers27.push_back(answer);
    uint32_t len = 0;
    EXPECT_EQ(FetchTransceiverImage(link, request, 62, OpensslMd5("").c_str(), len, sys), -1);
    EXPECT_EQ(link.requests, 3);
  }
}

TEST_F(UpgradeTest, TransceiverShortReceivesRestartFromTheRequest) {
  std::string image = Image(3000);
  ScriptLink link;
  link.answers27.push_back(TrxAnswer(1, image));
  // The first pass gets 1024 + 3 * 10 = 1054 bytes. By the second request the limits are used up
  // and the new answer replaces the unread 1946 bytes, so the image arrives whole.
  link.chunk_limits = {1024, 10, 10, 10};  // three short receives in a row
  link.answers27.push_back(TrxAnswer(1, image));
  uint32_t len = 0;
  ASSERT_EQ(FetchTransceiverImage(link, request, 62, OpensslMd5(image).c_str(), len, sys), 0);
  EXPECT_EQ(link.requests, 2);
  EXPECT_EQ(ReadFile(sys.transceiver_image), image);
}

TEST_F(UpgradeTest, TransceiverMd5MismatchRetriesUntilTheBudget) {
  std::string image = Image(100);
  ScriptLink link;
  // Only the digest is wrong here. With kTrxErrorBudget above 150 the queue would run empty, and
  // the last failures would be link errors instead of mismatches.
  for (int i = 0; i < 150; ++i) link.answers27.push_back(TrxAnswer(1, image));
  uint32_t len = 0;
  EXPECT_EQ(FetchTransceiverImage(link, request, 62, OpensslMd5("other").c_str(), len, sys), -1);
  EXPECT_EQ(link.requests, kTrxErrorBudget);
}

TEST(UpgradeWrite, WriteAllAndMd5Compare) {
  EXPECT_EQ(WriteAll(nullptr, 3, stdout), -1);
  EXPECT_TRUE(Md5Matches("d46f25f9c3417c303ff53e50008a70ce", "D495655882F9D46F63A4F23FEACB0C09"));
  // The first digest is one digit short; a comparison over the shorter length would accept it.
  EXPECT_FALSE(Md5Matches("d46f25f9c3417c303ff53e50008a70ce", "d46f25f9c3417c303ff53e50008a70c"));
  EXPECT_FALSE(Md5Matches("", "d46f25f9c3417c303ff53e50008a70ce"));
}

}  // namespace

#include "configurator/config_protocol.h"

namespace {

// Fixed answers for the codec. The 3 from GetAESKeyRequest must show up at byte 2 of the gateway
// request, while the transceiver request carries 2 there regardless.
class ModeSource : public CConfigProtocolSource {
 public:
  unsigned char GetAESKeyRequest() override { return 3; }
  void GetLanIp(char *out) override { std::memset(out, 0, 4); }
  char GetAutoOrNormalMode() override { return 0; }
  unsigned char GetApSendProtocolVersion() override { return 0; }
  void GetTransceiverHardwareVersioin(char *out) override { std::memset(out, 0, 2); }
  void GetTransceiverFirewareVersioin(char *out) override { std::memset(out, 0, 4); }
};

TEST(UpgradeRequests, TransceiverAndGatewayFileRequestLayouts) {
  CConfigProtocol codec;
  ModeSource source;
  codec.SetSource(&source);
  char mac[6] = {1, 2, 3, 4, 5, 6};
  codec.Init(mac);
  char id[32];
  for (int i = 0; i < 32; ++i) id[i] = static_cast<char>(0x80 + i);
  char trx[62];
  // Must be built before the gateway request, as the frame numbers compared at the end follow the
  // build order. It takes 30 + 32 = 62 bytes; the gateway's has one more, for the kind at offset
  // 30.
  codec.BuildTransceiverFileRequest(id, trx);
  char ap[63];
  codec.BuildApFileRequest(1, id, ap);
  const unsigned char *t = reinterpret_cast<unsigned char *>(trx);
  const unsigned char *a = reinterpret_cast<unsigned char *>(ap);
  // Transceiver request: always encrypted, request frame, CODE 5.
  EXPECT_EQ(t[0], 0x19);
  EXPECT_EQ(t[1], 0x18);
  EXPECT_EQ(t[2], 2);
  EXPECT_EQ(t[17], 0x60);
  EXPECT_EQ(std::memcmp(t + 19, mac, 6), 0);
  EXPECT_EQ(t[25], 0);
  EXPECT_EQ(t[26], 0);
  EXPECT_EQ(t[27], 5);
  EXPECT_EQ(t[28], 0);
  EXPECT_EQ(t[29], 2);
  EXPECT_EQ(std::memcmp(t + 30, id, 32), 0);
  // Gateway request: the link's mode, reply frame type, CODE 6, kind, FileId.
  EXPECT_EQ(a[2], 3);
  EXPECT_EQ(a[17], 0xA0);
  EXPECT_EQ(a[27], 6);
  EXPECT_EQ(a[29], 2);
  EXPECT_EQ(a[30], 1);
  EXPECT_EQ(std::memcmp(a + 31, id, 32), 0);
  // Each request takes the next frame number.
  uint64_t st = 0, sa = 0;
  // The frame number is big-endian in bytes 9 to 16; rebuilding all 64 bits keeps the comparison
  // right across a carry.
  for (int i = 0; i < 8; ++i) {
    st = (st << 8) | t[9 + i];
    sa = (sa << 8) | a[9 + i];
  }
  EXPECT_EQ(sa, st + 1);
}

TEST(UpgradeRequests, ShortCommandPayloadsAreRefused) {
  // Neither SetSource nor Init has been called, so both parsers must return -1 without them.
  CConfigProtocol codec;
  char payload[64] = {0};
  int len = 64;
  EXPECT_EQ(codec.UnpackageBootloaderUpdataCommandThrough(payload, len, 1), -1);
  EXPECT_EQ(codec.UnpackageConfigAPSystemUpgradeThrough(payload, len, 1), -1);
}

}  // namespace
