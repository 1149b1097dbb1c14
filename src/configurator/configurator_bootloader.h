#ifndef ZOR_CONFIGURATOR_CONFIGURATOR_BOOTLOADER_H
#define ZOR_CONFIGURATOR_CONFIGURATOR_BOOTLOADER_H

// The older radio-module image download: frames of the "I&" generation on the
// thread base's own per-call connections, from the inner server with the outer
// server as fallback, and the factory path that fetches an image and its MD5
// from a factory server on the installation network. Every read is bounded by
// the bytes still expected, so an image is exactly kImageLen bytes.

#include <atomic>
#include <string>

class CConfigProtocol;
class CSocketTcp;

namespace legacy_bootloader {

constexpr int kImageLen = 131072;          // the radio module's image, raw bytes
constexpr int kReadPiece = 1024;           // largest single read of the image
constexpr unsigned kFactoryPort = 8081;

constexpr int kOlderRequestLen = 52;
constexpr int kNewerRequestLen = 58;
constexpr int kNewerRequestShown = 52;     // the inner success line shows this much of it
constexpr int kFactoryRequestLen = 12;
constexpr int kOlderReplyHeaderLen = 13;   // file status at byte 12
constexpr int kNewerReplyHeaderLen = 19;   // file status at byte 18
constexpr int kFactoryMd5ReplyMax = 64;    // [0] 1, then the 32 MD5 characters
constexpr int kFactoryImageHeaderLen = 5;  // [0] 1
constexpr unsigned char kStatusFollows = 1;
constexpr signed char kNewerGenerationVersion = 13;  // ApSendProtocolVersion from which the newer request is used

// Settings of the installation (system.@system[0]); the program reads them when
// a download starts. A missing legacy host falls back to SysServerIPOuter.
constexpr const char *kLegacyServerHostKey = "SysBootloaderServerHost";
constexpr const char *kFactoryServerIpKey = "SysFactoryServerIP";

// Request frames built on the platform client's codec (its MAC).
void BuildOlderImageRequest(CConfigProtocol &codec, const char *file_id32, char *out52);
void BuildNewerImageRequest(CConfigProtocol &codec, const char *file_id32, char *out58);
void BuildFactoryMd5Request(CConfigProtocol &codec, char *out12);
void BuildFactoryImageRequest(CConfigProtocol &codec, char *out12);

// One generation of the older download.
struct Generation {
  void (*build)(CConfigProtocol &codec, const char *file_id32, char *out);
  int request_len;
  int shown_len;       // bytes of the request that the inner success line shows
  int header_len;
  int status_offset;
};
extern const Generation kOlder;  // ThreadBootloader
extern const Generation kNewer;  // ThreadBootloaderNew

struct VerifiedImage {
  char last_block[kReadPiece];
  int last_len = 0;
  int total = 0;
};

// Fetches the image into path from the inner link, the outer link when the
// inner one refuses, while download_flag stays set (cleared at every end of
// the transfer). 0 when the stored image matches md5_32 (image then describes
// its last block and length), -1 otherwise.
int FetchImage(const Generation &gen, CSocketTcp &inner, CSocketTcp &outer, const char *request,
               const std::string &path, const char *md5_32, std::atomic<bool> &download_flag, VerifiedImage &image);

// The factory path on the factory link (the factory server at address and
// port, kFactoryPort on the installation network): the MD5 into md5_out33
// (zero-terminated; 0, or the opening's or send's result, or -1), then the
// image into path (0 when it matches md5_32, -1 otherwise).
int FactoryGetMd5(CSocketTcp &factory, const std::string &address, unsigned port, CConfigProtocol &codec,
                  char *md5_out33);
int FactoryGetFiles(CSocketTcp &factory, CConfigProtocol &codec, const std::string &path, const char *md5_32);

}  // namespace legacy_bootloader

#endif
