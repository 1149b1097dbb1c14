/*
 * Talks to a chip's serial bootloader. Each command goes out as one packet of size, checksum, code
 * and data, and is answered by an acknowledge pair; commands that return data are then followed by
 * a checksummed reply that this side acknowledges in turn. Init comes first, because it chooses
 * the port and runs the script, and SendAutoBaud follows before any command. All traffic passes
 * through PortWrite and PortRead, which work only while the slave port is selected. The memory and
 * size readers are built on these same steps.
 */
#include "zor_lora/rom_bootloader.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/crc.h"
#include "util/data_convert_util.h"
#include "util/eintr.h"
#include "util/log.h"
#include "zor_lora/zor_lora_serial.h"
#include "zor_lora/zor_lora_serial_slave.h"

// POSIX leaves this declaration to the program; RunScript passes the environment on to the script.
extern char **environ;

using namespace sbl;

namespace {

struct CodeName {
  uint8_t code;
  const char *name;
};

// The chip's own names; "SENG" is how the system has always spelled it.
const CodeName kCommandNames[] = {
    {CMD_PING, "CMD_PING"},
    {CMD_DOWNLOAD, "CMD_DOWNLOAD"},
    {CMD_GET_STATUS, "CMD_GET_STATUS"},
    {CMD_SEND_DATA, "CMD_SENG_DATA"},
    {CMD_RESET, "CMD_RESET"},
    {CMD_SECTOR_ERASE, "CMD_SECTOR_ERASE"},
    {CMD_CRC32, "CMD_CRC32"},
    {CMD_GET_CHIP_ID, "CMD_GET_CHIP_ID"},
    {CMD_MEMORY_READ, "CMD_MEMORY_READ"},
    {CMD_MEMORY_WRITE, "CMD_MEMORY_WRITE"},
    {CMD_BANK_ERASE, "CMD_BANK_ERASE"},
    {CMD_SET_CCFG, "CMD_SET_CCFG"},
};

const CodeName kStatusNames[] = {
    {CMD_RET_SUCCESS, "SUCCESS"},         {CMD_RET_UNKNOWN_CMD, "UNKNOWN_CMD"},
    {CMD_RET_INVALID_CMD, "INVALID_CMD"}, {CMD_RET_INVALID_ADR, "INVALID_ADR"},
    {CMD_RET_FLASH_FAIL, "FLASH_FAIL"},
};

// Runs a script of the installation and waits for it. The path is executed
// directly, never handed to a shell as a command line; a script without a
// "#!" line is still run by sh, as the shell itself would do.
void RunScript(const std::string &path) {
  pid_t pid = -1;
  char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
  // posix_spawn returns the error number itself rather than setting errno, so the result is
  // compared directly.
  int err = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
  if (err == ENOEXEC) {
    char *sh_argv[] = {const_cast<char *>("sh"), const_cast<char *>(path.c_str()), nullptr};
    err = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, sh_argv, environ);
  }
  // Without a child there is no valid pid to wait for.
  if (err != 0) return;
  int status = 0;
  // Waiting keeps Init from returning before the script has ended, and it also reaps the child.
  // The script's exit status is not passed on.
  RetryEintr([&] { return waitpid(pid, &status, 0); });
}

}  // namespace

// Creates and owns both serial objects, but their initialisation is left to Init. Until Init
// selects the slave port, m_use_slave is 0 and reads and writes return -1. A null script name
// selects the built-in path.
SblCC2640::SblCC2640(const char *slave_port, const char *master_port, const char *slave_script,
                     const char *master_script)
    : m_baudrate(0),
      m_master_serial(new CZorLoraSerial(master_port)),
      m_slave_serial(new CZorLoraSerialSlave(slave_port)),
      m_flashsize(0),
      m_ramsize(0),
      m_use_slave(0),
      m_slave_script(slave_script != nullptr ? slave_script : kSlaveBootloaderScript),
      m_master_script(master_script != nullptr ? master_script : kMasterBootloaderScript) {}

SblCC2640::~SblCC2640() {
  delete m_master_serial;
  m_master_serial = nullptr;
  delete m_slave_serial;
  m_slave_serial = nullptr;
  m_use_slave = 0;
  m_flashsize = 0xFFFFFFFFu;
  m_ramsize = 0xFFFFFFFFu;
  m_baudrate = 0xFFFFFFFFu;
}

// The port is initialised before its script runs. The result is success whatever the port or the
// script did; whether the chip listens only shows at SendAutoBaud.
int SblCC2640::Init(uint8_t port) {
  if (port != 0) {
    m_use_slave = 1;
    m_slave_serial->InitSlave();
    RunScript(m_slave_script);
  } else {
    m_use_slave = 0;
    m_master_serial->Init();
    RunScript(m_master_script);
  }
  return SBL_SUCCESS;
}

int SblCC2640::PortWrite(const char *data, int len) {
  if (m_use_slave == 0) return -1;
  return m_slave_serial->SerialWriteControlSlave(data, len);
}

// The reply loops add up positive counts only, so a -1 from here looks like silence to them and
// they run until their limit.
int SblCC2640::PortRead(unsigned char *buf, int size) {
  if (m_use_slave == 0) return -1;
  return m_slave_serial->SerialReadControlSlave(buf, size);
}

// The sum starts from the command code and adds the data bytes modulo 256, so a command without
// data has its own code as checksum. The size byte is not covered.
uint8_t SblCC2640::GenerateCheckSum(uint8_t cmd, const char *data, uint32_t len) {
  return Sum8(data, len, cmd);
}

// A full chunk means more bytes may be waiting, so reading goes on until a read comes back short,
// empty or failed. The result is that last read's value, not the number of bytes dropped.
int SblCC2640::ClearBuffer() {
  unsigned char junk[kClearBufferChunk];
  int ret = 0;
  do {
    ret = PortRead(junk, kClearBufferChunk);
  } while (ret == kClearBufferChunk);
  return ret;
}

// Success means only that the port accepted the packet; the chip's verdict must be fetched with
// GetCmdResponse.
int SblCC2640::SendCmd(uint32_t cmd, const char *data, uint32_t len) {
  // The size byte holds at most 255: a longer packet would go out with a
  // wrapped size and the chip would take the rest as the next packet.
  if (len > kMaxCmdData || (len > 0 && data == nullptr)) {
    LOG_RAW("<DEBUG>\t<Bootloader>\tSendCmd failed!!!\n");
    return SBL_ERROR;
  }
  char packet[kCmdHeaderLen + kMaxCmdData];
  const uint8_t code = static_cast<uint8_t>(cmd & 0xFF);
  // The size counts the header as well: a memory read with 6 data bytes goes out as 9.
  packet[0] = static_cast<char>(len + kCmdHeaderLen);
  packet[1] = static_cast<char>(GenerateCheckSum(code, data, len));
  packet[2] = static_cast<char>(code);
  if (len > 0) std::memcpy(packet + kCmdHeaderLen, data, len);
  // Leftovers of an earlier exchange are dropped just before the write, so that the next bytes
  // read belong to this command. Clearing after the write could throw away the answer.
  ClearBuffer();
  if (PortWrite(packet, static_cast<int>(len + kCmdHeaderLen)) > 0) return SBL_SUCCESS;
  LOG_RAW("<DEBUG>\t<Bootloader>\tSendCmd failed!!!\n");
  return SBL_ERROR;
}

// Closes an exchange in which the chip sent data: the chip is told whether its packet was
// accepted. The commands that get only an acknowledge pair do not use it.
int SblCC2640::SendCmdResponse(bool ack) {
  const char reply[2] = {0x00, static_cast<char>(ack ? kAck : kNak)};
  if (PortWrite(reply, 2) != 2) {
    LOG_RAW("<DEBUG>\t<Bootloader>\tSendCmdRespinse to bootloader failed!!!\n");
    return SBL_ERROR;
  }
  return SBL_SUCCESS;
}

// A refusal by the chip is also a valid answer, so the result is SBL_SUCCESS for both ACK and NAK
// and the caller must check ack as well. SBL_ERROR means that no answer came or that it was not
// understood. Each poll sleeps first, and at least one is made even when max_polls is 0.
int SblCC2640::GetCmdResponse(bool &ack, uint32_t max_polls) {
  ack = false;
  unsigned char reply[2] = {0, 0};
  int got = 0;
  uint32_t poll = 1;
  while (true) {
    usleep(kAckPollUs);
    got = PortRead(reply, 2);
    if (got == 2) {
      if (reply[0] == 0x00 && reply[1] == kAck) {
        ack = true;
        return SBL_SUCCESS;
      }
      if (reply[0] == 0x00 && reply[1] == kNak) return SBL_SUCCESS;
      LOG_RAW(
          "<DEBUG>\t<Bootloader>\tGetCmdResponse ACK/NAK not received. Expected 0x00 0xCC or 0x00 0x33, "
          "received: %s\n",
          zorlog::HexDump(reply, 2).c_str());
      return SBL_ERROR;
    }
    // A lone byte is dropped: the pair must arrive in one read.
    if (poll >= max_polls) break;
    ++poll;
  }
  LOG_RAW("<ERROR>\t<Bootloader>\tGetCmdResponse failed!!! bytesRecv: %d,%s\n", got, zorlog::HexDump(reply, 2).c_str());
  return SBL_ERROR;
}

// On entry len is the capacity of buf; on success it becomes the number of data bytes, which may
// be smaller, so callers that need a fixed size must compare it. When the data runs out early len
// holds the partial count, and on the other errors it stays as it was. Header and data share one
// budget of max_reads.
int SblCC2640::GetResponseData(char *buf, uint32_t &len, uint32_t max_reads) {
  unsigned char header[kRspHeaderLen] = {0, 0};
  uint32_t header_got = 0;
  uint32_t attempt = 1;
  while (true) {
    // The header may arrive one byte at a time, so each read asks just for the missing part and
    // continues where the last one stopped.
    const int n = PortRead(header + header_got, static_cast<int>(kRspHeaderLen - header_got));
    if (n > 0) header_got += static_cast<uint32_t>(n);
    if (header_got == kRspHeaderLen) break;
    if (attempt >= max_reads) {
      LOG_RAW("<ERROR>\t<Bootloader>\tGet Response Data Header Failed,Header: %s\n",
              zorlog::HexDump(header, kRspHeaderLen).c_str());
      return SBL_ERROR;
    }
    ++attempt;
  }

  // Size bytes 0 and 1 wrap to huge counts here and are refused with the rest.
  const uint32_t capacity = len;
  // The size byte includes the 2 header bytes: a chip id reply has size 6 and leaves 4 data bytes.
  const uint32_t expected = static_cast<uint32_t>(header[0]) - kRspHeaderLen;
  if (expected > capacity) {
    LOG_RAW("<ERROR>\t<Bootloader>\tDevice sending more data than expect,Max expected was: %u, send was: %u\n",
            capacity, expected);
    return SBL_ERROR;
  }

  unsigned char *data = reinterpret_cast<unsigned char *>(buf);
  uint32_t got = 0;
  while (true) {
    // A reply of size 2 carries no data; the read is skipped and the loop ends at once.
    if (got < expected) {
      const int n = PortRead(data + got, static_cast<int>(expected - got));
      if (n > 0) got += static_cast<uint32_t>(n);
    }
    if (got == expected) break;
    ++attempt;
    if (attempt >= max_reads) {
      len = got;
      LOG_RAW(
          "<ERROR>\t<Bootloader>\tGet Response Data fewer than expected,expected was: %u, Getdata was: %u, "
          "data:%s\n",
          expected, got, zorlog::HexDump(data, expected).c_str());
      return SBL_ERROR;
    }
  }

  // The sum covers the data bytes alone, unlike a command's checksum, which starts from the code.
  const uint8_t sum = Sum8(data, expected);
  if (sum != header[1]) {
    LOG_RAW("<ERROR>\t<Bootloader>\tGet Response Data checksum error,Headerchecksum: %u, Datachecksum: %u\n",
            static_cast<unsigned>(header[1]), static_cast<unsigned>(sum));
    return SBL_ERROR;
  }
  len = expected;
  return SBL_SUCCESS;
}

// The chip works out the line speed from these two equal bytes. They are not a packet, so they
// bypass SendCmd, and the buffer has to be cleared here. A NAK still returns SBL_SUCCESS with ack
// false.
int SblCC2640::SendAutoBaud(bool &ack) {
  ack = false;
  ClearBuffer();
  const char bytes[2] = {static_cast<char>(kAutoBaudByte), static_cast<char>(kAutoBaudByte)};
  if (PortWrite(bytes, 2) < 2) return SBL_ERROR;
  if (GetCmdResponse(ack, kAckPolls) != SBL_SUCCESS) {
    LOG_RAW("<ERROR>\t<Bootloader>\tNo response from device. Device may not be in bootloader mode. Reset device "
            "and try again.\n");
    return SBL_ERROR;
  }
  // The rate is recorded only once the chip has confirmed it.
  if (ack) m_baudrate = m_slave_serial->m_baud;
  return SBL_SUCCESS;
}

// Here a NAK counts as failure, so success means that the chip both answered and accepted.
int SblCC2640::Ping() {
  if (SendCmd(CMD_PING, nullptr, 0) != SBL_SUCCESS) return SBL_ERROR;
  bool ack = false;
  if (GetCmdResponse(ack, kAckPolls) != SBL_SUCCESS) {
    LOG_RAW("<ERROR>\t<Bootloader>\tPing CC2640 failed!!!\n");
    return SBL_ERROR;
  }
  return ack ? SBL_SUCCESS : SBL_ERROR;
}

int SblCC2640::ResetCC2640() {
  if (SendCmd(CMD_RESET, nullptr, 0) != SBL_SUCCESS) return SBL_ERROR;
  bool ack = false;
  if (GetCmdResponse(ack, kAckPolls) != SBL_SUCCESS) return SBL_ERROR;
  if (!ack) {
    LOG_RAW("<ERROR>\t<Bootloader>\tReset CC2640 failed!!!\n");
    return SBL_ERROR;
  }
  return SBL_SUCCESS;
}

// An ACK to a command only says that the packet was received; the outcome of that command is asked
// for with this one.
int SblCC2640::ReadStatus(uint32_t *status) {
  if (SendCmd(CMD_GET_STATUS, nullptr, 0) != SBL_SUCCESS) return SBL_ERROR;
  bool ack = false;
  if (GetCmdResponse(ack, kAckPolls) != SBL_SUCCESS || !ack) return SBL_ERROR;
  char value[1] = {0};
  uint32_t len = sizeof value;
  if (GetResponseData(value, len, kResponseReads) != SBL_SUCCESS) {
    // Even a failed read is answered, with a NAK, so that the chip is not left waiting for the end
    // of the exchange.
    SendCmdResponse(false);
    return SBL_ERROR;
  }
  SendCmdResponse(true);
  // An empty reply reads as 0. The cast stops a code of 0x80 or more from being sign-extended
  // where char is signed.
  if (status != nullptr) *status = len > 0 ? static_cast<uint8_t>(value[0]) : 0;
  return SBL_SUCCESS;
}

int SblCC2640::ReadDeviceId(unsigned char *id) {
  if (SendCmd(CMD_GET_CHIP_ID, nullptr, 0) != SBL_SUCCESS) return SBL_ERROR;
  bool ack = false;
  if (GetCmdResponse(ack, kAckPolls) != SBL_SUCCESS || !ack) return SBL_ERROR;
  char value[4] = {0};
  uint32_t len = sizeof value;
  if (GetResponseData(value, len, kResponseReads) != SBL_SUCCESS) {
    SendCmdResponse(false);
    return SBL_ERROR;
  }
  // GetResponseData only refuses replies that are too long, so a well-formed but shorter one has
  // to be caught here before id is written.
  if (len < sizeof value) {
    SendCmdResponse(false);
    LOG_RAW("<ERROR>\t<Bootloader>\tDidn't receive 4 Bytes!!!\n");
    return SBL_ERROR;
  }
  SendCmdResponse(true);
  if (id != nullptr) std::memcpy(id, value, sizeof value);
  return SBL_SUCCESS;
}

// Reads in chunks, each a full exchange of command, acknowledge, data and acknowledge. If a later
// chunk fails, the words of the earlier ones are already in data.
int SblCC2640::ReadMemory32(uint32_t start_address, uint32_t unit_count, uint32_t *data) {
  if ((start_address & 0x03) != 0) {
    LOG_RAW("<ERROR>\t<Bootloader>\tReadMemory32(): Start address (0x%08X) must be a multiple of 4.\n", start_address);
    return SBL_ARGUMENT_ERROR;
  }
  if (unit_count == 0) return SBL_SUCCESS;
  if (data == nullptr) return SBL_ARGUMENT_ERROR;
  for (uint32_t done = 0, chunk = 0; done < unit_count; done += chunk) {
    // kMaxReadWords must not exceed 63: the reply's size byte counts 4 bytes for each word plus 2
    // for the header, so 63 words give 254 and 64 would need 258.
    chunk = unit_count - done < kMaxReadWords ? unit_count - done : kMaxReadWords;
    const uint32_t address = start_address + 4 * done;
    char cmd[6];
    CDataConvertUtil::UlToCharArray(address, reinterpret_cast<unsigned char *>(cmd));
    cmd[4] = static_cast<char>(kAccessType32);
    cmd[5] = static_cast<char>(chunk);
    if (SendCmd(CMD_MEMORY_READ, cmd, sizeof cmd) != SBL_SUCCESS) return SBL_ERROR;
    bool ack = false;
    if (GetCmdResponse(ack, kAckPolls) != SBL_SUCCESS || !ack) return SBL_ERROR;
    char words[4 * kMaxReadWords];
    uint32_t len = 4 * chunk;
    if (GetResponseData(words, len, kResponseReads) != SBL_SUCCESS) {
      SendCmdResponse(false);
      return SBL_ERROR;
    }
    if (len < 4 * chunk) {
      SendCmdResponse(false);
      LOG_RAW("<ERROR>\t<Bootloader>\tReadMemory32(),Did not receive 4Bytes\n");
      return SBL_ERROR;
    }
    // The bytes are kept in the order the chip sent them.
    std::memcpy(data + done, words, 4 * chunk);
    SendCmdResponse(true);
  }
  return SBL_SUCCESS;
}

// The address checks come before the test for an empty write, so a misaligned address is an error
// even with no words. A failure partway leaves the earlier chunks written on the chip.
int SblCC2640::WriteMemory32(uint32_t start_address, uint32_t unit_count, const uint32_t *data) {
  if ((start_address & 0x03) != 0) {
    LOG_RAW("<ERROR>\t<Bootloader>\tWriteMemory32(): Start address (0x%08X) must be a multiple of 4.\n",
            start_address);
    return SBL_MEMORY_ARGUMENT_ERROR;
  }
  // The bootloader runs from these areas while it serves the command, and writing over them would
  // break it in the middle of the session.
  if (AddressInBLWorkMemory(start_address, 4 * unit_count)) {
    LOG_RAW("<ERROR>\t<Bootloader>\twriteMemory32(): Writing to bootloader work memory/stack: 0x%08X--0x%08X, "
            "0x%08X--0x%08X\n",
            kBlWorkMemoryStart, kBlWorkMemoryEnd, kBlStackStart, kBlStackEnd);
    return SBL_MEMORY_ARGUMENT_ERROR;
  }
  if (unit_count == 0) return SBL_SUCCESS;
  if (data == nullptr) return SBL_MEMORY_ARGUMENT_ERROR;
  for (uint32_t done = 0, chunk = 0; done < unit_count; done += chunk) {
    // The limit here can be at most 61 words: 3 header bytes, 4 of address, 1 of access type and
    // 244 of data make 252, while 62 words would make 256, too much for the size byte.
    chunk = unit_count - done < kMaxWriteWords ? unit_count - done : kMaxWriteWords;
    char cmd[5 + 4 * kMaxWriteWords];
    unsigned char *out = reinterpret_cast<unsigned char *>(cmd);
    CDataConvertUtil::UlToCharArray(start_address + 4 * done, out);
    cmd[4] = static_cast<char>(kAccessType32);
    // Word i starts at byte 5 + 4 * i, behind the address and the access type; word 2 fills bytes
    // 13 to 16.
    for (uint32_t i = 0; i < chunk; ++i) CDataConvertUtil::UlToCharArray(data[done + i], out + 5 + 4 * i);
    if (SendCmd(CMD_MEMORY_WRITE, cmd, 5 + 4 * chunk) != SBL_SUCCESS) return SBL_ERROR;
    bool ack = false;
    if (GetCmdResponse(ack, kAckPolls) != SBL_SUCCESS) return SBL_ERROR;
    if (!ack) {
      LOG_RAW("<ERROR>\t<Bootloader>\tWriteMemory32(): Device NACK command for address 0x%08X\n", start_address);
      return SBL_ERROR;
    }
  }
  return SBL_SUCCESS;
}

int SblCC2640::ReadFlashSize(uint32_t *flash_size) {
  uint32_t word = 0;
  if (ReadMemory32(kFlashSizeRegister, 1, &word) != SBL_SUCCESS) {
    LOG_RAW("<ERROR>\t<Bootloader>\tFailed to read device FLASH size!!!\n");
    return SBL_ERROR;
  }
  // ReadMemory32 keeps the chip's byte order, so the first byte is taken by position and the
  // host's byte order does not matter. A value of 32 means 32 flash pages.
  const uint8_t first = reinterpret_cast<const uint8_t *>(&word)[0];
  m_flashsize = static_cast<uint32_t>(first) * kFlashPageSize;
  if (flash_size != nullptr) *flash_size = m_flashsize;
  return SBL_SUCCESS;
}

int SblCC2640::ReadRamSize(uint32_t *ram_size) {
  uint32_t word = 0;
  if (ReadMemory32(kRamSizeRegister, 1, &word) != SBL_SUCCESS) {
    LOG_RAW("<ERROR>\t<Bootloader>\tFailed to read device RAM size!!!\n");
    return SBL_ERROR;
  }
  const uint8_t first = reinterpret_cast<const uint8_t *>(&word)[0];
  // The mask keeps the index between 0 and 3 whatever the other bits hold; a first byte of 0x07
  // selects entry 3.
  m_ramsize = kRamSizes[first & 0x03];
  if (ram_size != nullptr) *ram_size = m_ramsize;
  return SBL_SUCCESS;
}

// Tells whether the range shares at least one byte with the work memory or the stack, whose end
// addresses are inclusive. An empty range touches nothing and must return early, because its last
// address would lie before its first.
bool SblCC2640::AddressInBLWorkMemory(uint32_t start_address, uint32_t byte_count) {
  if (byte_count == 0) return false;
  // In 64 bits so that a range running past 0xFFFFFFFF cannot wrap below the areas.
  const uint64_t first = start_address;
  // Start 0xFFFFFFFC with 8 bytes ends at 0x100000003; in 32 bits that would become 3.
  const uint64_t last = first + byte_count - 1;
  const bool in_work = first <= kBlWorkMemoryEnd && last >= kBlWorkMemoryStart;
  const bool in_stack = first <= kBlStackEnd && last >= kBlStackStart;
  return in_work || in_stack;
}

// A null pointer and a code missing from the table both give the fallback text, so the result can
// always be printed.
std::string SblCC2640::GetCmdString(const uint8_t *cmd) {
  if (cmd != nullptr) {
    for (const CodeName &entry : kCommandNames) {
      if (entry.code == *cmd) return entry.name;
    }
  }
  return "Unknown command";
}

std::string SblCC2640::GetCmdStatusString(const uint8_t *status) {
  if (status != nullptr) {
    for (const CodeName &entry : kStatusNames) {
      if (entry.code == *status) return entry.name;
    }
  }
  return "Unknown status";
}
