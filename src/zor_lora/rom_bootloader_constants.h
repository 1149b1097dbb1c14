#ifndef ZOR_ZOR_LORA_ROM_BOOTLOADER_CONSTANTS_H
#define ZOR_ZOR_LORA_ROM_BOOTLOADER_CONSTANTS_H

// Fixed values of the transceiver chip's ROM serial bootloader and of the
// second transceiver port it is reached through.

#include <cstddef>
#include <cstdint>

// Results of the bootloader client.
constexpr int SBL_SUCCESS = 0;
constexpr int SBL_ERROR = 1;
constexpr int SBL_ARGUMENT_ERROR = 2;
constexpr int SBL_MEMORY_ARGUMENT_ERROR = -1;  // WriteMemory32's refused argument

// Memory map of the chip.
constexpr uint32_t SBL_CC2640_FLASH_START_ADDRESS = 0x00000000;
constexpr uint32_t SBL_CC2640_RAM_START_ADDRESS = 0x20000000;

namespace sbl {

// Second transceiver port and the scripts that put the chip into its bootloader.
constexpr const char *kSlavePort = "/dev/ttyS2";
constexpr int kSlaveBaudRate = 115200;
constexpr const char *kMasterBootloaderScript = "/home/quorvy_zor/bootloader.sh";
constexpr const char *kSlaveBootloaderScript = "/home/quorvy_zor/bootloader_slave.sh";

constexpr uint32_t kFlashPageSize = 4096;
constexpr uint32_t kBlWorkMemoryStart = 0x20000000;
constexpr uint32_t kBlWorkMemoryEnd = 0x2000016F;  // last byte
constexpr uint32_t kBlStackStart = 0x20000FC0;
constexpr uint32_t kBlStackEnd = 0x20000FFF;       // last byte
constexpr uint32_t kFlashSizeRegister = 0x4003002C;
constexpr uint32_t kRamSizeRegister = 0x40082250;
constexpr uint32_t kRamSizes[4] = {4096, 10240, 16384, 20480};  // by the register's two low bits

// Packets: size, checksum, command, data. The size byte counts itself.
constexpr uint32_t kCmdHeaderLen = 3;
constexpr uint32_t kMaxCmdData = 252;         // size byte 255
constexpr uint32_t kRspHeaderLen = 2;         // size, checksum
constexpr uint8_t kAck = 0xCC;
constexpr uint8_t kNak = 0x33;
constexpr uint8_t kAutoBaudByte = 0x55;
constexpr int kClearBufferChunk = 512;
constexpr uint8_t kAccessType32 = 1;          // memory access in 32-bit words
constexpr uint32_t kMaxReadWords = 63;
constexpr uint32_t kMaxWriteWords = 61;

// Waits.
constexpr uint32_t kAckPolls = 20;
constexpr unsigned kAckPollUs = 10 * 1000;
constexpr uint32_t kResponseReads = 5;
constexpr unsigned kSendDataSettleUs = 20 * 1000;
constexpr unsigned kBankEraseSettleUs = 20 * 1000;
constexpr unsigned kCrc32SettleUs = 60 * 1000;
constexpr unsigned kPortSetupSettleUs = 100 * 1000;

// Flash programming.
constexpr uint32_t kCcfgBootloaderEnableFromEnd = 37;  // byte at flash size - 37
constexpr uint8_t kCcfgBootloaderEnabled = 0xC5;
constexpr const char *kImageDir = "/cc2640_bin/";
constexpr size_t kImagePathSize = 1000;

// Bootloader command codes.
enum Command : uint8_t {
  CMD_PING = 0x20,
  CMD_DOWNLOAD = 0x21,
  CMD_GET_STATUS = 0x23,
  CMD_SEND_DATA = 0x24,
  CMD_RESET = 0x25,
  CMD_SECTOR_ERASE = 0x26,
  CMD_CRC32 = 0x27,
  CMD_GET_CHIP_ID = 0x28,
  CMD_MEMORY_READ = 0x2A,
  CMD_MEMORY_WRITE = 0x2B,
  CMD_BANK_ERASE = 0x2C,
  CMD_SET_CCFG = 0x2D,
};

// Values of the status byte.
enum Status : uint8_t {
  CMD_RET_SUCCESS = 0x40,
  CMD_RET_UNKNOWN_CMD = 0x41,
  CMD_RET_INVALID_CMD = 0x42,
  CMD_RET_INVALID_ADR = 0x43,
  CMD_RET_FLASH_FAIL = 0x44,
};

}  // namespace sbl

#endif
