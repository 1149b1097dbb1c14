// The older radio-module image download and the factory path against small
// inner, outer and factory servers on loopback, written here from the frame
// layouts; MD5 values from OpenSSL.

#include "configurator/configurator_bootloader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "configurator/asynchronous_send_queue.h"
#include "configurator/config_protocol.h"
#include "configurator/configurator_api.h"
#include "configurator/configurator_upgrade.h"
#include "support/links_test_support.h"
#include "configurator/parameters_config.h"
#include "configurator/store_test_support.h"
#include "util/socket_tcp.h"
#include "zor_lora/factory_image_source.h"

namespace {

using namespace legacy_bootloader;
using Bytes = std::string;

// Gives the digest as 32 lowercase hex digits. Each snprintf writes two digits and a terminator
// that the next one overwrites, so the last terminator lands in out[32], the final byte of the
// buffer.
std::string Md5Text(const Bytes &data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  char out[33];
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

Bytes Image() {
  Bytes s(kImageLen, '\0');
  // The i / 256 term shifts the pattern from one 256-byte row to the next: byte 0 is 7 and byte
  // 256 is 8. A row written in its neighbour's place therefore changes the file.
  for (int i = 0; i < kImageLen; ++i) s[i] = static_cast<char>((i * 131 + i / 256 + 7) & 0xFF);
  return s;
}

Bytes FileId() {
  Bytes id(32, '\0');
  for (int i = 0; i < 32; ++i) id[i] = static_cast<char>(0xA0 + i);
  return id;
}

Bytes ReadFile(const std::string &path) { return store_test::ReadFile(path); }

bool SendAllTo(int fd, const Bytes &b) {
  size_t done = 0;
  while (done < b.size()) {
    // send may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a peer that has
    // closed into an error return instead of a SIGPIPE that would end the test program.
    ssize_t r = send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// A server of the older download: each connection sends one request of
// request_len bytes, which is kept, and gets the scripted answer written in
// pieces of at most `piece` bytes; the connection is then closed.
class ScriptServer {
 public:
  ScriptServer(int request_len, Bytes answer, size_t piece = 4096)
      : m_request_len(request_len), m_answer(std::move(answer)), m_piece(piece) {
    m_thread = std::thread([this] { Serve(); });
  }
  // On a fixed address and port; each request gets the answer made for it.
  ScriptServer(const char *ip, unsigned port, int request_len, std::function<Bytes(const Bytes &)> answer_for)
      : m_server(ip, port), m_request_len(request_len), m_piece(4096), m_answer_for(std::move(answer_for)) {
    m_thread = std::thread([this] { Serve(); });
  }
  bool listening() const { return m_server.listening(); }
  ~ScriptServer() {
    // Serve looks at the flag between connections, and its accept returns after a short wait, so
    // an idle server stops quickly. A server still reading from a client finishes that connection
    // first.
    m_stop = true;
    m_thread.join();
  }
  unsigned port() const { return m_server.port(); }
  std::vector<Bytes> Requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

 private:
  void Serve() {
    while (!m_stop) {
      int c = m_server.Accept(50);
      if (c < 0) continue;
      std::vector<char> raw = links_test::ReadExactly(c, static_cast<size_t>(m_request_len), 5000);
      Bytes got(raw.begin(), raw.end());
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Kept before the answer goes out, so once a client has its answer the request is already
        // in the list.
        m_requests.push_back(got);
      }
      const Bytes answer = m_answer_for ? m_answer_for(got) : m_answer;
      // The last substr is clamped to what is left. A failed write ends the loop, as can happen
      // when the gateway hangs up before the bytes after the image.
      for (size_t off = 0; off < answer.size(); off += m_piece)
        if (!SendAllTo(c, answer.substr(off, m_piece))) break;
      // Half-closing gives the gateway an end of stream, which it logs as ret = 0 when the image
      // is cut, while this side can still wait for the gateway to close.
      shutdown(c, SHUT_WR);
      // Holds the connection until the gateway closes its end.
      links_test::ReadExactly(c, 1, 5000);
    }
  }

  links_test::TestServer m_server;
  int m_request_len;
  Bytes m_answer;
  size_t m_piece;
  std::function<Bytes(const Bytes &)> m_answer_for;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<Bytes> m_requests;
  std::thread m_thread;
};

// A port where nothing listens.
unsigned ClosedPort() {
  // The port belonged to a server that is destroyed on return, so a connection to it is refused.
  links_test::TestServer s;
  return s.port();
}

// Fills the header with 0x33 and puts the status at the generation's own offset, so code that
// reads it elsewhere finds 0x33 and not the 1 that accepts.
Bytes Header(const Generation &gen, unsigned char status) {
  Bytes h(static_cast<size_t>(gen.header_len), '\x33');
  h[static_cast<size_t>(gen.status_offset)] = static_cast<char>(status);
  return h;
}

class OlderDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = store_test::MakeTempDir();
    path = dir + "/bootloader.bin";
    // The address starts with a zero byte, so a length taken from it as a C string would be 0.
    codec.Init(const_cast<char *>("\x00\x1A\x2B\x3C\x4D\x5E"));
  }
  void TearDown() override { store_test::RemoveTree(dir); }

  // Runs one whole download against two ports and keeps what it printed in log. md5 is the value
  // the image must match, and an empty file stands for path.
  int Fetch(const Generation &gen, unsigned inner_port, unsigned outer_port, const std::string &md5,
            const std::string &file = "") {
    CSocketTcp inner, outer;
    // The newer request is the longer one, 58 bytes against 52, so one buffer holds both.
    char request[kNewerRequestLen];
    gen.build(codec, FileId().data(), request);
    int r = -2;
    log = links_test::CaptureStdout([&] {
      inner.InitIp("127.0.0.1", inner_port, 2);
      outer.InitIp("127.0.0.1", outer_port, 2);
      // Set as during a running download, so that the tests can see FetchImage clear it.
      flag.store(true);
      r = FetchImage(gen, inner, outer, request, file.empty() ? path : file, md5.c_str(), flag, image);
    });
    return r;
  }
  bool Logged(const std::string &text) const { return log.find(text) != std::string::npos; }

  std::string dir, path, log;
  CConfigProtocol codec;
  std::atomic<bool> flag{false};
  VerifiedImage image;
  const Bytes img = Image();
};

TEST_F(OlderDownloadTest, RequestLayouts) {
  const Bytes mac("\x00\x1A\x2B\x3C\x4D\x5E", 6);
  const Bytes id = FileId();
  char older[kOlderRequestLen];
  BuildOlderImageRequest(codec, id.data(), older);
  // 2 + 6 + 4 + 32 + 8 = 52 bytes. The file ID comes before the eight zero bytes here, and after
  // them in the newer request.
  Bytes want = "I&" + mac + Bytes("\xD8\x00\x00\x28", 4) + id + Bytes(8, '\0');
  EXPECT_EQ(Bytes(older, sizeof older), want);

  char newer[kNewerRequestLen];
  BuildNewerImageRequest(codec, id.data(), newer);
  ASSERT_EQ(sizeof newer, 58u);
  EXPECT_EQ(Bytes(newer, 3), Bytes("\x19\x18\x00", 3));
  EXPECT_EQ(static_cast<unsigned char>(newer[3]), 0);
  // Bytes 3 and 4 hold the length of what follows, high byte first: 58 - 5 = 53.
  EXPECT_EQ(static_cast<unsigned char>(newer[4]), 53);  // the bytes after byte 4
  EXPECT_EQ(Bytes(newer + 5, 2), Bytes("I\x27", 2));
  EXPECT_EQ(Bytes(newer + 8, 6), mac);
  EXPECT_EQ(Bytes(newer + 14, 12), Bytes("\xD8\x00\x00\x28", 4) + Bytes(8, '\0'));
  EXPECT_EQ(Bytes(newer + 26, 32), id);

  char md5_request[kFactoryRequestLen], image_request[kFactoryRequestLen];
  BuildFactoryMd5Request(codec, md5_request);
  BuildFactoryImageRequest(codec, image_request);
  // The two factory requests differ in the byte after 0xD9, 0 for the MD5 and 1 for the image.
  // Bytes after the twelfth are not checked here.
  EXPECT_EQ(Bytes(md5_request, 12), "I&" + mac + Bytes("\xD9\x00\x00\x00", 4));
  EXPECT_EQ(Bytes(image_request, 12), "I&" + mac + Bytes("\xD9\x01\x00\x00", 4));
}

TEST_F(OlderDownloadTest, InnerServerServesBothGenerations) {
  for (const Generation *gen : {&kOlder, &kNewer}) {
    SCOPED_TRACE(gen->request_len);
    // Odd pieces, and bytes after the image that must not be read into it.
    ScriptServer inner(gen->request_len, Header(*gen, 1) + img + "TAIL", 1000);
    // Offers the same image, so the empty request list checked below shows that the inner server
    // is preferred, and not that the outer one had nothing to give.
    ScriptServer outer(gen->request_len, Header(*gen, 1) + img);
    ASSERT_EQ(Fetch(*gen, inner.port(), outer.port(), Md5Text(img)), 0) << log;
    EXPECT_EQ(ReadFile(path), img);
    EXPECT_FALSE(flag.load());
    EXPECT_EQ(image.total, kImageLen);
    // The last block must hold data even though the image length, 131072, is a power of two; a
    // length taken as a plain remainder could come out as 0.
    ASSERT_GT(image.last_len, 0);
    EXPECT_EQ(Bytes(image.last_block, static_cast<size_t>(image.last_len)),
              img.substr(kImageLen - image.last_len));
    ASSERT_EQ(inner.Requests().size(), 1u);
    char want[kNewerRequestLen];
    gen->build(codec, FileId().data(), want);
    EXPECT_EQ(inner.Requests()[0], Bytes(want, static_cast<size_t>(gen->request_len)));
    EXPECT_TRUE(outer.Requests().empty());
    EXPECT_TRUE(Logged("<INFO>\t<Configurator Bootloader>\tSend to inner success: "));
    EXPECT_TRUE(Logged("Receive inner OK,receive bytes = 131072,Get file md5 is the same with filemd5_array"));
    EXPECT_TRUE(Logged("DownLoading CC2640 Firmware and Write to file: 100.00%\n"));
  }
}

TEST_F(OlderDownloadTest, OuterServerServesWhenTheInnerOneFails) {
  const struct {
    const char *name;
    bool inner_listens;
    unsigned char inner_status;
    const char *inner_line;
  } cases[] = {
      {"inner refuses the file", true, 0, "Receive inner header failed, ret = 13, FIle Status = 0, datas: "},
      {"inner unreachable", false, 0, "<ERROR>\t<Configurator Bootloader>\tSend to inner failed! ret = "},
  };
  // A refusal and a failed connection both lead to the outer server, but along different paths.
  // The first is found from the header, with all 13 bytes read and a status other than 1; the
  // second when the request is sent.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer outer(kOlderRequestLen, Header(kOlder, 1) + img, 777);
    std::unique_ptr<ScriptServer> inner;
    unsigned inner_port = ClosedPort();
    if (c.inner_listens) {
      inner.reset(new ScriptServer(kOlderRequestLen, Header(kOlder, c.inner_status)));
      inner_port = inner->port();
    }
    ASSERT_EQ(Fetch(kOlder, inner_port, outer.port(), Md5Text(img)), 0) << log;
    EXPECT_EQ(ReadFile(path), img);
    EXPECT_FALSE(flag.load());
    EXPECT_TRUE(Logged(c.inner_line)) << log;
    if (c.inner_listens) {
      EXPECT_TRUE(Logged("Start Outer down!\n"));
    }
    EXPECT_TRUE(Logged("<INFO>\t<Configurator Bootloader>\tSend to outer success: "));
    EXPECT_TRUE(Logged("Receive Outer OK,receive bytes = 131072,Get file md5 is the same with filemd5_array"));
    ASSERT_EQ(outer.Requests().size(), 1u);
    EXPECT_EQ(outer.Requests()[0].size(), static_cast<size_t>(kOlderRequestLen));
  }
}

TEST_F(OlderDownloadTest, FailuresEndTheDownloadAndClearTheFlag) {
  // An inner status other than 1, or a header that ends early, moves on to the outer server; once
  // the image has begun, a failure on the inner server is final. The ret in the log lines is what
  // was read: 13 is a whole header, 3 a cut one whose three 0x33 bytes print as 333333, and 0 the
  // end of the stream inside the image.
  const struct {
    const char *name;
    Bytes inner_answer;
    Bytes outer_answer;  // empty: nothing listens
    bool md5_right;
    const char *line;
  } cases[] = {
      {"both refuse", Header(kOlder, 2), Header(kOlder, 0), true,
       "Receive outer header failed, ret = 13, FIle Status = 0, datas: "},
      {"outer unreachable", Header(kOlder, 0), "", true, "Send to outer failed! ret = "},
      {"inner closes mid-image", Header(kOlder, 1) + img.substr(0, 5000), Header(kOlder, 1) + img, true,
       "<ERROR>\t<Configurator Bootloader>\tReceive inner failed, ret = 0, FIle Status = 1\n"},
      {"outer closes mid-image", Header(kOlder, 0), Header(kOlder, 1) + img.substr(0, 70000), true,
       "<ERROR>\t<Configurator Bootloader>\tReceive outer failed, ret = 0\n"},
      {"header cut short", Bytes("\x33\x33\x33", 3), Header(kOlder, 0), true,
       "Receive inner header failed, ret = 3, FIle Status = 0, datas: 333333Start Outer down!"},
      {"wrong MD5 from the inner server", Header(kOlder, 1) + img, Header(kOlder, 1) + img, false,
       "<ERROR>\t<Configurator Bootloader>\tGet file md5 is different from filemd5_array, \nget_md5: "},
      {"wrong MD5 from the outer server", Header(kOlder, 0), Header(kOlder, 1) + img, false,
       "<INFO>\t<Configurator Bootloader>\tGet file md5 is different from filemd5_array, \nget_md5: "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer inner(kOlderRequestLen, c.inner_answer);
    std::unique_ptr<ScriptServer> outer;
    unsigned outer_port = ClosedPort();
    if (!c.outer_answer.empty()) {
      outer.reset(new ScriptServer(kOlderRequestLen, c.outer_answer));
      outer_port = outer->port();
    }
    // The MD5 of the image plus one byte is well formed but differs from that of the image served.
    EXPECT_EQ(Fetch(kOlder, inner.port(), outer_port, c.md5_right ? Md5Text(img) : Md5Text(img + "x")), -1);
    EXPECT_FALSE(flag.load());
    EXPECT_TRUE(Logged(c.line)) << log;
    EXPECT_FALSE(Logged("Next will download"));
  }
  // A transfer that started on the inner server is not tried again on the outer one.
  ScriptServer inner(kOlderRequestLen, Header(kOlder, 1) + img.substr(0, 100));
  ScriptServer outer(kOlderRequestLen, Header(kOlder, 1) + img);
  EXPECT_EQ(Fetch(kOlder, inner.port(), outer.port(), Md5Text(img)), -1);
  EXPECT_TRUE(outer.Requests().empty());
}

TEST_F(OlderDownloadTest, AnImageFileThatCannotBeOpenedAsksNoServer) {
  ScriptServer inner(kOlderRequestLen, Header(kOlder, 1) + img);
  // The same server is given for both ports, so one empty request list covers the inner and the
  // outer side. Opening the file comes before any request, so a failed open costs no transfer, but
  // the flag must still be cleared.
  EXPECT_EQ(Fetch(kOlder, inner.port(), inner.port(), Md5Text(img), dir + "/missing/bootloader.bin"), -1);
  EXPECT_TRUE(Logged("<ERROR>\t<Configurator Bootloader>\tWrite datas Open file : " + dir +
                     "/missing/bootloader.bin failed.\n"));
  EXPECT_FALSE(flag.load());
  EXPECT_TRUE(inner.Requests().empty());
}

// ---------------------------------------------------------------- factory path

class FactoryTest : public OlderDownloadTest {
 protected:
  // FactoryGetMd5 is given the address and opens the link itself. FactoryGetFiles below gets no
  // address and works on the link it is handed.
  int GetMd5(unsigned port, char *out) {
    int r = -2;
    log = links_test::CaptureStdout([&] { r = FactoryGetMd5(factory, "127.0.0.1", port, codec, out); });
    return r;
  }
  // The image on the link GetMd5 opened before, as the factory path runs.
  int GetFiles(unsigned port, const std::string &md5) {
    int r = -2;
    log = links_test::CaptureStdout([&] {
      factory.InitIp("127.0.0.1", port, 2);
      r = FactoryGetFiles(factory, codec, path, md5.c_str());
    });
    return r;
  }
  CSocketTcp factory;
};

TEST_F(FactoryTest, Md5IsTakenWhole) {
  const std::string md5 = Md5Text(img);
  // 1 + 32 + 31 = 64 bytes. In pieces of 5 the status and the MD5 are spread over seven writes, so
  // code that takes its first read for the whole answer can fail here.
  ScriptServer srv(kFactoryRequestLen, "\x01" + md5 + Bytes(31, '\0'), 5);  // in pieces of 5 bytes
  char out[33];
  // Filled with z so that the compare below fails unless the call itself writes the terminator at
  // out[32].
  std::memset(out, 'z', sizeof out);
  ASSERT_EQ(GetMd5(srv.port(), out), 0) << log;
  EXPECT_EQ(std::string(out), md5);
  char want[kFactoryRequestLen];
  BuildFactoryMd5Request(codec, want);
  ASSERT_EQ(srv.Requests().size(), 1u);
  EXPECT_EQ(srv.Requests()[0], Bytes(want, kFactoryRequestLen));
  EXPECT_NE(log.find("<INOF>\t<Configurator Bootloader>\tFactory server InitIP:127.0.0.1, Port: "), std::string::npos);
  EXPECT_NE(log.find("Factory server InitIP success! Next will get File Md5......\n"), std::string::npos);
}

TEST_F(FactoryTest, Md5FailuresLeaveTheMd5Alone) {
  const struct {
    const char *name;
    Bytes answer;
  } cases[] = {
      {"status 0", "\x00" + Md5Text(img)},
      {"cut after 20 characters", "\x01" + Md5Text(img).substr(0, 20)},
      {"nothing", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer srv(kFactoryRequestLen, c.answer);
    // A marker: the caller's MD5 may be written once the whole text has arrived and not before, so
    // a partial answer must leave it as it was.
    char out[33] = "unchanged";
    EXPECT_EQ(GetMd5(srv.port(), out), -1);
    EXPECT_STREQ(out, "unchanged");
    EXPECT_NE(log.find("<ERROR>\t<Configurator Bootloader>\tFactory Receive File Md5 failed! ret = "),
              std::string::npos)
        << log;
  }
  char out[33] = "unchanged";
  EXPECT_LT(GetMd5(ClosedPort(), out), 0);
  EXPECT_STREQ(out, "unchanged");
  EXPECT_NE(log.find("<ERROR>\t<Configurator Bootloader>\tFactory send failed! ret="), std::string::npos) << log;
}

TEST_F(FactoryTest, ImageIsStoredAndChecked) {
  // The factory header is 5 bytes with the status first. The image ends by its fixed length and
  // not by the end of the stream, so TAIL must stay out of the file.
  ScriptServer srv(kFactoryRequestLen, Bytes("\x01\x00\x00\x00\x00", 5) + img + "TAIL", 3000);
  ASSERT_EQ(GetFiles(srv.port(), Md5Text(img)), 0) << log;
  EXPECT_EQ(ReadFile(path), img);
  char want[kFactoryRequestLen];
  BuildFactoryImageRequest(codec, want);
  ASSERT_EQ(srv.Requests().size(), 1u);
  EXPECT_EQ(srv.Requests()[0], Bytes(want, kFactoryRequestLen));
  EXPECT_NE(log.find("Factory Receive Factory OK,receive bytes = 131072,Get file md5 is the same"), std::string::npos);
  EXPECT_NE(log.find("Factory DownLoading CC2640 Firmware and Write to file: 100.00%\n"), std::string::npos);
}

TEST_F(FactoryTest, ImageFailures) {
  const struct {
    const char *name;
    Bytes answer;
    bool md5_right;
    const char *line;
  } cases[] = {
      {"status 0", Bytes("\x00\x00\x00\x00\x00", 5) + img, true,
       "Factory Receive header failed, ret = 1, FIle Status = 0\n"},
      {"cut image", Bytes("\x01\x00\x00\x00\x00", 5) + img.substr(0, 9000), true,
       "<ERROR>\t<Configurator Bootloader>\tFactory Receive failed, ret =   0, FIle Status = "},
      {"wrong MD5", Bytes("\x01\x00\x00\x00\x00", 5) + img, false,
       "<INFO>\t<Configurator Bootloader>\tGet file md5 is different from filemd5_array, \nget_md5: "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer srv(kFactoryRequestLen, c.answer);
    EXPECT_EQ(GetFiles(srv.port(), c.md5_right ? Md5Text(img) : Md5Text(img + "x")), -1);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
  EXPECT_EQ(GetFiles(ClosedPort(), Md5Text(img)), -1);
  path = dir + "/missing/bootloader.bin";
  EXPECT_EQ(GetFiles(ClosedPort(), Md5Text(img)), -1);
  EXPECT_NE(log.find("Factory Write datas Open file : " + path + " failed.\n"), std::string::npos);
}

// ---------------------------------------------------------------- the platform client

// Everything the process writes to its standard output, readable while it is
// written, so that a test can wait for a detached thread's end line.
class StdoutPipe {
 public:
  StdoutPipe() {
    // Text still buffered belongs to the old stdout; without the flush it would land in the pipe.
    fflush(nullptr);
    int fds[2];
    if (pipe(fds) != 0) ADD_FAILURE() << "pipe";
    m_saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    // STDOUT_FILENO is now the one write end. A second one left open would keep read from
    // returning 0, and the reader thread would never end.
    close(fds[1]);
    m_read = fds[0];
    m_reader = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = read(m_read, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.append(buf, static_cast<size_t>(n));
        m_changed.notify_all();
      }
    });
  }
  ~StdoutPipe() {
    // Flushed before stdout is switched back, so the last text reaches the pipe and is read before
    // the join returns.
    fflush(nullptr);
    dup2(m_saved, STDOUT_FILENO);  // the pipe's last writer goes: the reader ends
    close(m_saved);
    m_reader.join();
    close(m_read);
  }
  // Searches all text gathered so far, so a line printed before the call counts too. Returns false
  // when the time runs out.
  bool WaitFor(const std::string &text, int timeout_ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return m_text.find(text) != std::string::npos; });
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
  }

 private:
  int m_saved = -1, m_read = -1;
  std::thread m_reader;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_text;
};

// Empties the radio queue and turns each part into text: the code in decimal and a colon, as in
// 49:, then the raw bytes.
std::vector<Bytes> PopControlRecords() {
  std::vector<Bytes> out;
  CControlParas *paras = nullptr;
  while (CAsynchronousSendQueue::GetInstance()->GetFrontRecvZorLora(paras) >= 0 && paras != nullptr) {
    for (const auto &part : paras->first_parts) out.push_back(std::to_string(paras->code) + ":" +
                                                              Bytes(part.first, static_cast<size_t>(part.second)));
    // The pop hands the record over, so it is freed here; clearing the pointer keeps a freed one
    // from passing the null check on the next turn.
    delete paras;
    paras = nullptr;
  }
  return out;
}

TEST(OlderDownloadClient, BootloaderTcpInitRunsTheGenerationOfTheProtocolVersion) {
  store_test::UciConfig uci(std::map<std::string, std::string>{{kLegacyServerHostKey, "127.0.0.1"}});
  CParametersConfig *store = CParametersConfig::GetInstance();
  // The store lives as long as the process, so the version is put back at the end for later tests.
  const signed char saved_version = store->GetApSendProtocolVersion();
  const std::string dir = store_test::MakeTempDir();
  upgrade::UpgradeSystem sys;
  sys.transceiver_image = dir + "/bootloader.bin";
  const Bytes img = Image();
  Bytes md5 = Md5Text(img);
  md5.push_back('\0');
  const std::string end_line = "<INFO>\t<Configurator Bootloader>\tBootloader thread exit success........\n";
  for (signed char version : {12, 13}) {
    SCOPED_TRACE(static_cast<int>(version));
    const Generation &gen = version < kNewerGenerationVersion ? kOlder : kNewer;
    ScriptServer inner(gen.request_len, Header(gen, 1) + img, 2048);
    // Refuses with status 0, so a stored image can have come from the inner server alone.
    ScriptServer outer(gen.request_len, Header(gen, 0));
    links_test::CaptureStdout([&] {
      store->SetServerIPInner("127.0.0.1");
      store->SetServerPortInner(inner.port());
      store->SetServerPortOuter(outer.port());
      store->SetApSendProtocolVersion(static_cast<char>(version));
      store->ConfirmApSendProtocolVersion();
    });
    // Drops records left over from before, so the last check of the round sees this download's
    // command alone.
    PopControlRecords();
    CConfiguratorApi api(CConfiguratorEnv::System());
    api.SetUpgradeSystem(&sys);
    Bytes id = FileId();
    api.BootloaderGetFileIdMd5(&id[0], &md5[0]);
    std::string log;
    {
      // BootloaderTcpInit returns while the download goes on in a detached thread, so the end line
      // is the sign to wait for. The wait also protects the thread's data: api and the servers are
      // destroyed at the end of the round.
      StdoutPipe out;
      EXPECT_EQ(api.BootloaderTcpInit(), 0);
      EXPECT_TRUE(out.WaitFor(end_line, 30000));
      log = out.Text();
    }
    EXPECT_NE(log.find("<INOF>\t<Configurator Bootloader>\tInner server InitIP:127.0.0.1,Port:" +
                       std::to_string(inner.port()) + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("<INFO>\t<Configurator Bootloader>\tInitHost return: 0\n"), std::string::npos) << log;
    EXPECT_FALSE(api.m_download_flag.load());
    ASSERT_EQ(inner.Requests().size(), 1u);
    CConfigProtocol codec;  // the client's own codec: no MAC given, the store's protocol version
    char want[kNewerRequestLen];
    gen.build(codec, id.data(), want);
    EXPECT_EQ(inner.Requests()[0], Bytes(want, static_cast<size_t>(gen.request_len)));
    EXPECT_EQ(ReadFile(sys.transceiver_image), img);
    // The verified image is handed on as the radio module's bootloader download command.
    EXPECT_EQ(PopControlRecords(), std::vector<Bytes>{"49:" + Bytes("\xCC\xCC\x98", 3)});
  }
  links_test::CaptureStdout([&] {
    store->SetApSendProtocolVersion(static_cast<char>(saved_version));
    store->ConfirmApSendProtocolVersion();
  });
  store_test::RemoveTree(dir);
}

// The radio object's factory loader reaches the platform client's fetches,
// which ask the factory server named by the installation's setting at its port.
TEST(OlderDownloadClient, FactoryFetchesServeTheRadioLoader) {
  const char *kFactoryAddress = "127.0.0.81";  // a loopback address of its own: the port is the system's
  store_test::UciConfig uci(std::map<std::string, std::string>{{kFactoryServerIpKey, kFactoryAddress}});
  const std::string dir = store_test::MakeTempDir();
  upgrade::UpgradeSystem sys;
  sys.transceiver_image = dir + "/bootloader.bin";
  CConfiguratorApi api(CConfiguratorEnv::System());
  api.SetUpgradeSystem(&sys);
  CConfiguratorFactoryImageSource source(&api);
  CFactoryImageSource &loader_side = source;

  const Bytes img = Image();
  // Atomic because the server thread reads it in the answer function while the test changes it.
  std::atomic<bool> has_image{true};
  char md5_request[kFactoryRequestLen], image_request[kFactoryRequestLen];
  {
    CConfigProtocol codec;  // the client's own codec: no MAC given
    BuildFactoryMd5Request(codec, md5_request);
    BuildFactoryImageRequest(codec, image_request);
  }
  // The answer is picked by comparing the whole request, so one that differs in a single byte gets
  // nothing and the fetch fails.
  ScriptServer factory(kFactoryAddress, kFactoryPort, kFactoryRequestLen, [&](const Bytes &request) {
    if (request == Bytes(md5_request, kFactoryRequestLen)) return (has_image ? "\x01" : "\x00") + Md5Text(img);
    if (request == Bytes(image_request, kFactoryRequestLen)) return Bytes("\x01\x00\x00\x00\x00", 5) + img;
    return Bytes();
  });
  // Address and port are fixed, so the server cannot listen when another process holds them;
  // stopping here gives a clearer reason than the failed fetches that would follow.
  ASSERT_TRUE(factory.listening()) << kFactoryAddress << ":" << kFactoryPort;

  std::string log = links_test::CaptureStdout([&] {
    EXPECT_EQ(loader_side.BootloaderFactoryGetMd5(), 0);
    EXPECT_EQ(loader_side.BootloaderFactoryGetFiles(), 0);
  });
  EXPECT_EQ(Bytes(api.GetMd5Ptr()), Md5Text(img)) << log;
  EXPECT_EQ(ReadFile(sys.transceiver_image), img);
  EXPECT_NE(log.find(std::string("<INOF>\t<Configurator Bootloader>\tFactory server InitIP:") + kFactoryAddress +
                     ", Port: 8081  \n"),
            std::string::npos)
      << log;
  // Serve takes one request per connection, so two entries mean that each fetch had its own.
  ASSERT_EQ(factory.Requests().size(), 2u);

  // A factory that has no image: the loader sees the failure.
  has_image = false;
  log = links_test::CaptureStdout([&] { EXPECT_EQ(loader_side.BootloaderFactoryGetMd5(), -1); });
  EXPECT_NE(log.find("Factory Receive File Md5 failed!"), std::string::npos) << log;
  store_test::RemoveTree(dir);
}

// Start-up attaches the platform client in place of the source that fails every fetch.
TEST(OlderDownloadClient, StartUpAttachesThePlatformClientAsFactorySource) {
  // Holds if no earlier test left the client attached, which is why the last line detaches it.
  EXPECT_EQ(dynamic_cast<CConfiguratorFactoryImageSource *>(CFactoryImageSource::Platform()), nullptr);
  AttachPlatformFactoryImageSource();
  EXPECT_NE(dynamic_cast<CConfiguratorFactoryImageSource *>(CFactoryImageSource::Platform()), nullptr);
  CFactoryImageSource::SetPlatform(nullptr);
}

TEST(OlderDownloadClient, HeartbeatPeriodChangeAndClearedCounter) {
  CConfiguratorApi api(CConfiguratorEnv::System());
  std::string log = links_test::CaptureStdout([&] {
    // The first change sets a known value, so the second can be checked as before = 7. The
    // arguments are characters and print as such.
    api.SystemHeartChange('7');
    api.SystemHeartChange('9');
  });
  EXPECT_NE(log.find("<DEBUG>\t<Configurator>\tIn ConfiguratorApi,heartbeat changed, before = 7, after = 9\n"),
            std::string::npos)
      << log;
  api.GetLinkState().HeartFailedCnt.store(5);
  EXPECT_EQ(api.ClearParameters(), 0);
  EXPECT_EQ(api.GetLinkState().HeartFailedCnt.load(), 0u);
}

}  // namespace
