// The older radio-module generation's decoders: report frames of every
// version, QN4 and VOP frames, and the module's replies. A decoder may read
// only the frame it is given (exactly sized here) and appends at most what
// one frame can carry.
//
// Input: decoder (1 byte), whether the last byte is made the frame's sum
// (1 byte), version bytes (3 bytes, for the dispatching decoders), the frame.

#include <vector>

#include "fuzz/fuzz_support.h"
#include "zor_lora/packet_protocol_zor_lora.h"
#include "zor_lora/parameter_zor_lora.h"

namespace {

using P = CPacketProtocolZorLora;
using TagDecoder = int (P::*)(P::UuidMap, const char *, int, std::vector<CTivInfo> &, std::vector<CTivInfo> &, int &);

unsigned char g_uuid[16] = {1, 2, 3, 4};

P::UuidMap &Uuids() {
  static P::UuidMap map = {{0, g_uuid}, {3, g_uuid}, {15, g_uuid}, {7, nullptr}};
  return map;
}

const TagDecoder kTagDecoders[] = {&P::HandleZorLoraTivInfoV51,   &P::HandleZorLoraTivInfoV52,
                                   &P::HandleZorLoraTivInfoV53,   &P::HandleZorLoraTivInfoV5301,
                                   &P::HandleZorLoraTivInfoV5302, &P::HandleZorLoraTivInfoV5306};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zor_fuzz::QuietLogs();
  static P proto;
  zor_fuzz::Input in(data, size);
  const uint8_t which = in.Byte();
  const bool seal = in.Bool();
  const char version[3] = {static_cast<char>(in.Byte()), static_cast<char>(in.Byte()), static_cast<char>(in.Byte())};
  std::vector<uint8_t> bytes = in.Bytes(512);
  if (seal && !bytes.empty()) {
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    bytes.back() = static_cast<uint8_t>(sum);
  }
  zor_fuzz::Exact frame(bytes);
  const char *f = frame.chars();
  const int len = frame.len();

  std::vector<CTivInfo> tivs, specials;
  int counter = 0;
  const unsigned n = sizeof kTagDecoders / sizeof kTagDecoders[0];
  switch (which % (n + 5)) {
    case 0:
      proto.HandleZorLoraTivInfoV50(f, len, tivs, specials, counter);
      break;
    case 1:
      proto.HandleZorLoraTivInfo(version, Uuids(), f, len, tivs, specials, counter);
      break;
    case 2: {
      std::vector<CQN4Info> qn4s, qspecials;
      proto.HandleZorLoraQN4Info(version, f, len, qn4s, qspecials, counter);
      FUZZ_CHECK(qn4s.size() <= 1);
      for (const CQN4Info &r : qn4s) FUZZ_CHECK(r.m_beacons.size() <= static_cast<size_t>(r.m_beacon_num));
      break;
    }
    case 3: {
      CVopInfo vop;
      proto.HandleZorLoraVopInfo(f, len, vop, counter);
      FUZZ_CHECK(vop.m_beacons.size() <= static_cast<size_t>(len));
      break;
    }
    case 4: {
      CIbeaconInfo beacon;
      beacon.m_response_flag = static_cast<uint8_t>(which & 1);
      proto.BeaconResponseProcess(f, len, (which >> 1) & 1, beacon);
      int result = 0;
      proto.HandleZorLoraTivControl(f, len, result);
      CNodeParas paras;
      proto.HandleZorLoraNodeParas(f, len, paras);
      proto.HandleZorLoraNumber(f, len, result);
      char v[6];
      proto.HandleZorLoraVersion(f, len, v);
      proto.HandleZorLoraVersionNew(f, len, v);
      break;
    }
    default:
      (proto.*kTagDecoders[which % (n + 5) - 5])(Uuids(), f, len, tivs, specials, counter);
      break;
  }
  FUZZ_CHECK(tivs.size() <= 1);
  FUZZ_CHECK(specials.size() <= 5);
  return 0;
}
