/*
 * Exercises CSocketUdp with real datagrams on the loopback interface. An object is opened by
 * InitRecv for listening, or by InitIp or InitHost for sending; before that, and after a failed
 * open or Close, GetFd gives -1. Since the class logs to stdout, each opening is wrapped in a
 * capture, and some of the log texts are checked too. Readable guards the receives that expect
 * data, so a lost datagram fails the test instead of blocking it.
 */
#include "util/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback UDP port that was free a moment ago.
unsigned FreePort() {
  // The zeroed address leaves the port at 0, which asks the kernel to choose a free one when the
  // socket is bound.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  // Reads back the port that the kernel chose; it is in network byte order, hence the ntohs below.
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Returns as soon as data arrives, so the long default costs time only on failure. A timeout (0)
// and a poll error (-1) both give false.
bool Readable(int fd, int ms = 2000) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

TEST(SocketUdp, SenderAndListenerExchangeDatagrams) {
  const unsigned port = FreePort();
  CSocketUdp listener, sender, host_sender;
  testing::internal::CaptureStdout();
  // The address is passed in host byte order, while FreePort has to convert it itself. The
  // listener is bound before anything is sent, so the kernel can queue the datagrams for it.
  ASSERT_EQ(listener.InitRecv(port, INADDR_LOOPBACK), 0);
  ASSERT_EQ(sender.InitIp("127.0.0.1", port), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // The checks start at the closing bracket of the log prefix, so they don't depend on line
  // numbers in the source of the class.
  EXPECT_NE(out.find("]Init udp socket receive port success!\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("]Init udp bind listen port:" + std::to_string(port) + " !\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("]Init udp socket ip success!\r\n"), std::string::npos) << out;

  const char beat[2] = {0x0F, 0x0D};
  EXPECT_EQ(sender.Sendto(beat, 2), 2);
  ASSERT_TRUE(Readable(listener.GetFd()));
  char buf[64];
  EXPECT_EQ(listener.Receive(buf, sizeof buf), 2);
  EXPECT_EQ(std::memcmp(buf, beat, 2), 0);

  testing::internal::CaptureStdout();
  ASSERT_EQ(host_sender.InitHost("localhost", port), 0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("<INFO>\t<Socket Util>\tInit udp socket host success!\n"), std::string::npos) << out;
  EXPECT_NE(out.find("]Init udp host socket success\r\n"), std::string::npos) << out;
  // The length leaves out the terminator, so the receiver gets five bytes and must build its
  // string with a length.
  EXPECT_EQ(host_sender.Sendto("hello", 5), 5);
  ASSERT_TRUE(Readable(listener.GetFd()));
  EXPECT_EQ(listener.Receive(buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
}

TEST(SocketUdp, LongDatagramIsCutToTheBufferSize) {
  const unsigned port = FreePort();
  CSocketUdp listener, sender;
  testing::internal::CaptureStdout();
  ASSERT_EQ(listener.InitRecv(port, INADDR_LOOPBACK), 0);
  ASSERT_EQ(sender.InitIp("127.0.0.1", port), 0);
  testing::internal::GetCapturedStdout();
  std::string big(100, 'x');
  big[0] = 0x0F;
  big[1] = 0x0D;
  ASSERT_EQ(sender.Sendto(big.data(), 100), 100);
  ASSERT_TRUE(Readable(listener.GetFd()));
  // The buffer is larger than the 64 bytes offered to Receive, so a write beyond the limit would
  // show in buf[64].
  char buf[80];
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(listener.Receive(buf, 64), 64);
  EXPECT_EQ(std::string(buf, 64), big.substr(0, 64));
  EXPECT_EQ(buf[64], 0);
  // The rest of the datagram is gone, not delivered by the next receive.
  EXPECT_FALSE(Readable(listener.GetFd(), 50));
}

TEST(SocketUdp, UnopenedObjectFailsWithoutASystemCall) {
  CSocketUdp s;
  char buf[4] = {0};
  // errno is cleared first; a system call on descriptor -1 would have set it to EBADF, so a zero
  // afterwards shows that the object refused by itself.
  errno = 0;
  EXPECT_EQ(s.Sendto(buf, 4), -1);
  EXPECT_EQ(s.Receive(buf, 4), -1);
  EXPECT_EQ(s.BindPort(), -1);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(s.GetFd(), -1);
}

TEST(SocketUdp, BindFailureLeavesNoDescriptor) {
  // The holder does not set SO_REUSEADDR, so our listener cannot share its port.
  int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  // The holder was bound with port 0, so its real port has to be read back before the listener can
  // collide with it.
  socklen_t len = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr *>(&a), &len);
  const unsigned port = ntohs(a.sin_port);

  CSocketUdp s;
  testing::internal::CaptureStdout();
  EXPECT_EQ(s.InitRecv(port, INADDR_LOOPBACK), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Err][socket.cpp:"), std::string::npos) << out;
  EXPECT_NE(out.find("]Init udp bind listen port failed!\r\n"), std::string::npos) << out;
  // The failed bind must not leave an open descriptor behind in the object.
  EXPECT_EQ(s.GetFd(), -1);
  close(holder);
  testing::internal::CaptureStdout();
  // With the port free again the same object can be opened, so a failed InitRecv leaves it
  // reusable.
  EXPECT_EQ(s.InitRecv(port, INADDR_LOOPBACK), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_GE(s.GetFd(), 0);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(s.GetFd(), -1);
}

// InitIp doesn't report text that isn't an address; the caller first notices it when a send fails.
TEST(SocketUdp, NonDottedIpStillOpensButSendsFail) {
  CSocketUdp s;
  testing::internal::CaptureStdout();
  EXPECT_EQ(s.InitIp("not-an-address", FreePort()), 0);
  testing::internal::GetCapturedStdout();
  // The destination is the all-ones address, which needs SO_BROADCAST.
  EXPECT_EQ(s.Sendto("x", 1), -1);
}

TEST(SocketUdp, BindPortUsesTheStoredAddress) {
  const unsigned port = FreePort();
  CSocketUdp s, sender;
  testing::internal::CaptureStdout();
  ASSERT_EQ(s.InitIp("127.0.0.1", port), 0);
  // InitIp opens the socket and stores the address without binding it. BindPort then binds to that
  // stored address, so the object can receive on the port it was given.
  EXPECT_EQ(s.BindPort(), 0);
  ASSERT_EQ(sender.InitIp("127.0.0.1", port), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("<INFO>\t<Socket Util>\tUdp socket bind listen port success!\n"), std::string::npos);
  EXPECT_EQ(sender.Sendto("ab", 2), 2);
  ASSERT_TRUE(Readable(s.GetFd()));
  char buf[8];
  EXPECT_EQ(s.Receive(buf, sizeof buf), 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(s.BindPort(), -1);  // already bound
  out = testing::internal::GetCapturedStdout();
  // The whole output is compared, so the failure must log exactly this line and nothing else.
  EXPECT_EQ(out, "<ERROR>\t<Socket Util>\tUdp socket bind listen port failed!\n");
}

TEST(SocketUdp, HostThatDoesNotResolve) {
  CSocketUdp s;
  testing::internal::CaptureStdout();
  // A null host name must end in the logged resolve failure, with -1 and no descriptor.
  EXPECT_EQ(s.InitHost(nullptr, 1), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("]Init udp socket failed: (h=gethostbyname()==NULL)\r\n"), std::string::npos) << out;
  EXPECT_EQ(s.GetFd(), -1);
}

}  // namespace
