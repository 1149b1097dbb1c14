// The radio object's upload thread: the cycle itself lives in CZorLoraUpload,
// this hands it the object's record buffer, builder and data-link sender.

#include "zor_lora/zor_lora_api.h"
#include "zor_lora/zor_lora_upload.h"

int CZorLoraApi::ThreadTimer() {
  return ZorLoraUploadThread(*m_datas_buffer, *m_packet_protocol, m_tcp_send_socket_new, m_tid_flag_timer);
}
