// Flash work of the ROM bootloader client: range tests, erase, download, CRC
// and the location of the transceiver image.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "zor_lora/rom_bootloader.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "zor_lora/zor_lora_serial.h"

using namespace sbl;

namespace {

// End of a range in 64 bits, so that start + count cannot wrap past 0xFFFFFFFF
// into a range that looks valid.
uint64_t RangeEnd(uint32_t start_address, uint32_t byte_count) {
  // The cast has to come before the addition: 0xFFFFFFFC + 8 gives 0x100000004 here, while a
  // 32-bit sum would give 4 and pass the range tests below.
  return static_cast<uint64_t>(start_address) + byte_count;
}

}  // namespace

// Flash starts at address 0, so an unsigned start needs no lower bound and only the end is
// compared. A range ending exactly at m_flashsize passes; while m_flashsize is 0, any non-zero
// count is refused.
bool SblCC2640::AddressInFlash(uint32_t start_address, uint32_t byte_count) {
  if (RangeEnd(start_address, byte_count) > static_cast<uint64_t>(SBL_CC2640_FLASH_START_ADDRESS) + m_flashsize) {
    LOG_RAW("<ERROR>\t<Bootloader>\tAddressInFlash EndAddr > (SBL_CC2640_FLASH_START_ADDRESS + m_flashsize)\n");
    return false;
  }
  return true;
}

bool SblCC2640::AddressInRam(uint32_t start_address, uint32_t byte_count) {
  if (start_address < SBL_CC2640_RAM_START_ADDRESS) {
    LOG_RAW("<ERROR>\t<Bootloader>\tAddressInRam StartAddress < SBL_CC2640_RAM_START_ADDRESS\n");
    return false;
  }
  // The end is exclusive: with m_ramsize 20480 the limit is 0x20005000, so 4 bytes at 0x20004FFC
  // pass and 8 bytes there do not.
  if (RangeEnd(start_address, byte_count) > static_cast<uint64_t>(SBL_CC2640_RAM_START_ADDRESS) + m_ramsize) {
    LOG_RAW("<ERROR>\t<Bootloader>\tAddressInRam EndAddr > (SBL_CC2640_RAM_START_ADDRESS + m_ramsize)\n");
    return false;
  }
  return true;
}

// Rounds down, so 4095 is on page 0 and 4096 on page 1.
uint32_t SblCC2640::AddressToPage(uint32_t address) { return address / kFlashPageSize; }

// Erases page by page, and each page must be acknowledged and report a good status before the next
// is sent. Whole pages go, including bytes outside the range that share its first or last page.
// After a failure the pages already done stay erased.
int SblCC2640::EraseFlashRange(uint32_t start_address, uint32_t byte_count) {
  // An empty range has no last byte: at address 0 the subtraction below would wrap, and at 4100
  // the count would come to one page and erase it.
  if (byte_count == 0) return SBL_SUCCESS;
  // Counted over the pages the range touches, so that a start inside a page
  // does not leave the range's last page unerased.
  const uint64_t last = RangeEnd(start_address, byte_count) - 1;
  // For 8 bytes at 4092 the last byte is 4099, so pages 0 and 1 are touched and the result is 1 -
  // 0 + 1 = 2, although the range is far shorter than a page.
  const uint32_t pages = static_cast<uint32_t>(last / kFlashPageSize) - AddressToPage(start_address) + 1;
  for (uint32_t i = 0; i < pages; ++i) {
    char cmd[4];
    // The address keeps the start's offset within its page: a start of 4092 sends 4092 and then
    // 8188, one address inside each touched page.
    CDataConvertUtil::UlToCharArray(start_address + kFlashPageSize * i, reinterpret_cast<unsigned char *>(cmd));
    if (SendCmd(CMD_SECTOR_ERASE, cmd, sizeof cmd) != SBL_SUCCESS) return SBL_ERROR;
    bool ack = false;
    // A response can arrive and still be a refusal, so both the return value and ack are tested.
    if (GetCmdResponse(ack, kAckPolls) != SBL_SUCCESS || !ack) return SBL_ERROR;
    // The acknowledgement covers only the command packet; whether the erase itself worked is
    // learned from the status byte.
    uint32_t status = 0;
    const int ret = ReadStatus(&status);
    if (ret != SBL_SUCCESS) {
      LOG_RAW("<ERROR>\t<Bootloader>\tErase Flash Range ReadStatus Failed, ret = %d, SBL_SUCCESS: %d\n", ret,
              SBL_SUCCESS);
      return SBL_ERROR;
    }
    if (status != CMD_RET_SUCCESS) {
      LOG_RAW("<ERROR>\t<Bootloader>\tFlash erase failed. Flash pages may be locked.\n");
      return SBL_ERROR;
    }
    const float percent = static_cast<float>(i + 1) / static_cast<float>(pages) * 100.0f;
    LOG_RAW("<INFO>\t<Bootloader>\tErasing Flash Now: %2.2f%%\n", static_cast<double>(percent));
  }
  return SBL_SUCCESS;
}

// SBL_SUCCESS here means that the command was acknowledged; unlike EraseFlashRange, this method
// does not read the status afterwards.
int SblCC2640::EraseFlashBank() {
  if (SendCmd(CMD_BANK_ERASE, nullptr, 0) != SBL_SUCCESS) return SBL_ERROR;
  usleep(kBankEraseSettleUs);
  bool ack = false;
  if (GetCmdResponse(ack, kAckPolls) != SBL_SUCCESS) {
    LOG_RAW("<ERROR>\t<Bootloader>\tErase Flash Bank failed.\n");
    return SBL_ERROR;
  }
  return ack ? SBL_SUCCESS : SBL_ERROR;
}

// Announces the address and size of the data packets that follow. Both argument checks run before
// anything is sent, so SBL_ARGUMENT_ERROR means the chip has seen no command.
int SblCC2640::CmdDownload(uint32_t start_address, uint32_t byte_count) {
  if (!AddressInFlash(start_address, byte_count)) {
    LOG_RAW("<ERROR>\t<Bootloader>\tFlash download: address range (0x%08X + %u bytes) is not in device FLASH nor "
            "RAM\n",
            start_address, byte_count);
    return SBL_ARGUMENT_ERROR;
  }
  // The two low bits are the remainder of a division by 4: 10 leaves 2 and is refused, 12 leaves 0
  // and passes.
  if ((byte_count & 0x03) != 0) {
    LOG_RAW("<ERROR>\t<Bootloader>\tFlash download: Byte count must be a multiple of 4\n");
    return SBL_ARGUMENT_ERROR;
  }
  char cmd[8];
  unsigned char *out = reinterpret_cast<unsigned char *>(cmd);
  CDataConvertUtil::UlToCharArray(start_address, out);
  CDataConvertUtil::UlToCharArray(byte_count, out + 4);
  if (SendCmd(CMD_DOWNLOAD, cmd, sizeof cmd) != SBL_SUCCESS) return SBL_ERROR;
  bool ack = false;
  if (GetCmdResponse(ack, kAckPolls) != SBL_SUCCESS) return SBL_ERROR;
  return ack ? SBL_SUCCESS : SBL_ERROR;
}

// Sends one packet of an announced download and waits for its acknowledgement. Reading the status
// is left to the caller.
int SblCC2640::CmdSendData(const char *data, uint32_t len) {
  // The size byte counts the 3 header bytes too, so 252 data bytes already bring it to its maximum
  // of 255.
  if (len > kMaxCmdData) {
    LOG_RAW("Error: Byte count exceeds maximum transfer size, ByteCount: %u, MaxBytes: %u\n", len, kMaxCmdData);
    return SBL_ERROR;
  }
  if (SendCmd(CMD_SEND_DATA, data, len) != SBL_SUCCESS) return SBL_ERROR;
  usleep(kSendDataSettleUs);
  bool ack = false;
  if (GetCmdResponse(ack, kAckPolls) != SBL_SUCCESS) return SBL_ERROR;
  return ack ? SBL_SUCCESS : SBL_ERROR;
}

// Announces the range with CmdDownload, then sends it in packets, reading the status after each
// one. It does not erase, so the pages must have been erased beforehand.
int SblCC2640::WriteFlashRange(uint32_t start_address, uint32_t byte_count, const char *data) {
  if (byte_count > 0 && data == nullptr) return SBL_ARGUMENT_ERROR;
  // Rounds up and serves only the progress figure: 1000 bytes make 3 full packets and one of 244,
  // so 4.
  const float total_packets =
      static_cast<float>(byte_count / kMaxCmdData + (byte_count % kMaxCmdData != 0 ? 1 : 0));

  // Position within data of the byte that keeps the bootloader enabled. With 131072 bytes of flash
  // and a start of 126976 it is 4059. If the start lies beyond that byte, the unsigned subtraction
  // wraps to a huge value and the test below is false. A mismatch is only logged; the write goes
  // on.
  const uint32_t enable_offset = m_flashsize - kCcfgBootloaderEnableFromEnd - start_address;
  if (enable_offset < byte_count && static_cast<uint8_t>(data[enable_offset]) != kCcfgBootloaderEnabled) {
    LOG_RAW("<ERROR>\t<Bootloader>\tWarning: CC2650 bootloader will be disabled.\n");
  }

  std::vector<tTransfer> transfers;
  // One transfer covers the whole range, and its expect_ack of 1 turns on the status check after
  // each packet.
  transfers.push_back(tTransfer{start_address, byte_count, 0, 1});

  uint32_t sent_packets = 0;
  for (const tTransfer &transfer : transfers) {
    if (transfer.byte_count == 0) continue;
    // The range and multiple-of-4 checks happen in there, and its result is passed on unchanged,
    // so callers can see SBL_ARGUMENT_ERROR.
    int ret = CmdDownload(transfer.start_address, transfer.byte_count);
    if (ret != SBL_SUCCESS) return ret;

    uint32_t status = 0;
    ret = ReadStatus(&status);
    if (ret != SBL_SUCCESS) {
      LOG_RAW("<ERROR>\t<Bootloader>\tError during download initialization. Failed to read device status after "
              "sending download command.\n");
      return ret;
    }
    if (status != CMD_RET_SUCCESS) {
      LOG_RAW("<ERROR>\t<Bootloader>\tError during download initialization.Device return status(2): %u\n", status);
      return SBL_ERROR;
    }

    uint32_t offset = 0;
    bool previous_bad_status = false;
    while (offset < transfer.byte_count) {
      const uint32_t remaining = transfer.byte_count - offset;
      // 600 bytes go out as 252, 252 and 96. Since 252 is a multiple of 4, a valid byte count
      // keeps the last packet a multiple of 4 as well.
      const uint32_t len = std::min(remaining, kMaxCmdData);
      const char *packet = data + transfer.data_offset + offset;
      bool ack = false;
      if (SendCmd(CMD_SEND_DATA, packet, len) != SBL_SUCCESS) {
        LOG_RAW("<ERROR>\t<Bootloader>\tError during flash download. (3)\n");
        return SBL_ERROR;
      }
      usleep(kSendDataSettleUs);
      if (GetCmdResponse(ack, kAckPolls) != SBL_SUCCESS || !ack) {
        LOG_RAW("<ERROR>\t<Bootloader>\tError during flash download. (3)\n");
        return SBL_ERROR;
      }
      ++sent_packets;

      if (transfer.expect_ack != 0) {
        ret = ReadStatus(&status);
        if (ret != SBL_SUCCESS) {
          LOG_RAW("<ERROR>\t<Bootloader>\tError during flash download. Failed to read device status(3).\n");
          return ret;
        }
        if (status != CMD_RET_SUCCESS) {
          LOG_RAW("<ERROR>\t<Bootloader>\tDevice return status: %u\n", status);
          if (previous_bad_status) {
            LOG_RAW("<ERROR>\t<Bootloader>\tError during flash download. Failed to read device status.(4)\n");
            return SBL_ERROR;
          }
          previous_bad_status = true;
          // The offset has not moved, so the next pass sends the same packet again. A second bad
          // status in a row ends the write; a good one clears the flag.
          continue;
        }
      }
      const float percent = static_cast<float>(sent_packets) / total_packets * 100.0f;
      LOG_RAW("<INFO>\t<Bootloader>\tDownLoading CC2640 Firmware: %2.2f%%\n", static_cast<double>(percent));
      offset += len;
      previous_bad_status = false;
    }
  }
  return SBL_SUCCESS;
}

int SblCC2640::CalculateCrc32(uint32_t start_address, uint32_t byte_count, uint32_t *crc) {
  // The RAM test runs only once the flash test has refused the range.
  if (!AddressInFlash(start_address, byte_count) && !AddressInRam(start_address, byte_count)) {
    LOG_RAW("<ERROR>\t<Bootloader>\tSpecified address range (0x%08X + %u bytes) is not in device FLASH nor RAM\n",
            start_address, byte_count);
    return SBL_ARGUMENT_ERROR;
  }
  char cmd[12];
  unsigned char *out = reinterpret_cast<unsigned char *>(cmd);
  CDataConvertUtil::UlToCharArray(start_address, out);
  CDataConvertUtil::UlToCharArray(byte_count, out + 4);
  CDataConvertUtil::UlToCharArray(0, out + 8);  // read repeat count
  if (SendCmd(CMD_CRC32, cmd, sizeof cmd) != SBL_SUCCESS) return SBL_ERROR;
  usleep(kCrc32SettleUs);
  bool ack = false;
  if (GetCmdResponse(ack, kAckPolls) != SBL_SUCCESS) return SBL_ERROR;
  if (!ack) {
    LOG_RAW("<ERROR>\t<Bootloader>\tDevice NAKed CRC32 command.!!!\n");
    return SBL_ERROR;
  }
  char value[4] = {0};
  // Goes in as the buffer's capacity and comes back as the number of bytes received, hence the
  // check for a short answer below.
  uint32_t len = sizeof value;
  if (GetResponseData(value, len, kResponseReads) != SBL_SUCCESS || len < sizeof value) {
    // The chip's data packet needs an answer from this side too: a refusal here, an
    // acknowledgement once the value has been taken.
    SendCmdResponse(false);
    return SBL_ERROR;
  }
  // With a null crc the exchange is still completed and the value dropped. On every failure path
  // *crc stays untouched.
  if (crc != nullptr) *crc = CDataConvertUtil::CharArrayToUL(reinterpret_cast<const unsigned char *>(value));
  SendCmdResponse(true);
  return SBL_SUCCESS;
}

uint32_t SblCC2640::CalcCrcLikeChip(const unsigned char *data, unsigned long len) {
  // The transceiver port already carries the chip's CRC-32; one table for both.
  return CZorLoraSerial::CalcUWBCrcLikeChip(data, static_cast<unsigned int>(len));
}

// Sends the field number and then its value, 4 bytes each. Success means acknowledged; the status
// is not read here.
int SblCC2640::SetCCFG(uint32_t field_id, uint32_t field_value) {
  char cmd[8];
  unsigned char *out = reinterpret_cast<unsigned char *>(cmd);
  CDataConvertUtil::UlToCharArray(field_id, out);
  CDataConvertUtil::UlToCharArray(field_value, out + 4);
  if (SendCmd(CMD_SET_CCFG, cmd, sizeof cmd) != SBL_SUCCESS) return SBL_ERROR;
  bool ack = false;
  if (GetCmdResponse(ack, kAckPolls) != SBL_SUCCESS) return SBL_ERROR;
  if (!ack) {
    LOG_RAW("<ERROR>\t<Bootloader>\tSet CCFG command NAKed by device.\n");
    return SBL_ERROR;
  }
  return SBL_SUCCESS;
}

// Looks in the image directory under the current working directory, so the result depends on where
// the process was started. path must have room for kImagePathSize bytes. If no regular file is
// found, the result is still SBL_SUCCESS and path is left as it was, so preset it to tell the
// cases apart.
int SblCC2640::ReadFileList(char *path) {
  char dir_path[kImagePathSize] = {0};
  DIR *dir = nullptr;
  if (getcwd(dir_path, kImagePathSize) != nullptr) {
    const size_t used = std::strlen(dir_path);
    // Strictly less leaves room for the terminating NUL: kImageDir has 12 characters, so a working
    // directory of up to 987 fits.
    if (used + std::strlen(kImageDir) < kImagePathSize) {
      std::strcat(dir_path, kImageDir);
      dir = opendir(dir_path);
    }
  }
  if (dir == nullptr) {
    LOG_RAW("<ERROR>\t<Bootloader>\tOpen Directory faied......\n");
    return SBL_ERROR;
  }
  // The platform link stores one image there; should there be more, the first
  // by name is taken so that the choice does not depend on directory order.
  std::string chosen;
  const size_t dir_len = std::strlen(dir_path);
  while (struct dirent *entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A name that does not fit the buffer would name some other file.
    if (dir_len + name.size() >= kImagePathSize) continue;
    struct stat st;
    const std::string full = std::string(dir_path) + name;
    // lstat does not follow symbolic links, so a link to an image is skipped just like a
    // subdirectory.
    if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Names compare byte by byte, so "10.bin" comes before "9.bin".
    if (chosen.empty() || name < chosen) chosen = name;
  }
  closedir(dir);
  if (!chosen.empty() && path != nullptr) {
    char result[kImagePathSize] = {0};
    std::snprintf(result, sizeof result, "%s%s", dir_path, chosen.c_str());
    // Copies the whole buffer, not just the text, so everything after the name in path becomes
    // zero.
    std::memcpy(path, result, kImagePathSize);
  }
  return SBL_SUCCESS;
}
