/*
 * Packs a frame and its RSSI into the raw upload area, checking the input before writing.
 */
#include "zor_lora/report_records.h"

using namespace zor_lora;

int CTivInfo::FillUwbRaw(const unsigned char *frame, unsigned int frame_len, int8_t rssi) {
  if (frame == nullptr || frame_len > kUwbRawMaxFrameLen) return -1;
  unsigned char *p = m_uwb_raw;
  // A 20-byte frame gives 24, counting p[1] to p[24].
  p[0] = static_cast<unsigned char>(frame_len + kUwbRawRecordOverhead);
  p[1] = 0x00;
  p[2] = static_cast<unsigned char>(frame_len);
  memcpy(p + 3, frame, frame_len);
  p[3 + frame_len] = static_cast<unsigned char>(rssi);
  p[4 + frame_len] = 0x00;
  return 0;
}
