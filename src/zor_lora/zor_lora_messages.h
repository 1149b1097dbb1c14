#ifndef ZOR_ZOR_LORA_ZOR_LORA_MESSAGES_H
#define ZOR_ZOR_LORA_ZOR_LORA_MESSAGES_H

// Records that travel by value over the radio side's in-process endpoints.
// Header-only: the platform dispatcher sends net_cmd_t without linking the
// radio library. The heap block a record points to passes with the message;
// the receiver frees it, the sender only when the send fails.

#include <cstdint>

// "inproc://data_process_serial" and "inproc://data_frm_dev".
struct data_msg_t {
  unsigned char *data;
  uint32_t len;
};

// "inproc://data_frm_net": an end-device frame that the platform sends for a device.
struct net_cmd_t {
  uint8_t CmdIndex;
  uint8_t pad;
  uint16_t len;
  unsigned char *data;
};

#endif
