#ifndef ZOR_UTIL_PLATFORM_WIRE_H
#define ZOR_UTIL_PLATFORM_WIRE_H

// The platform frame as it travels, and the link numbers it travels on: what
// the platform link (configurator), the radio side's uploads and firmware
// requests (zor_lora) and the frame cipher and TCP links (util) all read and
// write. Everything else of the platform link is in
// configurator/platform_link_constants.h.

namespace platform_link {

// Frame prefix, both directions: 0x19 0x18, mode, 32-bit body length, 'I', type.
constexpr unsigned char kStart1 = 0x19;
constexpr unsigned char kStart2 = 0x18;
constexpr unsigned char kMarkerI = 'I';
constexpr unsigned char kMarkerGateway = '2';
constexpr int kPrefixLen = 9;
constexpr int kOffMode = 2;
constexpr int kOffBodyLen = 3;
constexpr int kOffMarker = 7;
constexpr int kOffMarkerGateway = 8;

// Encryption mode byte.
constexpr unsigned char kModeClear = 0;
constexpr unsigned char kModeEncrypted = 2;
constexpr unsigned char kModeClearToo = 3;

// Long header (gateway frames).
constexpr int kOffSeq = 9;
constexpr int kOffFrameType = 17;
constexpr int kOffMac = 19;
constexpr int kOffConnectId = 25;
constexpr int kOffCode = 27;
constexpr int kOffSubcode = 28;
constexpr int kOffProtVersion = 29;
constexpr int kLongHeaderLen = 30;

// Short header (platform frames).
constexpr int kOffShortCode = 19;
constexpr int kOffShortSubcode = 20;
constexpr int kOffShortProtVersion = 21;
constexpr int kShortHeaderLen = 22;

constexpr unsigned char kFrameTypeRequest = 0x60;       // FRAME_TYPE_REQUEST
constexpr unsigned char kFrameTypeReply = 0xA0;         // FRAME_TYPE_REPLY
constexpr unsigned char kFrameTypeRequestShort = 0x40;  // FRAME_TYPE_REQUEST_SHORT
constexpr unsigned char kFrameTypeReplyShort = 0x80;    // the older status reply's short header

constexpr unsigned char GET_REQUEST = 0;
constexpr unsigned char GET_RESPOND = 1;
constexpr unsigned char GET_ACK = 2;
constexpr unsigned char kProtVersion = 2;
constexpr signed char kProtVersionLimit = 3;  // accepted from the platform: below this

// Link numbers (socket_key); any other value (255 by convention) selects the
// default key and the connection ID base.
constexpr char kOuterKey = 1;
constexpr char kInnerKey = 2;
constexpr char kDataKey = 3;
constexpr char kDefaultKey = static_cast<char>(255);

// Data upload (CODE_DATA_UPLOAD): the radio side's report batches on the data link.
constexpr unsigned char CODE_DATA_UPLOAD = 0x01;

// In-process endpoint on which the platform dispatcher hands end-device frames
// to the radio side's interaction thread.
constexpr const char *kEndpointDataFrmNet = "inproc://data_frm_net";

// The answer to a download command: 27 bytes; the older generation's, at most 31.
constexpr int kDownloadAnswerLen = 27;
constexpr int kDownloadAnswerLenOld = 31;

// One frame, one receive, one answer: a frame never exceeds one 1024-byte
// buffer, so a received body is clamped to what fits behind the prefix, and a
// frame still to be encrypted leaves room for the cipher's padding block.
constexpr int kFrameBufLen = 1024;
constexpr unsigned kFrameBodyMax = kFrameBufLen - kPrefixLen;
constexpr int kCipherPadMax = 16;
constexpr int kFramePlainMax = kFrameBufLen - kCipherPadMax;

}  // namespace platform_link

#endif
