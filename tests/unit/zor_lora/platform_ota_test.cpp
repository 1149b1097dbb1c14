// The end-device firmware cache with real libcurl against the HTTP peer on
// loopback; its firmware requests are judged by the platform peer's decoder.

#include <gtest/gtest.h>
#include <signal.h>
#include <openssl/sha.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_output.h"
#include "configurator/config_protocol.h"
#include "configurator/end_device_firmware_hook.h"
#include "configurator/parameters_config.h"
#include "support/frame_decoder.h"
#include "support/peer_process.h"
#include "util/socket_tcp.h"
#include "zor_lora/platform_ota.h"

using frame_decoder::Frame;

namespace {

// The HTTP peer's image content: SHA-256 blocks of "seed:block", cut to size.
Frame ImageBytes(size_t size, int seed) {
  Frame out;
  // Each round adds 32 bytes, so a size of 100 takes four blocks (128 bytes) that the resize cuts
  // back to 100. Size 0 skips the loop and gives an empty image.
  for (int block = 0; out.size() < size; ++block) {
    std::string text = std::to_string(seed) + ":" + std::to_string(block);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    out.insert(out.end(), digest, digest + sizeof digest);
  }
  out.resize(size);
  return out;
}

// A 32-byte firmware id from text, zero-padded.
std::string Id(const std::string &text) {
  std::string id(32, '\0');
  // Text longer than 32 bytes is cut, shorter text leaves the zeros from the line above in place.
  // Callers hand over data(), so the id travels as 32 raw bytes and not as a C string.
  std::memcpy(&id[0], text.data(), text.size() < 32 ? text.size() : 32);
  return id;
}

// Callback for nftw. A failed remove returns non-zero, which ends the walk and leaves the
// remaining entries in place.
int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// A directory that cannot be opened gives the same empty list as an empty one. The order is that
// of readdir, so a comparison with a fixed list only holds for a single name.
std::vector<std::string> DirEntries(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// Runs the HTTP peer as a child process for the lifetime of the object. Its address is learned
// from the peer's output, so a test checks Ready() before it builds URLs.
class HttpPeer {
 public:
  // routes: arguments of the peer's command line ("--image", "/fw/a.bin:1000", ...).
  explicit HttpPeer(const std::vector<std::string> &routes) {
    // Port 0 lets the system pick a free port, which keeps parallel runs apart; the real number is
    // then known only from the printed URL.
    std::vector<std::string> argv = {peer_process::kPython, "-m", "peers.http", "--port", "0"};
    argv.insert(argv.end(), routes.begin(), routes.end());
    m_peer.Start(argv);
    // Every route prints one line with its URL once the server listens.
    size_t lines = routes.size() / 2;
    // Options and values alternate in routes, hence half its size is the number of lines to wait
    // for. An empty line means the wait failed; if that happens on the first one, m_base stays
    // empty and Ready() is false.
    for (size_t i = 0; i < lines; ++i) {
      std::string line = m_peer.WaitLine("http://127.0.0.1:", 30.0);
      if (line.empty()) break;
      // The search begins behind the scheme's seven characters, so the slash it finds is the one
      // that opens the path. The base keeps scheme, host and port and ends before that slash.
      if (m_base.empty()) m_base = line.substr(0, line.find('/', std::strlen("http://")));
    }
  }
  std::string Url(const std::string &path) const { return m_base + path; }
  bool Ready() const { return !m_base.empty(); }

 private:
  peer_process::PeerProcess m_peer;
  std::string m_base;
};

// Link 3's far end: the data server as far as the firmware request goes.
class DataServer {
 public:
  // Listens first, then lets the client object connect, then accepts. The backlog completes the
  // connection before accept is called, so one thread can play both ends.
  DataServer() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the kernel chooses one; getsockname reads it back
    // into the same structure before the client needs it.
    bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(m_fd, 4);
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
    zor_test::CaptureStdout([&] { m_socket.InitIpNew("127.0.0.1", ntohs(a.sin_port), 2, 3); });
    // The connection gets five seconds to appear. Without one m_conn stays -1, which Read and the
    // destructor both check.
    pollfd p = {m_fd, POLLIN, 0};
    if (poll(&p, 1, 5000) == 1) m_conn = accept(m_fd, nullptr, nullptr);
  }
  ~DataServer() {
    zor_test::CaptureStdout([&] { m_socket.CloseNew(3); });
    if (m_conn >= 0) close(m_conn);
    close(m_fd);
  }
  // Bytes that arrived within timeout_ms of quiet.
  Frame Read(int timeout_ms = 300) {
    Frame out;
    unsigned char buf[2048];
    pollfd p = {m_conn, POLLIN, 0};
    // The timeout starts anew with each arrival, so the loop ends after timeout_ms of silence, at
    // the end of the stream or on an error. An empty result therefore costs the whole wait.
    while (m_conn >= 0 && poll(&p, 1, timeout_ms) == 1) {
      ssize_t n = read(m_conn, buf, sizeof buf);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

 private:
  int m_fd = -1;
  int m_conn = -1;
  CSocketTcp m_socket;
};

// Gives each test its own directory for temporary files and wraps the asynchronous cache calls, so
// that a test can treat a download as one step that returns its log.
class PlatFormOTATest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps libcurl from sending loopback requests through a proxy that the environment may name.
    setenv("no_proxy", "127.0.0.1", 1);
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/zor_ota_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    temp_dir = dir;
  }
  // FTW_DEPTH visits a directory after its contents, when remove can succeed on it. FTW_PHYS
  // reports links as themselves, so a link left by a test is removed and its target is not.
  void TearDown() override { nftw(temp_dir.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS); }

  PlatFormOTAOptions Options(long timeout_s = 10) {
    PlatFormOTAOptions o;
    o.temp_dir = temp_dir;
    o.timeout_s = timeout_s;
    return o;
  }

  // Runs one download to its end; its log.
  static std::string Download(PlatFormOTA &ota, const std::string &url, const std::string &id) {
    // The start call returns while the transfer is still running, so the capture has to span the
    // wait as well; otherwise the later log lines would be lost. It also keeps url and id alive
    // until the transfer is over.
    return zor_test::CaptureStdout([&] {
      EXPECT_EQ(ota.StartPlatformOTADownloadBin(url.c_str(), id.data()), 0);
      WaitIdle(ota);
    });
  }
  // Polls every 5 ms and gives up at the deadline, so a transfer that hangs fails the expectation
  // instead of blocking the whole test run.
  static void WaitIdle(PlatFormOTA &ota, double timeout_s = 20.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (ota.IsDownloading() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(ota.IsDownloading());
  }
  // A chunk read that must hit the cache (no request is expected).
  static Frame Chunk(PlatFormOTA &ota, const std::string &id, uint32_t offset, uint8_t length, std::string *log = nullptr) {
    // 255 is the largest value of the uint8_t length, so the buffer holds whatever a caller can
    // ask for. The returned count sets the size of the frame: 0 gives an empty one.
    char dest[255];
    int n = 0;
    std::string out = zor_test::CaptureStdout([&] { n = ota.receive_ota_data(id.data(), offset, length, dest); });
    if (log != nullptr) *log = out;
    return Frame(dest, dest + n);
  }

  std::string temp_dir;
};

TEST_F(PlatFormOTATest, ImageSizesAndRefusedTransfers) {
  HttpPeer http({"--image", "/fw/zero.bin:0", "--image", "/fw/one.bin:1:1", "--image", "/fw/max.bin:1048576:2",
                 "--image", "/fw/over.bin:1048577:3", "--stall", "/fw/stall.bin:4096:1000"});
  ASSERT_TRUE(http.Ready());
  struct Case {
    const char *id;
    std::string url;
    bool cached;
    const char *log;
  } cases[] = {
      {"zero", http.Url("/fw/zero.bin"), false, "platform ota download firmware err,firmware length is 0\r\n"},
      {"one", http.Url("/fw/one.bin"), true, "platform ota firmware total_number is 1\r\n"},
      {"max", http.Url("/fw/max.bin"), true, "platform ota firmware total_number is 2\r\n"},
      {"over", http.Url("/fw/over.bin"), false, "platform ota download firmware err,firmware length is "},
      {"missing", http.Url("/fw/missing.bin"), false, "pError: HTTP response code said error"},
      {"file", "file:///etc/hostname", false, "pError: Unsupported protocol"},
      {"ftp", "ftp://127.0.0.1:9/fw/one.bin", false, "pError: Unsupported protocol"},
      {"stall", http.Url("/fw/stall.bin"), false, "pError: Timeout was reached"},
  };
  // The one-second limit is what ends the stalled route and yields its timeout message.
  PlatFormOTA ota(Options(1));
  // Refused transfers must leave earlier images alone: the expected count goes 0, 1, 2 and then
  // stays at 2 through the remaining cases.
  int held = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    std::string log = Download(ota, c.url, Id(c.id));
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_NE(log.find("url is " + c.url + "\r\n"), std::string::npos);
    if (c.cached) ++held;
    EXPECT_EQ(ota.GetFirmwareCount(), held);
    EXPECT_EQ(DirEntries(temp_dir), std::vector<std::string>{}) << "temporary file left behind";
  }
  // The oversized image was cut off at the limit, not fetched whole first.
  EXPECT_NE(Download(ota, http.Url("/fw/over.bin"), Id("over")).find("Failed writing received data"),
            std::string::npos);

  EXPECT_EQ(Chunk(ota, Id("one"), 0, 1), ImageBytes(1, 1));
  Frame max = ImageBytes(1048576, 2);
  // Offset 1048321 plus 255 is exactly 1048576, so this read takes the last byte of the largest
  // image without crossing its end.
  EXPECT_EQ(Chunk(ota, Id("max"), 1048576 - 255, 255), Frame(max.end() - 255, max.end()));
  EXPECT_EQ(Chunk(ota, Id("max"), 0, 200), Frame(max.begin(), max.begin() + 200));
}

TEST_F(PlatFormOTATest, ChunksAtTheEndOfAnImageAndMissesAskThePlatform) {
  HttpPeer http({"--image", "/fw/k.bin:1000:7"});
  ASSERT_TRUE(http.Ready());
  CParametersConfig *store = CParametersConfig::GetInstance();
  // Link 3 has to be connected before the first miss, because the firmware requests are read back
  // from its far end.
  DataServer server;
  PlatFormOTA ota(Options());
  Frame image = ImageBytes(1000, 7);

  // An empty cache: nothing copied, one firmware request per miss on the data link.
  char dest[255];
  int n = -1;
  std::string log = zor_test::CaptureStdout([&] { n = ota.receive_ota_data(Id("fw-k").data(), 0, 10, dest); });
  EXPECT_EQ(n, 0);
  EXPECT_NE(log.find("EndDeviceFirmware req id is fw-k\r\n"), std::string::npos);
  // The second miss for the same id must send a request of its own; requests are not merged, which
  // is why two frames are expected below.
  zor_test::CaptureStdout([&] { n = ota.receive_ota_data(Id("fw-k").data(), 0, 10, dest); });
  EXPECT_EQ(n, 0);
  Frame sent = server.Read();
  std::vector<Frame> frames;
  // The link is a byte stream, so both requests may arrive together. A frame is 9 bytes plus the
  // big-endian length in bytes 3 to 6: a length of 0x20 makes 41 bytes. The loop condition keeps
  // those length bytes inside the data, and std::min stops a truncated last frame at its end.
  for (size_t pos = 0; pos + 9 <= sent.size();) {
    size_t len = 9 + (static_cast<size_t>(sent[pos + 3]) << 24 | sent[pos + 4] << 16 | sent[pos + 5] << 8 | sent[pos + 6]);
    frames.emplace_back(sent.begin() + static_cast<std::ptrdiff_t>(pos),
                        sent.begin() + static_cast<std::ptrdiff_t>(std::min(sent.size(), pos + len)));
    pos += len;
  }
  ASSERT_EQ(frames.size(), 2u);
  Frame key(16), iv(16);
  // The key is the one the store holds for link 3, the link the requests went out on.
  store->GetAESKey(reinterpret_cast<char *>(key.data()), 3);
  store->GetIVValue(iv.data());
  std::vector<std::string> lines = frame_decoder::Decode(frames, {key}, iv);
  std::vector<std::string> heads = frame_decoder::Lines(lines, "frame ");
  ASSERT_EQ(heads.size(), 2u) << ::testing::PrintToString(lines);
  std::string mac = frame_decoder::Hex(Frame(6, 0));
  for (const std::string &h : heads) {
    EXPECT_NE(h.find("frame kind=firmware_request code=7 sub=0 "), std::string::npos) << h;
    EXPECT_NE(h.find(" type=96 conn=0 "), std::string::npos) << h;
    EXPECT_NE(h.find("problems=0"), std::string::npos) << h;
  }
  std::string id = Id("fw-k");
  // Both requests must carry the full 32 bytes of the id: the four characters of "fw-k" and 28
  // zeros.
  EXPECT_EQ(frame_decoder::Lines(lines, "firmware_id "),
            std::vector<std::string>(2, "firmware_id " + frame_decoder::Hex(Frame(id.begin(), id.end()))));

  Download(ota, http.Url("/fw/k.bin"), Id("fw-k"));
  EXPECT_EQ(Chunk(ota, Id("fw-k"), 990, 10), Frame(image.end() - 10, image.end()));
  std::string range_log;
  // 991 + 10 is 1001, one more than the image has. The read is refused as a whole, not shortened
  // to the 9 bytes that exist.
  EXPECT_EQ(Chunk(ota, Id("fw-k"), 991, 10, &range_log), Frame());
  EXPECT_NE(range_log.find("ERROR: offset + data_len bigger than  pvWrite.size().\r\n"), std::string::npos);
  // In 32 bits this offset plus 32 wraps round to 16, which would look like a valid end; the empty
  // result shows that the wrap does not pass the range check.
  EXPECT_EQ(Chunk(ota, Id("fw-k"), 0xFFFFFFF0u, 32), Frame());
  EXPECT_EQ(Chunk(ota, Id("fw-k"), 0, 255), Frame(image.begin(), image.begin() + 255));
  // Hits and out-of-range reads ask the platform for nothing.
  EXPECT_TRUE(server.Read().empty());
}

TEST_F(PlatFormOTATest, EleventhImageReplacesTheOldestSlot) {
  std::vector<std::string> routes;
  for (int i = 0; i < 12; ++i) {
    routes.push_back("--image");
    // Image i has 100 + i bytes and seed i, so size and content both tell which image a slot
    // holds.
    routes.push_back("/fw/s" + std::to_string(i) + ".bin:" + std::to_string(100 + i) + ":" + std::to_string(i));
  }
  routes.push_back("--image");
  routes.push_back("/fw/dup.bin:100:50");
  HttpPeer http(routes);
  ASSERT_TRUE(http.Ready());
  PlatFormOTA ota(Options());
  std::vector<std::string> logs;
  for (int i = 0; i < 12; ++i)
    logs.push_back(Download(ota, http.Url("/fw/s" + std::to_string(i) + ".bin"), Id("slot-" + std::to_string(i))));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(logs[i].find("platform ota free firmware"), std::string::npos);
  // The first ten images fill slots 0 to 9. Image 10 then takes slot 0 and image 11 takes slot 1,
  // while the count stays at 10.
  EXPECT_NE(logs[10].find("platform ota free firmware 0\r\n"), std::string::npos);
  EXPECT_NE(logs[10].find("platform ota firmware total_number is 10\r\n"), std::string::npos);
  EXPECT_NE(logs[11].find("platform ota free firmware 1\r\n"), std::string::npos);
  EXPECT_EQ(ota.GetFirmwareCount(), 10);
  EXPECT_EQ(Chunk(ota, Id("slot-0"), 0, 1), Frame());
  EXPECT_EQ(Chunk(ota, Id("slot-1"), 0, 1), Frame());
  // The surviving images have 102 to 111 bytes, so a read of 100 is in range for each of them.
  for (int i = 2; i < 12; ++i) EXPECT_EQ(Chunk(ota, Id("slot-" + std::to_string(i)), 0, 100), ImageBytes(100, i));

  // The same id in two slots: the higher slot number answers, whichever came later.
  Download(ota, http.Url("/fw/dup.bin"), Id("slot-5"));  // into slot 2
  // Slot 2 now holds the newer image under this id, yet slot 5 still answers with its 105-byte
  // image from seed 5.
  Frame old = ImageBytes(105, 5);
  EXPECT_EQ(Chunk(ota, Id("slot-5"), 0, 100), Frame(old.begin(), old.begin() + 100));
  // In a new cache the two downloads land in slots 0 and 1, so here the higher slot is also the
  // later one and seed 50 answers. Only both cases together tell slot order from age.
  PlatFormOTA fresh(Options());
  Download(fresh, http.Url("/fw/s3.bin"), Id("dup"));
  Download(fresh, http.Url("/fw/dup.bin"), Id("dup"));
  EXPECT_EQ(Chunk(fresh, Id("dup"), 0, 100), ImageBytes(100, 50));
}

TEST_F(PlatFormOTATest, OneDownloadAtATimeAndUrlLengths) {
  HttpPeer http({"--stall", "/fw/stall.bin:4096:100", "--image", "/fw/a.bin:300:9"});
  ASSERT_TRUE(http.Ready());
  PlatFormOTA ota(Options(2));
  std::string stall = http.Url("/fw/stall.bin");
  std::string log = zor_test::CaptureStdout([&] {
    ASSERT_EQ(ota.StartPlatformOTADownloadBin(stall.c_str(), Id("stall").data()), 0);
    // Refused while the stalled transfer is running. The checks after the capture make sure the
    // second URL was not even logged.
    EXPECT_EQ(ota.StartPlatformOTADownloadBin(http.Url("/fw/a.bin").c_str(), Id("a").data()), -1);
    // The temporary file exists only during the transfer, for its owner alone.
    struct stat st;
    std::string path = temp_dir + "/stall.bin";
    // The start call may return before the transfer has created its file, so the file is awaited
    // for up to 200 times 10 ms.
    for (int i = 0; i < 200 && stat(path.c_str(), &st) != 0; ++i) usleep(10 * 1000);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    WaitIdle(ota);
  });
  EXPECT_NE(log.find("url is " + stall + "\r\n"), std::string::npos);
  EXPECT_EQ(log.find("/fw/a.bin"), std::string::npos);
  EXPECT_EQ(ota.GetFirmwareCount(), 0);

  std::string base = http.Url("/fw/");
  // Filling up from the length of the base gives exactly 254 characters however many digits the
  // port has. That is the longest URL accepted; one more is refused with -1 and starts no
  // transfer.
  std::string url254 = base + std::string(254 - base.size(), 'x');
  std::string url255 = url254 + "x";
  EXPECT_EQ(ota.StartPlatformOTADownloadBin(url255.c_str(), Id("long").data()), -1);
  EXPECT_FALSE(ota.IsDownloading());
  // No route serves this path, so only the logged URL counts here: it must come through uncut.
  log = Download(ota, url254, Id("long"));
  EXPECT_NE(log.find("url is " + url254 + "\r\n"), std::string::npos);
  // After the long URL the short one is used exactly.
  log = Download(ota, http.Url("/fw/a.bin"), Id("a"));
  EXPECT_NE(log.find("url is " + http.Url("/fw/a.bin") + "\r\n"), std::string::npos);
  Frame a = ImageBytes(300, 9);
  EXPECT_EQ(Chunk(ota, Id("a"), 0, 255), Frame(a.begin(), a.begin() + 255));
}

// Does nothing; its address is the mark by which the test recognizes its own handler.
void NoteSignal(int) {}

// The transfer runs beside the timer's SIGALRM: libcurl installs no signal
// handler of its own while it runs, so none of the process's is replaced.
TEST_F(PlatFormOTATest, TransferLeavesTheSignalHandlersAlone) {
  HttpPeer http({"--stall", "/fw/stall.bin:4096:100"});
  ASSERT_TRUE(http.Ready());
  PlatFormOTA ota(Options(1));  // its link object ignores SIGPIPE for the process
  // Installed after the cache is built, since building it sets SIGPIPE to ignored and would
  // overwrite the mark. before_pipe keeps that setting for the restore at the end.
  struct sigaction mine {}, before_pipe {};
  mine.sa_handler = &NoteSignal;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &mine, &before_pipe), 0);
  int replaced = 0;
  std::string log = zor_test::CaptureStdout([&] {
    ASSERT_EQ(ota.StartPlatformOTADownloadBin(http.Url("/fw/stall.bin").c_str(), Id("stall").data()), 0);
    // Samples the handler about once a millisecond until the one-second timeout ends the transfer.
    // With a null new action sigaction only reads.
    while (ota.IsDownloading()) {
      struct sigaction now {};
      sigaction(SIGPIPE, nullptr, &now);
      replaced += now.sa_handler != &NoteSignal;
      usleep(1000);
    }
  });
  sigaction(SIGPIPE, &before_pipe, nullptr);
  EXPECT_EQ(replaced, 0);
  EXPECT_NE(log.find("pError: Timeout was reached"), std::string::npos) << log;
}

TEST_F(PlatFormOTATest, IdThatWouldLeaveTheDirectoryAndPlantedLinks) {
  HttpPeer http({"--image", "/fw/a.bin:300:9"});
  ASSERT_TRUE(http.Ready());
  mkdir((temp_dir + "/sub").c_str(), 0700);
  PlatFormOTAOptions o = Options();
  // The cache works one level below the fixture's directory, so "../escaped" would place its file
  // in temp_dir, where the listing would show it next to "sub".
  o.temp_dir = temp_dir + "/sub";
  PlatFormOTA ota(o);
  std::string log = Download(ota, http.Url("/fw/a.bin"), Id("../escaped"));
  EXPECT_NE(log.find("holds a '/'"), std::string::npos) << log;
  // The id is refused without a libcurl error line, so the refusal is not merely a transfer that
  // went wrong.
  EXPECT_EQ(log.find("pError"), std::string::npos);
  EXPECT_EQ(DirEntries(temp_dir), std::vector<std::string>{"sub"});
  EXPECT_EQ(ota.GetFirmwareCount(), 0);

  // A link planted under the temporary name is not followed.
  std::string target = temp_dir + "/target";
  FILE *f = fopen(target.c_str(), "w");
  fputs("keep", f);
  fclose(f);
  // The temporary name is the id plus ".bin", so the download with id "planted" meets this link.
  ASSERT_EQ(symlink(target.c_str(), (o.temp_dir + "/planted.bin").c_str()), 0);
  Download(ota, http.Url("/fw/a.bin"), Id("planted"));
  EXPECT_EQ(ota.GetFirmwareCount(), 0);
  f = fopen(target.c_str(), "r");
  char text[8] = {};
  ASSERT_NE(fgets(text, sizeof text, f), nullptr);
  fclose(f);
  EXPECT_STREQ(text, "keep");
}

// The platform's CODE 0x07 answer, through the handler the dispatcher calls,
// starts the download; the next chunk request is a hit.
PlatFormOTA *g_ota = nullptr;
// The hook takes a plain function pointer without a context argument, so the cache under test has
// to be reached through g_ota, which must be set first.
int StartInTestCache(const char *url, const char *id) { return g_ota->StartPlatformOTADownloadBin(url, id); }

TEST_F(PlatFormOTATest, PlatformAnswerStartsTheDownload) {
  HttpPeer http({"--image", "/fw/e2e.bin:700:4"});
  ASSERT_TRUE(http.Ready());
  PlatFormOTA ota(Options());
  g_ota = &ota;
  SetEndDeviceFirmwareStarter(&StartInTestCache);
  std::string url = http.Url("/fw/e2e.bin");
  std::string id = Id("e2e-firmware");
  // The payload is two leading bytes, the 32-byte id, one length byte and the URL: a URL of 40
  // characters makes 75 bytes. The zero byte is built by count because a literal would end at it.
  std::string payload(1, '\0');
  payload += '\x01';
  payload += id;
  payload += static_cast<char>(url.size());
  payload += url;
  CConfigProtocol codec;
  int len = static_cast<int>(payload.size());
  int rc = -1;
  zor_test::CaptureStdout([&] {
    rc = codec.UnpackageEndDeviceFirmwareCurlCommand(payload.data(), len, 3);
    WaitIdle(ota);
  });
  EXPECT_EQ(rc, 0);
  Frame image = ImageBytes(700, 4);
  EXPECT_EQ(Chunk(ota, id, 600, 100), Frame(image.begin() + 600, image.end()));
  // The hook outlives the test, so it is cleared before ota is destroyed; a later call would
  // otherwise reach a dead object.
  SetEndDeviceFirmwareStarter(nullptr);
  g_ota = nullptr;
}

}  // namespace
