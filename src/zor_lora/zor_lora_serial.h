#ifndef ZOR_ZOR_LORA_ZOR_LORA_SERIAL_H
#define ZOR_ZOR_LORA_ZOR_LORA_SERIAL_H

// The transceiver's serial port: opening, raw 8N1 line set-up at 230400 baud,
// and the write loop. HX7UartSendThread is its only writer, HX7UartRecvThread
// its only reader.

#include <cstdint>
#include <string>
#include <vector>

#include "zor_lora/zor_lora_constants.h"

class CZorLoraSerial {
 public:
  // dev_path: the port that Init() opens; the gateway keeps the default.
  explicit CZorLoraSerial(const char *dev_path = zor_lora::kTransceiverPort);
  ~CZorLoraSerial();
  CZorLoraSerial(const CZorLoraSerial &) = delete;
  CZorLoraSerial &operator=(const CZorLoraSerial &) = delete;

  int Init();
  int InitSerial();
  int Init(const char *dev, unsigned int baud_rate);
  int InitSerial(const char *dev, unsigned int baud_rate);

  int SetSpeed(int fd, int speed);
  int SetParity(int fd, int databits, int stopbits, int parity);

  // Writes the whole buffer; returns the count written, or -1 for a null buffer.
  int SerialWriteData(const unsigned char *data, uint16_t len);

  int GetSerialDevFd() const { return m_serial_dev_fd; }
  int GetSerialDevBaudRate() const { return m_baud_rate; }

  int Close();
  int CloseSerial(int fd);

  // CRC-32 of IEEE 802.3 (reflected, initial all ones, final complement).
  static uint32_t CalcUWBCrcLikeChip(const unsigned char *data, unsigned int len);

  // Transceiver firmware image: loaded from "bootloader.bin" in dir (empty:
  // "cc2640_bin" under the working directory); kept after the update.
  static std::vector<unsigned char> pvWrite;
  static int GetTansceiverUpdateFirewareInfo(const std::string &dir = std::string());
  static int ReadBootloaderFileList(char *path, const std::string &dir = std::string());

 private:
  int FinishSetup();

  int m_baud_rate;
  int m_serial_dev_fd;
  std::string m_dev_path;
};

#endif
