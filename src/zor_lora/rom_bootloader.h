#ifndef ZOR_ZOR_LORA_ROM_BOOTLOADER_H
#define ZOR_ZOR_LORA_ROM_BOOTLOADER_H

// Client of the serial bootloader in the ROM of the transceiver chip
// (CC26xx/CC13xx class): framed command packets (size, checksum, command,
// data), 0x00 0xCC / 0x00 0x33 acknowledgements both ways, autobaud with
// 0x55 0x55. Every operation is synchronous and logs to standard output with
// the "<Bootloader>" tag. One thread at a time; no locks.

#include <cstdint>
#include <string>
#include <vector>

#include "zor_lora/rom_bootloader_constants.h"

class CZorLoraSerial;
class CZorLoraSerialSlave;

// One flash transfer of WriteFlashRange.
struct tTransfer {
  uint32_t start_address;
  uint32_t byte_count;
  uint32_t data_offset;
  uint8_t expect_ack;
};

class SblCC2640 {
 public:
  // The ports and scripts that Init() opens and runs; the gateway keeps the defaults.
  explicit SblCC2640(const char *slave_port = sbl::kSlavePort, const char *master_port = nullptr,
                     const char *slave_script = sbl::kSlaveBootloaderScript,
                     const char *master_script = sbl::kMasterBootloaderScript);
  ~SblCC2640();
  SblCC2640(const SblCC2640 &) = delete;
  SblCC2640 &operator=(const SblCC2640 &) = delete;

  // port 0: the first transceiver port; any other value: the second.
  int Init(uint8_t port);

  // Packet layer.
  int SendCmd(uint32_t cmd, const char *data, uint32_t len);
  static uint8_t GenerateCheckSum(uint8_t cmd, const char *data, uint32_t len);
  int ClearBuffer();
  int SendCmdResponse(bool ack);
  int GetCmdResponse(bool &ack, uint32_t max_polls);
  int GetResponseData(char *buf, uint32_t &len, uint32_t max_reads);
  int SendAutoBaud(bool &ack);

  // Queries and memory.
  int Ping();
  int ResetCC2640();
  int ReadStatus(uint32_t *status);
  int ReadDeviceId(unsigned char *id);
  int ReadMemory32(uint32_t start_address, uint32_t unit_count, uint32_t *data);
  int WriteMemory32(uint32_t start_address, uint32_t unit_count, const uint32_t *data);
  int ReadFlashSize(uint32_t *flash_size);
  int ReadRamSize(uint32_t *ram_size);
  bool AddressInBLWorkMemory(uint32_t start_address, uint32_t byte_count);
  static std::string GetCmdString(const uint8_t *cmd);
  static std::string GetCmdStatusString(const uint8_t *status);

  // Flash programming.
  bool AddressInFlash(uint32_t start_address, uint32_t byte_count);
  bool AddressInRam(uint32_t start_address, uint32_t byte_count);
  static uint32_t AddressToPage(uint32_t address);
  int EraseFlashRange(uint32_t start_address, uint32_t byte_count);
  int EraseFlashBank();
  int CmdDownload(uint32_t start_address, uint32_t byte_count);
  int CmdSendData(const char *data, uint32_t len);
  int WriteFlashRange(uint32_t start_address, uint32_t byte_count, const char *data);
  int CalculateCrc32(uint32_t start_address, uint32_t byte_count, uint32_t *crc);
  static uint32_t CalcCrcLikeChip(const unsigned char *data, unsigned long len);
  int SetCCFG(uint32_t field_id, uint32_t field_value);
  int ReadFileList(char *path);

  uint32_t m_baudrate;
  CZorLoraSerial *m_master_serial;
  CZorLoraSerialSlave *m_slave_serial;
  uint32_t m_flashsize;
  uint32_t m_ramsize;
  uint8_t m_use_slave;

 private:
  // Input and output of the selected port: only the second port is spoken
  // over, and nothing at all before Init selected it.
  int PortWrite(const char *data, int len);
  int PortRead(unsigned char *buf, int size);

  std::string m_slave_script;
  std::string m_master_script;
};

#endif
