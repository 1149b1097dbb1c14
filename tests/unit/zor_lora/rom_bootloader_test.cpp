/*
 * Tests the SblCC2640 serial bootloader client, first without a chip and then against a simulated
 * one. The chipless tests use static helpers, ports that are not opened and pseudo terminals on
 * which nobody answers. The others run a Python peer that can inject faults; the fixture reads the
 * terminal name from its output and opens it as the second port. A test then calls the client
 * inside CaptureStdout and compares return codes, log text and the packets the peer reports. Flash
 * and CRC calls need the chip's sizes first, which StartReady reads.
 */
#include "zor_lora/rom_bootloader.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/peer_process.h"
#include "support/pty_fixture.h"
#include "support/capture_output.h"
#include "support/frame_decoder.h"
#include "zor_lora/zor_lora_serial.h"
#include "zor_lora/zor_lora_serial_slave.h"

namespace {

using zor_test::CaptureStdout;

using frame_decoder::Hex;

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  // Moves on by one character after a match, so overlapping matches are counted separately.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A temporary directory with a stand-in for the script that puts the chip
// into its bootloader; the stand-in notes that it ran.
class ScriptDir {
 public:
  ScriptDir() {
    char tmpl[] = "/tmp/zor_sbl_XXXXXX";
    m_dir = mkdtemp(tmpl);
    m_script = m_dir + "/bootloader_slave.sh";
    // The temporary stream closes at the end of this statement. The script is therefore complete,
    // and no longer open for writing, when the client runs it; executing a file that is open for
    // writing would fail.
    std::ofstream(m_script) << "#!/bin/sh\necho ran >> " << m_dir << "/ran\n";
    chmod(m_script.c_str(), 0755);
  }
  ~ScriptDir() {
    // The overload with an error code does not throw, which matters inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  const std::string &Dir() const { return m_dir; }
  const std::string &Script() const { return m_script; }
  // The script appends to this file, so its mere existence shows that it was started.
  bool Ran() const { return access((m_dir + "/ran").c_str(), F_OK) == 0; }

 private:
  std::string m_dir;
  std::string m_script;
};

// The client on the second port against the ROM bootloader peer of
// tests/peers, started with the given options (faults, sizes).
class Bootloader : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {peer_process::kPython, "-m", "peers.rom_bootloader"};
    argv.insert(argv.end(), options.begin(), options.end());
    ASSERT_TRUE(m_peer.Start(argv));
    // The peer creates its terminal itself and announces it in a line such as "PTY " plus the
    // device name; ten seconds are allowed for it.
    const std::string line = m_peer.WaitLine("PTY ", 10);
    ASSERT_FALSE(line.empty()) << m_peer.Output();
    m_pty = line.substr(line.find("PTY ") + 4);
    // The name is kept in m_pty, a member, so the pointer given to the client stays valid as long
    // as the fixture. The paths under /unused belong to the first port, which Init(1) does not
    // select.
    m_sbl.reset(new SblCC2640(m_pty.c_str(), "/unused/ttyS1", m_scripts.Script().c_str(), "/unused/bootloader.sh"));
    std::string log = CaptureStdout([&] { EXPECT_EQ(m_sbl->Init(1), 0); });
    ASSERT_NE(log.find("Set Parity Success!"), std::string::npos) << log;
  }

  // Starts the peer, autobauds and reads both sizes.
  void StartReady(std::vector<std::string> options = {}) {
    // Autobaud comes first because the chip does not take packets before it is in sync. The two
    // size reads then fill m_flashsize and m_ramsize, which the range checks use. They are also
    // the first two packets in Received(), so a test's own packets start at index 2.
    Start(options);
    std::string log = CaptureStdout([&] {
      bool ack = false;
      ASSERT_EQ(m_sbl->SendAutoBaud(ack), 0);
      ASSERT_TRUE(ack);
      uint32_t size = 0;
      ASSERT_EQ(m_sbl->ReadFlashSize(&size), 0);
      ASSERT_EQ(m_sbl->ReadRamSize(&size), 0);
    });
    ASSERT_TRUE(log.empty()) << log;
  }

  // The command packets the peer received, in order, as hex; ends with an
  // exchange of its own so that every earlier line is in. The peer's answer
  // to that exchange is read off the line: left there, it could arrive after
  // the next command cleared the buffer and pass for that command's answer.
  std::vector<std::string> Received() {
    // A packet without data is its size 3, the checksum and the code. The checksum equals the code
    // then, so this marker shows up as 032F2F.
    CaptureStdout([&] { m_sbl->SendCmd(0x2F, nullptr, 0); });
    // A chip out of sync neither notes nor answers the packet.
    if (!m_peer.WaitLine("RX 032F2F", 5).empty()) {
      CaptureStdout([&] {
        bool ack = false;
        // The work is done in the condition: it polls until an answer was read or 25 tries are
        // used up.
        for (int i = 0; i < 25 && m_sbl->GetCmdResponse(ack, sbl::kAckPolls) != SBL_SUCCESS; ++i) {
        }
      });
    }
    std::vector<std::string> out;
    const std::string &text = m_peer.Output();
    size_t at = 0;
    // Only lines that already end in a newline are taken, so a half-received one is not mistaken
    // for a packet. The output is kept from the start of the peer, so each call returns the whole
    // history, with the markers of this and earlier calls filtered out.
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      const std::string line = text.substr(at, end - at);
      if (line.rfind("RX ", 0) == 0 && line != "RX 032F2F") out.push_back(line.substr(3));
      at = end + 1;
    }
    return out;
  }

  size_t PeerSaw(const std::string &line) {
    Received();
    return Count(m_peer.Output(), line + "\n");
  }

  void TearDown() override {
    // The client goes first, while the peer still holds the other end of the terminal. It is null
    // when Start gave up before creating it.
    if (m_sbl) CaptureStdout([&] { m_sbl.reset(); });
    m_peer.Stop();
  }

  ScriptDir m_scripts;
  peer_process::PeerProcess m_peer;
  std::string m_pty;
  std::unique_ptr<SblCC2640> m_sbl;
};

// ---- without a chip

TEST(SblCC2640Packet, ChecksumIsCodePlusDataModulo256) {
  const char read_flash_size[] = {0x40, 0x03, 0x00, 0x2C, 0x01, 0x01};
  // 0x2A + 0x40 + 0x03 + 0x00 + 0x2C + 0x01 + 0x01 = 0x9B.
  EXPECT_EQ(SblCC2640::GenerateCheckSum(0x2A, read_flash_size, sizeof read_flash_size), 0x9B);
  EXPECT_EQ(SblCC2640::GenerateCheckSum(0x20, nullptr, 0), 0x20);
  const std::vector<char> ff(252, static_cast<char>(0xFF));
  // The sum runs far beyond one byte and is cut to its low eight bits, 0x28. The data is plain
  // char, so sign extension must not alter the result either.
  EXPECT_EQ(SblCC2640::GenerateCheckSum(0x24, ff.data(), 252), static_cast<uint8_t>(0x24 + 252 * 0xFF));
}

// Each code goes through both tables, which share no value. The gaps 0x22, 0x29 and 0x2E and the
// first code past the statuses, 0x45, must give the unknown texts.
TEST(SblCC2640Names, CommandAndStatusTables) {
  struct Case {
    uint8_t code;
    const char *cmd;
    const char *status;
  } cases[] = {
      {0x20, "CMD_PING", "Unknown status"},          {0x21, "CMD_DOWNLOAD", "Unknown status"},
      {0x22, "Unknown command", "Unknown status"},   {0x23, "CMD_GET_STATUS", "Unknown status"},
      {0x24, "CMD_SENG_DATA", "Unknown status"},     {0x25, "CMD_RESET", "Unknown status"},
      {0x26, "CMD_SECTOR_ERASE", "Unknown status"},  {0x27, "CMD_CRC32", "Unknown status"},
      {0x28, "CMD_GET_CHIP_ID", "Unknown status"},   {0x29, "Unknown command", "Unknown status"},
      {0x2A, "CMD_MEMORY_READ", "Unknown status"},   {0x2B, "CMD_MEMORY_WRITE", "Unknown status"},
      {0x2C, "CMD_BANK_ERASE", "Unknown status"},    {0x2D, "CMD_SET_CCFG", "Unknown status"},
      {0x2E, "Unknown command", "Unknown status"},   {0x40, "Unknown command", "SUCCESS"},
      {0x41, "Unknown command", "UNKNOWN_CMD"},      {0x42, "Unknown command", "INVALID_CMD"},
      {0x43, "Unknown command", "INVALID_ADR"},      {0x44, "Unknown command", "FLASH_FAIL"},
      {0x45, "Unknown command", "Unknown status"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(SblCC2640::GetCmdString(&c.code), c.cmd) << int(c.code);
    EXPECT_EQ(SblCC2640::GetCmdStatusString(&c.code), c.status) << int(c.code);
  }
}

TEST(SblCC2640Memory, BootloaderWorkMemoryAndStackAreRefused) {
  // The refused areas are 0x20000000 to 0x2000016F and 0x20000FC0 to 0x20000FFF. Four bytes from
  // 0x1FFFFFFC stop just before the first, the fifth enters it. From 0x20000F00, 192 bytes end
  // right at the second and 196 reach in. 512 bytes start and end outside but cover it whole, so
  // testing the two ends would not be enough.
  struct Case {
    uint32_t start;
    uint32_t bytes;
    bool refused;
  } cases[] = {
      {0x1FFFFFFC, 4, false},  {0x1FFFFFFC, 5, true},   {0x20000000, 4, true},   {0x2000016C, 4, true},
      {0x20000170, 4, false},  {0x20000F00, 192, false}, {0x20000F00, 196, true}, {0x20000FFC, 4, true},
      {0x20000F00, 512, true}, {0x20001000, 64, false}, {0x20000170, 0, false},  {0xFFFFFFFC, 8, false},
  };
  SblCC2640 sbl("/unused/ttyS2", "/unused/ttyS1");
  for (const Case &c : cases) {
    EXPECT_EQ(sbl.AddressInBLWorkMemory(c.start, c.bytes), c.refused) << std::hex << c.start << " " << c.bytes;
  }
  CaptureStdout([] {});
}

TEST(SblCC2640Flash, HostCrcIsZlibCrc32) {
  // The CRC catalogue's check value of CRC-32/ISO-HDLC.
  EXPECT_EQ(SblCC2640::CalcCrcLikeChip(reinterpret_cast<const unsigned char *>("123456789"), 9), 0xCBF43926u);
  // Length 0 with a null pointer is allowed and gives the CRC of nothing.
  EXPECT_EQ(SblCC2640::CalcCrcLikeChip(nullptr, 0), 0u);
  // Pages have 4096 bytes: 0x1FFF is the last address of page 1 and 0x2000 the first of page 2.
  EXPECT_EQ(SblCC2640::AddressToPage(0x1FFF), 1u);
  EXPECT_EQ(SblCC2640::AddressToPage(0x2000), 2u);
}

TEST(SblCC2640Flash, RangesBeforeTheSizesAreKnownAreRefused) {
  std::unique_ptr<SblCC2640> sbl(new SblCC2640("/unused/ttyS2", "/unused/ttyS1"));
  std::string log = CaptureStdout([&] {
    // Both sizes are 0 until they are read, so a non-empty range lies outside flash and RAM alike
    // and is refused with 2, with no port opened.
    EXPECT_EQ(sbl->CmdDownload(0, 4), 2);
    const std::vector<char> image(4, 0);
    EXPECT_EQ(sbl->WriteFlashRange(0, 4, image.data()), 2);
    uint32_t crc = 0;
    EXPECT_EQ(sbl->CalculateCrc32(0, 4, &crc), 2);
    EXPECT_EQ(sbl->CalculateCrc32(0x20000000, 4, &crc), 2);
    // Zero bytes succeed before any range or pointer is looked at.
    EXPECT_EQ(sbl->WriteFlashRange(0, 0, nullptr), 0);
  });
  // Two downloads and two CRC requests each log the flash refusal once, which makes 4. The text
  // with "Flash download:" belongs to the downloads alone and appears twice.
  EXPECT_EQ(Count(log, "<ERROR>\t<Bootloader>\tAddressInFlash EndAddr > (SBL_CC2640_FLASH_START_ADDRESS + m_flashsize)\n"),
            4u)
      << log;
  EXPECT_EQ(Count(log, "<ERROR>\t<Bootloader>\tFlash download: address range (0x00000000 + 4 bytes) is not in device "
                       "FLASH nor RAM\n"),
            2u);
  EXPECT_NE(log.find("AddressInRam EndAddr"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "is not in device FLASH nor RAM\n"), 4u);

  // Set directly in place of reading them from a chip: 128 KiB of flash and 20 KiB of RAM.
  sbl->m_flashsize = 131072;
  sbl->m_ramsize = 20480;
  log = CaptureStdout([&] {
    // The end is exclusive: 131068 + 4 equals the flash size and still fits, one byte more does
    // not.
    EXPECT_TRUE(sbl->AddressInFlash(131072 - 4, 4));
    EXPECT_FALSE(sbl->AddressInFlash(131072 - 4, 5));
    // A range whose end wraps past 0xFFFFFFFF is not inside the flash.
    EXPECT_FALSE(sbl->AddressInFlash(0xFFFFFFF0u, 0x20));
    EXPECT_TRUE(sbl->AddressInRam(0x20000000, 20480));
    EXPECT_FALSE(sbl->AddressInRam(0x20000000, 20481));
    EXPECT_FALSE(sbl->AddressInRam(0x1FFFFFFF, 1));
    // 254 lies within the flash but is no multiple of 4, so the refusal comes from the length
    // alone.
    EXPECT_EQ(sbl->CmdDownload(0, 254), 2);
    const std::vector<char> image(254, 0);
    EXPECT_EQ(sbl->WriteFlashRange(0, 254, image.data()), 2);
    const std::vector<char> big(253, 0);
    // A packet's size byte counts 3 bytes besides the data, so 252 data bytes give 255 and 253
    // would no longer fit.
    EXPECT_EQ(sbl->CmdSendData(big.data(), 253), 1);
  });
  EXPECT_EQ(Count(log, "<ERROR>\t<Bootloader>\tFlash download: Byte count must be a multiple of 4\n"), 2u) << log;
  EXPECT_NE(log.find("<ERROR>\t<Bootloader>\tAddressInRam StartAddress < SBL_CC2640_RAM_START_ADDRESS\n"),
            std::string::npos);
  EXPECT_NE(log.find("\nError: Byte count exceeds maximum transfer size, ByteCount: 253, MaxBytes: 252\n"),
            std::string::npos)
      << log;
  CaptureStdout([&] { sbl.reset(); });
}

TEST(SblCC2640Port, FirstPortOpensAndRunsItsScriptButCarriesNoPackets) {
  ScriptDir scripts;
  const std::string master_script = scripts.Dir() + "/bootloader.sh";
  // Appends to the same file as the other script, so Ran() also answers for this one.
  std::ofstream(master_script) << "#!/bin/sh\necho ran >> " << scripts.Dir() << "/ran\n";
  chmod(master_script.c_str(), 0755);
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  std::unique_ptr<SblCC2640> sbl(new SblCC2640("/unused/ttyS2", name, "/unused/slave.sh", master_script.c_str()));
  std::string log = CaptureStdout([&] {
    EXPECT_EQ(sbl->Init(0), 0);
    EXPECT_EQ(sbl->m_use_slave, 0);
    EXPECT_GT(sbl->m_master_serial->GetSerialDevFd(), 0);
    // Packets go out on the second port only. The first port is open here, yet the ping fails when
    // sending, before any wait for an answer; the log checks below rely on that.
    EXPECT_EQ(sbl->Ping(), 1);
    // Starts as true so that the false below must have been written by the call.
    bool ack = true;
    EXPECT_EQ(sbl->SendAutoBaud(ack), 1);
    EXPECT_FALSE(ack);
    EXPECT_EQ(sbl->m_baudrate, 0u);
  });
  EXPECT_TRUE(scripts.Ran());
  EXPECT_NE(log.find(" Open serial success!\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("<DEBUG>\t<Bootloader>\tSendCmd failed!!!\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("No response from device"), std::string::npos) << log;
  CaptureStdout([&] { sbl.reset(); });
  close(master);
  close(slave);
}

TEST(SblCC2640Port, SilentLineFailsAutobaudAfterItsPolls) {
  ScriptDir scripts;
  int master = -1, slave = -1;
  char name[128] = {};
  // The test keeps both ends open itself, so the line stays up but silent, and the queue of either
  // end can be inspected later.
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  std::unique_ptr<SblCC2640> sbl(new SblCC2640(name, "/unused/ttyS1", scripts.Script().c_str()));
  bool ack = true;
  std::string log = CaptureStdout([&] {
    EXPECT_EQ(sbl->Init(1), 0);
    EXPECT_EQ(sbl->m_use_slave, 1);
    EXPECT_EQ(sbl->SendAutoBaud(ack), 1);
  });
  EXPECT_TRUE(scripts.Ran());
  EXPECT_FALSE(ack);
  EXPECT_EQ(sbl->m_baudrate, 0u);
  EXPECT_NE(log.find("<ERROR>\t<Bootloader>\tGetCmdResponse failed!!! bytesRecv: -1,0000\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("<ERROR>\t<Bootloader>\tNo response from device. Device may not be in bootloader mode. Reset "
                     "device and try again.\n"),
            std::string::npos);
  char sent[8];
  // Exactly the two sync bytes were sent: the polls wait for an answer without repeating the
  // pattern.
  EXPECT_EQ(read(master, sent, sizeof sent), 2);
  EXPECT_EQ(std::string(sent, 2), "\x55\x55");

  // Flushing reads on while a read fills its whole 512 bytes.
  const std::vector<char> junk(700, 0x11);
  // All 700 bytes must be queued before the flush starts, or it could meet a short read and stop
  // early.
  ASSERT_EQ(write(master, junk.data(), junk.size()), 700);
  ASSERT_TRUE(zor_test::WaitQueued(slave, 700));
  // The return value is that of the last read: 700 - 512 = 188. With nothing left the next call
  // gives -1.
  EXPECT_EQ(sbl->ClearBuffer(), 188);
  EXPECT_EQ(sbl->ClearBuffer(), -1);

  // A packet whose size byte would wrap is never sent.
  const std::vector<char> big(253, 0x22);
  log = CaptureStdout([&] { EXPECT_EQ(sbl->SendCmd(0x24, big.data(), 253), 1); });
  EXPECT_EQ(log, "<DEBUG>\t<Bootloader>\tSendCmd failed!!!\n");
  // The largest packet: 252 + 3 = 255 bytes, which is also the value of its first byte.
  EXPECT_EQ(sbl->SendCmd(0x24, big.data(), 252), 0);
  std::vector<unsigned char> packet(300);
  ASSERT_TRUE(zor_test::WaitQueued(master, 255));
  ASSERT_EQ(read(master, packet.data(), packet.size()), 255);
  EXPECT_EQ(packet[0], 0xFF);
  // 0x24 + 252 * 0x22 is 8604, whose low byte is 0x9C.
  EXPECT_EQ(packet[1], static_cast<unsigned char>(0x24 + 252 * 0x22));
  EXPECT_EQ(packet[2], 0x24);
  CaptureStdout([&] { sbl.reset(); });
  close(master);
  close(slave);
}

TEST(SblCC2640Files, ImagePathUnderTheWorkingDirectory) {
  ScriptDir dir;
  char old_cwd[PATH_MAX];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  // The client looks for cc2640_bin below the current directory, so the test moves there. That
  // setting belongs to the whole process and is put back at the end.
  ASSERT_EQ(chdir(dir.Dir().c_str()), 0);
  SblCC2640 sbl("/unused/ttyS2", "/unused/ttyS1");
  char path[1000];
  // Filled without a terminator, so that an untouched buffer can be told from one that was set to
  // an empty string.
  std::memset(path, 'x', sizeof path);
  std::string log = CaptureStdout([&] { EXPECT_EQ(sbl.ReadFileList(path), 1); });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tOpen Directory faied......\n");

  ASSERT_EQ(mkdir("cc2640_bin", 0755), 0);
  ASSERT_EQ(mkdir("cc2640_bin/sub", 0755), 0);
  EXPECT_EQ(sbl.ReadFileList(path), 0);
  EXPECT_EQ(path[0], 'x');  // no regular file: unchanged

  std::ofstream("cc2640_bin/bootloader.bin") << "image";
  std::ofstream("cc2640_bin/zz_other.bin") << "other";
  // The link comes first by name but is not a regular file, and the directory may list its entries
  // in any order; bootloader.bin has to be the answer regardless.
  ASSERT_EQ(symlink("bootloader.bin", "cc2640_bin/a_link"), 0);
  EXPECT_EQ(sbl.ReadFileList(path), 0);
  EXPECT_EQ(std::string(path), dir.Dir() + "/cc2640_bin/bootloader.bin");
  ASSERT_EQ(chdir(old_cwd), 0);
  CaptureStdout([] {});
}

// ---- against the chip

TEST_F(Bootloader, AutobaudPingIdentityStatusAndSizes) {
  // The RAM size of 16384 expected below goes with this code.
  Start({"--ram-code", "2"});
  EXPECT_TRUE(m_scripts.Ran());
  std::string log = CaptureStdout([&] {
    bool ack = false;
    EXPECT_EQ(m_sbl->SendAutoBaud(ack), 0);
    EXPECT_TRUE(ack);
    EXPECT_EQ(m_sbl->m_baudrate, 115200u);
    EXPECT_EQ(m_sbl->Ping(), 0);
    unsigned char id[4] = {};
    EXPECT_EQ(m_sbl->ReadDeviceId(id), 0);
    EXPECT_EQ(Hex({id, id + 4}), "3BB4102F");
    uint32_t status = 0;
    EXPECT_EQ(m_sbl->ReadStatus(&status), 0);
    EXPECT_EQ(status, 0x40u);
    uint32_t size = 0;
    EXPECT_EQ(m_sbl->ReadFlashSize(&size), 0);
    EXPECT_EQ(size, 131072u);
    EXPECT_EQ(m_sbl->m_flashsize, 131072u);
    EXPECT_EQ(m_sbl->ReadRamSize(&size), 0);
    EXPECT_EQ(size, 16384u);
    EXPECT_EQ(m_sbl->m_ramsize, 16384u);
    EXPECT_EQ(m_sbl->ResetCC2640(), 0);
  });
  EXPECT_TRUE(log.empty()) << log;
  std::vector<std::string> got = Received();
  // Ping, id, status, the two size reads and the reset make six. The autobaud bytes are not a
  // packet and do not appear.
  ASSERT_EQ(got.size(), 6u) << m_peer.Output();
  EXPECT_EQ(got[0], "032020");
  EXPECT_EQ(got[1], "032828");
  EXPECT_EQ(got[2], "032323");
  // Size 09 is 6 data bytes + 3, 9B the checksum, 2A the read command; address 0x4003002C and two
  // bytes 01 follow.
  EXPECT_EQ(got[3], "099B2A4003002C0101");
  // Skipping four hex digits leaves out size and checksum, so only code and data are compared.
  EXPECT_EQ(got[4].substr(4), "2A40082250" "0101");
  EXPECT_EQ(got[5], "032525");
  // The host acknowledges a response that carries data: id, status and the two sizes. Ping and
  // reset have none.
  EXPECT_EQ(Count(m_peer.Output(), "HOST ACK\n"), 4u);
  EXPECT_EQ(Count(m_peer.Output(), "RESET\n"), 1u);
}

TEST_F(Bootloader, NakSilenceAndGarbageInPlaceOfAnAcknowledgement) {
  // The number behind @ counts the commands of that kind, so the faults strike in the order of the
  // calls below. An extra Ping in between would shift the later ones. With --synced the peer takes
  // packets without autobaud.
  Start({"--synced", "--fault", "nak:PING@1", "--fault", "silent:PING@2", "--fault", "garbage_ack:PING@3",
         "--fault", "split_ack:PING@4", "--fault", "nak:RESET@1", "--fault", "silent:RESET@2",
         "--fault", "nak:GET_STATUS@1", "--fault", "nak:GET_CHIP_ID@1"});
  std::string log = CaptureStdout([&] { EXPECT_EQ(m_sbl->Ping(), 1); });
  EXPECT_TRUE(log.empty()) << log;  // a NAK to a ping is no log line

  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->Ping(), 1); });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tGetCmdResponse failed!!! bytesRecv: -1,0000\n"
                 "<ERROR>\t<Bootloader>\tPing CC2640 failed!!!\n");

  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->Ping(), 1); });
  EXPECT_EQ(log, "<DEBUG>\t<Bootloader>\tGetCmdResponse ACK/NAK not received. Expected 0x00 0xCC or 0x00 0x33, "
                 "received: 1234\n"
                 "<ERROR>\t<Bootloader>\tPing CC2640 failed!!!\n");

  // The two bytes in two polls are not an acknowledgement.
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->Ping(), 1); });
  EXPECT_NE(log.find("<ERROR>\t<Bootloader>\tGetCmdResponse failed!!! bytesRecv: -1,"), std::string::npos) << log;
  EXPECT_NE(log.find("Ping CC2640 failed!!!"), std::string::npos);

  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->ResetCC2640(), 1); });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tReset CC2640 failed!!!\n");
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->ResetCC2640(), 1); });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tGetCmdResponse failed!!! bytesRecv: -1,0000\n");

  // Start values that a failed read must leave alone, as the checks at the end confirm.
  uint32_t status = 7;
  unsigned char id[4] = {1, 2, 3, 4};
  log = CaptureStdout([&] {
    EXPECT_EQ(m_sbl->ReadStatus(&status), 1);
    EXPECT_EQ(m_sbl->ReadDeviceId(id), 1);
    EXPECT_EQ(m_sbl->Ping(), 0);  // the object stays usable
  });
  EXPECT_TRUE(log.empty()) << log;
  EXPECT_EQ(status, 7u);
  EXPECT_EQ(id[0], 1);
}

TEST_F(Bootloader, ResponsesAreCheckedBeforeTheyAreRead) {
  Start({"--synced", "--fault", "bad_checksum:GET_STATUS@1", "--fault", "size_byte=1:GET_STATUS@2",
         "--fault", "size_byte=0:GET_STATUS@3", "--fault", "size_byte=8:GET_STATUS@4", "--fault",
         "empty:GET_STATUS@5", "--fault", "short:GET_CHIP_ID@1", "--fault", "empty:GET_CHIP_ID@2",
         "--fault", "silent:GET_STATUS@6"});
  uint32_t status = 7;
  // The one status byte 0x40 makes a checksum of 64; the header claims 65, and the caller's
  // variable stays as it was.
  std::string log = CaptureStdout([&] { EXPECT_EQ(m_sbl->ReadStatus(&status), 1); });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tGet Response Data checksum error,Headerchecksum: 65, Datachecksum: 64\n");
  EXPECT_EQ(status, 7u);

  // The size byte includes itself and the checksum, so 2 is subtracted. A size of 1 gives -1,
  // which as an unsigned number is 4294967295 and exceeds the one byte expected; 0 gives
  // 4294967294 and 8 gives 6.
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->ReadStatus(&status), 1); });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tDevice sending more data than expect,Max expected was: 1, send was: "
                 "4294967295\n");
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->ReadStatus(&status), 1); });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tDevice sending more data than expect,Max expected was: 1, send was: "
                 "4294967294\n");
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->ReadStatus(&status), 1); });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tDevice sending more data than expect,Max expected was: 1, send was: 6\n");

  // Size 2, checksum 0: a response without data; the status reads as 0.
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->ReadStatus(&status), 0); });
  EXPECT_TRUE(log.empty()) << log;
  EXPECT_EQ(status, 0u);

  unsigned char id[4] = {};
  // Three of the four bytes arrive, so the client reports what it has instead of handing out a
  // partial id.
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->ReadDeviceId(id), 1); });
  EXPECT_NE(log.find("<ERROR>\t<Bootloader>\tGet Response Data fewer than expected,expected was: 4, Getdata was: 3, "
                     "data:3BB410"),
            std::string::npos)
      << log;
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->ReadDeviceId(id), 1); });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tDidn't receive 4 Bytes!!!\n");

  // A response header that never comes.
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->ReadStatus(&status), 1); });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tGetCmdResponse failed!!! bytesRecv: -1,0000\n");

  Received();
  // Every failed response was answered NAK, the good ones ACK.
  EXPECT_EQ(Count(m_peer.Output(), "HOST NAK\n"), 6u) << m_peer.Output();
  EXPECT_EQ(Count(m_peer.Output(), "HOST ACK\n"), 1u);
}

TEST_F(Bootloader, MemoryReadAndWriteInChunks) {
  Start({"--synced"});
  std::vector<uint32_t> words(64, 0);
  std::string log = CaptureStdout([&] {
    // One command reads at most 63 words, so 64 words take two: 63 (0x3F) from the start, then one
    // from 0x20001000 + 252 = 0x200010FC.
    EXPECT_EQ(m_sbl->ReadMemory32(0x20001000, 64, words.data()), 0);
    EXPECT_EQ(m_sbl->ReadMemory32(0x20001002, 1, words.data()), 2);
    // Zero words succeed without a packet and without touching the null buffer; the unaligned read
    // sends nothing either, which leaves two packets in all.
    EXPECT_EQ(m_sbl->ReadMemory32(0x20001000, 0, nullptr), 0);
  });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tReadMemory32(): Start address (0x20001002) must be a multiple of 4.\n");
  std::vector<std::string> got = Received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].substr(4), "2A2000100001" "3F");
  EXPECT_EQ(got[1].substr(4), "2A200010FC01" "01");

  std::vector<uint32_t> out(62);
  for (size_t i = 0; i < out.size(); ++i) out[i] = 0x11223300u + static_cast<uint32_t>(i);
  // A write carries at most 61 words: 5 + 4 * 61 data bytes + 3 = 252, or 0xFC. The 62nd word goes
  // out alone to 0x20001000 + 244 = 0x200010F4 with the value 0x1122333D.
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->WriteMemory32(0x20001000, 62, out.data()), 0); });
  EXPECT_TRUE(log.empty()) << log;
  got = Received();
  // The two packets of the reads are still in the history, so the writes are at 2 and 3.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2].substr(0, 2), "FC");  // 5 + 4 * 61 data bytes + 3
  EXPECT_EQ(got[2].substr(4, 20), "2B2000100001" "11223300");
  EXPECT_EQ(got[3].substr(4), "2B200010F401" "1122333D");

  // The words come back in the order the chip sends the bytes.
  std::vector<uint32_t> back(2);
  CaptureStdout([&] { EXPECT_EQ(m_sbl->ReadMemory32(0x20001000, 2, back.data()), 0); });
  // Compared as bytes because the words are not converted: on a little-endian host back[0] holds
  // 0x00332211 although 0x11223300 was written.
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(back.data());
  EXPECT_EQ(Hex({bytes, bytes + 8}), "1122330011223301");
}

TEST_F(Bootloader, MemoryWriteRefusalsAndNak) {
  Start({"--synced", "--fault", "nak:MEMORY_WRITE@3"});
  std::vector<uint32_t> words(62, 0);
  std::string log = CaptureStdout([&] {
    // 49 words are 196 bytes and end at 0x20000FC4, inside the stack area. The 48 words further
    // down end exactly at its start, 0x20000FC0, and are accepted.
    EXPECT_EQ(m_sbl->WriteMemory32(0x20000F00, 49, words.data()), -1);
    EXPECT_EQ(m_sbl->WriteMemory32(0x20000100, 1, words.data()), -1);
    // Refused for its alignment, with -1, where ReadMemory32 returns 2 for the same mistake.
    EXPECT_EQ(m_sbl->WriteMemory32(0x20000F02, 1, words.data()), -1);
  });
  EXPECT_EQ(Count(log, "<ERROR>\t<Bootloader>\twriteMemory32(): Writing to bootloader work memory/stack: "
                       "0x20000000--0x2000016F, 0x20000FC0--0x20000FFF\n"),
            2u)
      << log;
  EXPECT_NE(log.find("<ERROR>\t<Bootloader>\tWriteMemory32(): Start address (0x20000F02) must be a multiple of 4.\n"),
            std::string::npos);
  EXPECT_TRUE(Received().empty());

  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->WriteMemory32(0x20000F00, 48, words.data()), 0); });
  EXPECT_TRUE(log.empty()) << log;
  // Refused calls send nothing, so the 48 words were write 1, and these 62 words make writes 2 and
  // 3. The NAK hits the second chunk at 0x200010F4, but the message names the start address of the
  // whole call.
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->WriteMemory32(0x20001000, 62, words.data()), 1); });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tWriteMemory32(): Device NACK command for address 0x20001000\n");
  EXPECT_EQ(Received().size(), 3u);
}

TEST_F(Bootloader, SizeReadFailuresChangeNothing) {
  Start({"--synced", "--fault", "nak:MEMORY_READ@1", "--fault", "bad_checksum:MEMORY_READ@2"});
  uint32_t size = 5;
  std::string log = CaptureStdout([&] {
    EXPECT_EQ(m_sbl->ReadFlashSize(&size), 1);
    EXPECT_EQ(m_sbl->ReadRamSize(&size), 1);
  });
  EXPECT_NE(log.find("<ERROR>\t<Bootloader>\tFailed to read device FLASH size!!!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("<ERROR>\t<Bootloader>\tFailed to read device RAM size!!!\n"), std::string::npos) << log;
  // Neither the caller's value nor the stored sizes change. With both sizes still 0, later range
  // checks go on refusing.
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(m_sbl->m_flashsize, 0u);
  EXPECT_EQ(m_sbl->m_ramsize, 0u);
}

TEST_F(Bootloader, EraseCoversEveryPageTheRangeTouches) {
  StartReady();
  std::string log = CaptureStdout([&] {
    // Zero bytes erase nothing. 4096 bytes take one page and 4097 take two; 0x1800 + 0x1000 ends
    // at 0x2800 and so touches pages 1 and 2.
    EXPECT_EQ(m_sbl->EraseFlashRange(0, 0), 0);
    EXPECT_EQ(m_sbl->EraseFlashRange(0, 4096), 0);
    EXPECT_EQ(m_sbl->EraseFlashRange(0, 4097), 0);
    EXPECT_EQ(m_sbl->EraseFlashRange(0x1000, 1), 0);
    EXPECT_EQ(m_sbl->EraseFlashRange(0x1800, 0x1000), 0);
  });
  // One progress line per page: the four non-empty calls each reach 100%, and the two calls with
  // two pages also pass 50%.
  EXPECT_EQ(Count(log, "<INFO>\t<Bootloader>\tErasing Flash Now: 100.00%\n"), 4u) << log;
  EXPECT_EQ(Count(log, "<INFO>\t<Bootloader>\tErasing Flash Now: 50.00%\n"), 2u) << log;
  std::vector<std::string> erases;
  for (const std::string &p : Received())
    if (p.substr(4, 2) == "26") erases.push_back(p.substr(6));
  // The address advances by 4096 from the given start and is not rounded down, hence 0x1800 and
  // 0x2800; the chip erases the page that holds the address.
  const std::vector<std::string> expected = {"00000000", "00000000", "00001000", "00001000", "00001800", "00002800"};
  EXPECT_EQ(erases, expected);
  // Index 2 is the first packet after the two size reads: 4 address bytes + 3 make 07, and with
  // address 0 the checksum equals the code.
  EXPECT_EQ(Received()[2], "0726" "2600000000");
}

TEST_F(Bootloader, EraseFailures) {
  // An erase that gets a NAK is not followed by a status request, so the first status request, the
  // one with the wrong checksum, belongs to the second call.
  StartReady({"--fault", "nak:SECTOR_ERASE@1", "--fault", "bad_checksum:GET_STATUS@1"});
  std::string log = CaptureStdout([&] { EXPECT_EQ(m_sbl->EraseFlashRange(0, 4096), 1); });
  EXPECT_TRUE(log.empty()) << log;
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->EraseFlashRange(0, 4096), 1); });
  EXPECT_NE(log.find("<ERROR>\t<Bootloader>\tErase Flash Range ReadStatus Failed, ret = 1, SBL_SUCCESS: 0\n"),
            std::string::npos)
      << log;
  // A page the chip refuses (outside its flash) reports a bad status.
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->EraseFlashRange(131072, 4096), 1); });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tFlash erase failed. Flash pages may be locked.\n");
}

TEST_F(Bootloader, BankEraseCcfgAndReset) {
  StartReady({"--fault", "silent:BANK_ERASE@2", "--fault", "nak:SET_CCFG@2"});
  std::string log = CaptureStdout([&] {
    EXPECT_EQ(m_sbl->EraseFlashBank(), 0);
    EXPECT_EQ(m_sbl->SetCCFG(0x0B, 0xC5), 0);
  });
  EXPECT_TRUE(log.empty()) << log;
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->EraseFlashBank(), 1); });
  EXPECT_NE(log.find("<ERROR>\t<Bootloader>\tErase Flash Bank failed.\n"), std::string::npos) << log;
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->SetCCFG(1, 2), 1); });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tSet CCFG command NAKed by device.\n");
  std::vector<std::string> got = Received();
  // Counted from the end to pass over the size reads: the last four packets are erase, CCFG,
  // erase, CCFG. In the first CCFG packet 0B is 8 + 3, and 0x2D + 0x0B + 0xC5 gives the checksum
  // FD.
  EXPECT_EQ(got[got.size() - 4], "032C2C");
  EXPECT_EQ(got[got.size() - 3], "0BFD2D0000000B000000C5");
  EXPECT_EQ(Count(m_peer.Output(), "BANK ERASE\n"), 1u);  // the silent one was never carried out
}

TEST_F(Bootloader, WriteFlashRangeThenCrcMatchesTheHost) {
  StartReady();
  std::vector<char> image(256);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
  uint32_t chip_crc = 0;
  std::string log = CaptureStdout([&] {
    // The page has to be erased first, because the chip reports a failure when written flash is
    // programmed again, as the end of this test shows.
    EXPECT_EQ(m_sbl->EraseFlashRange(0x2000, 4096), 0);
    EXPECT_EQ(m_sbl->WriteFlashRange(0x2000, 256, image.data()), 0);
    EXPECT_EQ(m_sbl->CalculateCrc32(0x2000, 256, &chip_crc), 0);
  });
  EXPECT_EQ(chip_crc,
            SblCC2640::CalcCrcLikeChip(reinterpret_cast<const unsigned char *>(image.data()), image.size()));
  EXPECT_NE(log.find("<INFO>\t<Bootloader>\tDownLoading CC2640 Firmware: 50.00%\n"
                     "<INFO>\t<Bootloader>\tDownLoading CC2640 Firmware: 100.00%\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("bootloader will be disabled"), std::string::npos);
  std::vector<std::string> data;
  for (const std::string &p : Received())
    if (p.substr(4, 2) == "24") data.push_back(p);
  // 256 bytes split into 252 and 4, so the size bytes are FF and 07 and each packet counts for
  // half of the progress.
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].substr(0, 2), "FF");
  EXPECT_EQ(data[1].substr(0, 2), "07");
  // The download command carries the start address and the length 0x100; its checksum is 0x21 +
  // 0x20 + 0x01 = 0x42. The CRC command adds a third word, here 0: 0x27 + 0x20 + 0x01 = 0x48.
  EXPECT_NE(m_peer.Output().find("RX 0B422100002000" "00000100\n"), std::string::npos) << m_peer.Output();
  EXPECT_NE(m_peer.Output().find("RX 0F4827000020000000010000000000\n"), std::string::npos);

  // Over unerased flash the chip reports its failure twice and the write ends.
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->WriteFlashRange(0x2000, 4, "\xFF\xFF\xFF\xFF"), 1); });
  // 68 is 0x44, FLASH_FAIL in the status table. The first report leads to one resend, the second
  // ends the write.
  EXPECT_NE(log.find("<ERROR>\t<Bootloader>\tDevice return status: 68\n"
                     "<ERROR>\t<Bootloader>\tDevice return status: 68\n"
                     "<ERROR>\t<Bootloader>\tError during flash download. Failed to read device status.(4)\n"),
            std::string::npos)
      << log;
}

TEST_F(Bootloader, BadStatusAfterAPacketIsResentOnce) {
  StartReady({"--bad-status-at", "1"});
  std::vector<char> image(256, 0x5A);
  std::string log = CaptureStdout([&] { EXPECT_EQ(m_sbl->WriteFlashRange(0, 256, image.data()), 0); });
  // Progress counts packets sent, not bytes stored. Two packets are needed, each worth 50%, so the
  // resend makes a third and ends at 150%.
  EXPECT_NE(log.find("<ERROR>\t<Bootloader>\tDevice return status: 68\n"
                     "<INFO>\t<Bootloader>\tDownLoading CC2640 Firmware: 100.00%\n"
                     "<INFO>\t<Bootloader>\tDownLoading CC2640 Firmware: 150.00%\n"),
            std::string::npos)
      << log;
  uint32_t crc = 0;
  CaptureStdout([&] { EXPECT_EQ(m_sbl->CalculateCrc32(0, 256, &crc), 0); });
  // Equal CRCs show that the repeated packet did not shift or double the data.
  EXPECT_EQ(crc, SblCC2640::CalcCrcLikeChip(reinterpret_cast<const unsigned char *>(image.data()), 256));
}

TEST_F(Bootloader, DownloadFailures) {
  // The first write uses up both bad statuses on its only packet and its resend. The second write
  // is download 2 and gets the NAK. The third sends data packet 3, which stays unanswered, and the
  // fourth fails on status 5.
  StartReady({"--bad-status-at", "1", "--bad-status-at", "2", "--fault", "nak:DOWNLOAD@2", "--fault",
              "silent:SEND_DATA@3", "--fault", "nak:GET_STATUS@5", "--fault", "nak:CRC32@1"});
  std::vector<char> image(8, 0);
  std::string log = CaptureStdout([&] { EXPECT_EQ(m_sbl->WriteFlashRange(0, 8, image.data()), 1); });
  EXPECT_NE(log.find("Failed to read device status.(4)"), std::string::npos) << log;
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->WriteFlashRange(0, 8, image.data()), 1); });
  EXPECT_TRUE(log.empty()) << log;  // NAK of the download command
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->WriteFlashRange(0x100, 8, image.data()), 1); });
  EXPECT_NE(log.find("<ERROR>\t<Bootloader>\tError during flash download. (3)\n"), std::string::npos) << log;
  // Statuses so far: download, packet 1, packet 2 (resend), download, download; the 5th is NAKed.
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->WriteFlashRange(0x200, 8, image.data()), 1); });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tError during download initialization. Failed to read device status after "
                 "sending download command.\n");
  uint32_t crc = 0;
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->CalculateCrc32(0, 8, &crc), 1); });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tDevice NAKed CRC32 command.!!!\n");
}

TEST_F(Bootloader, BootloaderEnableByteOfTheImageIsChecked) {
  // A flash of two pages keeps the tail small and puts the checked byte into the second page.
  StartReady({"--flash-size", "8192"});
  ASSERT_EQ(m_sbl->m_flashsize, 8192u);
  std::vector<char> tail(256, 0);
  // 256 - 37 is 219; from a start at 7936 that is address 8155, which equals 8192 - 37.
  const size_t enable_index = 256 - 37;  // flash size - 37, seen from a start of flash size - 256
  tail[enable_index] = static_cast<char>(0xC5);
  std::string log = CaptureStdout([&] {
    EXPECT_EQ(m_sbl->EraseFlashRange(4096, 4096), 0);
    EXPECT_EQ(m_sbl->WriteFlashRange(8192 - 256, 256, tail.data()), 0);
  });
  EXPECT_EQ(log.find("bootloader will be disabled"), std::string::npos) << log;
  // A different value only produces the warning; the write itself still returns 0. The page is
  // erased again because the first image already filled its tail.
  tail[enable_index] = 0x00;
  log = CaptureStdout([&] {
    EXPECT_EQ(m_sbl->EraseFlashRange(4096, 4096), 0);
    EXPECT_EQ(m_sbl->WriteFlashRange(8192 - 256, 256, tail.data()), 0);
    // An image that ends before the byte is never tested.
    EXPECT_EQ(m_sbl->WriteFlashRange(0, 256, tail.data()), 0);
  });
  EXPECT_EQ(Count(log, "<ERROR>\t<Bootloader>\tWarning: CC2650 bootloader will be disabled.\n"), 1u) << log;
}

TEST_F(Bootloader, CrcOfARamRangeAndOfNeither) {
  StartReady();
  uint32_t crc = 0;
  // The flash is tried before the RAM, so a valid RAM range still logs the flash refusal although
  // the call succeeds.
  std::string log = CaptureStdout([&] { EXPECT_EQ(m_sbl->CalculateCrc32(0x20001000, 16, &crc), 0); });
  EXPECT_EQ(log, "<ERROR>\t<Bootloader>\tAddressInFlash EndAddr > (SBL_CC2640_FLASH_START_ADDRESS + m_flashsize)\n");
  const std::vector<unsigned char> zeros(16, 0);
  EXPECT_EQ(crc, SblCC2640::CalcCrcLikeChip(zeros.data(), zeros.size()));
  // This address is beyond the flash and below the RAM, so both checks log a refusal and the call
  // returns 2.
  log = CaptureStdout([&] { EXPECT_EQ(m_sbl->CalculateCrc32(0x1F000000, 16, &crc), 2); });
  EXPECT_EQ(log,
            "<ERROR>\t<Bootloader>\tAddressInFlash EndAddr > (SBL_CC2640_FLASH_START_ADDRESS + m_flashsize)\n"
            "<ERROR>\t<Bootloader>\tAddressInRam StartAddress < SBL_CC2640_RAM_START_ADDRESS\n"
            "<ERROR>\t<Bootloader>\tSpecified address range (0x1F000000 + 16 bytes) is not in device FLASH nor RAM\n");
}

}  // namespace
