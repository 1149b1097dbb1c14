#ifndef ZOR_ZOR_LORA_ZOR_LORA_SERIAL_SLAVE_H
#define ZOR_ZOR_LORA_ZOR_LORA_SERIAL_SLAVE_H

// The transceiver's second serial port ("/dev/ttyS2", 115200 baud, raw 8N1),
// over which the chip's ROM bootloader is reached. Reads and writes are single
// non-blocking calls; the bootloader client does its own polling.

#include <cstdint>
#include <string>

#include "zor_lora/rom_bootloader_constants.h"

class CZorLoraSerialSlave {
 public:
  // dev_path: the port that InitSlave() opens; the gateway keeps the default.
  explicit CZorLoraSerialSlave(const char *dev_path = sbl::kSlavePort);
  ~CZorLoraSerialSlave();
  CZorLoraSerialSlave(const CZorLoraSerialSlave &) = delete;
  CZorLoraSerialSlave &operator=(const CZorLoraSerialSlave &) = delete;

  int InitSlave();
  int InitSerial();

  void SetSpeed(int fd, int speed);
  int SetParity(int fd, int databits, int stopbits, int parity);

  // One write call; the count written or -1. A short write is not continued.
  int SerialWriteControlSlave(const char *data, int len);
  // One non-blocking read call; the count read, 0, or -1 when nothing waits.
  int SerialReadControlSlave(unsigned char *buf, int size);
  int SerialControlSlave(const char *frame, int len, char *reply);

  int CloseSlave();
  int CloseSerial(int fd);

  uint32_t m_baud;
  int m_fd;

 private:
  std::string m_dev_path;
};

#endif
