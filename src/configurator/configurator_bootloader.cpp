// The older radio-module image download and the factory path.

#include "configurator/configurator_bootloader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "configurator/config_protocol.h"
#include "configurator/platform_link_constants.h"
#include "configurator/configurator_upgrade.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "util/socket_tcp.h"

namespace legacy_bootloader {

namespace {

// Fixed leading part of an older frame. The command byte goes right behind it, at byte 8.
constexpr int kOldHeaderLen = 8;   // 'I', '&', MAC
constexpr int kNewHeaderLen = 14;  // CopyHeaderNew
constexpr unsigned char kImageCommand = 0xD8;
constexpr unsigned char kFactoryCommand = 0xD9;
constexpr unsigned char kImageKind = 0x28;
constexpr int kFileIdLen = 32;
constexpr int kFactoryStatusShownAt = 11;  // the byte of the read buffer the failure line shows

// Share of kImageLen in percent for the progress lines: 1024 bytes give 0.78, 65536 give 50. The
// 100.0 makes this a floating-point division.
double Percent(int total) { return total * 100.0 / kImageLen; }

// Reads exactly n bytes with single receives: n, or what a failing receive
// returned when nothing came, or the short count.
int ReceiveExactly(CSocketTcp &link, char *buf, int n) {
  // One receive may bring fewer bytes than asked for, so got moves the write position and the
  // remaining count together. Callers compare the result with n: a short count means that the link
  // failed part way, and the bytes already in buf can still be shown in a log line.
  int got = 0;
  while (got < n) {
    int r = link.DownloadReceive(buf + got, n - got);
    if (r <= 0) return got > 0 ? got : r;
    got += r;
  }
  return got;
}

// Clears the download flag on every way out of the transfer.
class FlagClearer {
 public:
  // Holds only a reference, so the flag has to outlive this object. FetchImage declares it before
  // opening the file, which makes even a failed open leave the flag cleared.
  explicit FlagClearer(std::atomic<bool> &flag) : m_flag(flag) {}
  ~FlagClearer() { m_flag.store(false); }

 private:
  std::atomic<bool> &m_flag;
};

// One server link for Transfer. inner only chooses the wording of the log lines, and the link is
// borrowed from FetchImage's caller.
struct Side {
  bool inner;
  CSocketTcp &link;
};

// Receives the image after a good header; 0 when all of it is stored and its MD5 matches.
int Transfer(const Side &side, int status, FILE *file, const std::string &path, const char *md5_32,
             std::atomic<bool> &download_flag, VerifiedImage &image) {
  // Holds one piece at a time. After the loop's last pass it still contains the final piece, which
  // is what gets copied into image.
  char block[kReadPiece];
  int total = 0;
  // The flag is read again before each piece, so clearing it elsewhere ends the transfer between
  // two receives. The code behind the loop then closes the link and returns -1.
  while (download_flag.load()) {
    // The bound keeps total from passing kImageLen: with 131000 bytes stored, at most 72 more are
    // asked for. Bytes that follow the image are left unread.
    int r = side.link.DownloadReceive(block, std::min(kReadPiece, kImageLen - total));
    // Zero counts as a failure like a negative result, because at this point bytes of the image
    // are still missing.
    if (r < 1) {
      download_flag.store(false);
      side.link.Close();
      if (side.inner)
        LOG_RAW("<ERROR>\t<Configurator Bootloader>\tReceive inner failed, ret = %d, FIle Status = %d\n", r, status);
      else
        LOG_RAW("<ERROR>\t<Configurator Bootloader>\tReceive outer failed, ret = %d\n", r);
      return -1;
    }
    // r is at least 1 here, so the cast to unsigned keeps its value. Both a short write and -1
    // differ from r and end the transfer.
    if (upgrade::WriteAll(reinterpret_cast<unsigned char *>(block), static_cast<unsigned>(r), file) != r) {
      download_flag.store(false);
      side.link.Close();
      LOG_RAW("<ERROR>\t<Configurator Bootloader>\tWrite datas to file : %s failed.\n", path.c_str());
      return -1;
    }
    total += r;
    LOG_RAW("<INFO>\t<Configurator Bootloader>\tDownLoading CC2640 Firmware and Write to file: %2.2f%%\n",
            Percent(total));
    if (total < kImageLen) continue;

    download_flag.store(false);
    // FileMd5Hex opens the path a second time while this stream is still open in FetchImage.
    // Without the flush it could miss bytes that are still buffered. A failed flush leaves md5
    // empty, which Md5Matches refuses.
    bool closed = std::fflush(file) == 0;
    side.link.Close();
    std::string md5 = closed ? upgrade::FileMd5Hex(path) : std::string();
    if (!upgrade::Md5Matches(md5, md5_32)) {
      LOG_RAW("%s\t<Configurator Bootloader>\tGet file md5 is different from filemd5_array, \nget_md5: %s,\n"
              "filemd5_array: %.32s\n",
              side.inner ? "<ERROR>" : "<INFO>", md5.c_str(), md5_32 ? md5_32 : "");
      return -1;
    }
    if (side.inner)
      LOG_RAW("<INFO>\t<Configurator Bootloader>\tReceive inner OK,receive bytes = %d,Get file md5 is the same with "
              "filemd5_array, md5: %s,Next will download ro cc2640 ........\n",
              total, md5.c_str());
    else
      LOG_RAW("<INFO>\t<Configurator Bootloader>\tReceive Outer OK,receive bytes = %d,Get file md5 is the same with "
              "filemd5_array, md5: %s, Next will download to cc2640........\n",
              total, md5.c_str());
    // r is at most kReadPiece, the size of last_block. Only the first last_len bytes are written,
    // the rest of the array stays as it was, and image is left untouched on the failing returns.
    std::memcpy(image.last_block, block, static_cast<size_t>(r));
    image.last_len = r;
    image.total = total;
    return 0;
  }
  side.link.Close();
  return -1;
}

}  // namespace

// Writes exactly 52 bytes: the header in 0 to 7, the command at 8, the kind at 11 and the 32 id
// characters at 12 to 43. The other bytes stay zero from the memset. file_id32 needs no
// terminator, but 32 bytes must be readable.
void BuildOlderImageRequest(CConfigProtocol &codec, const char *file_id32, char *out52) {
  std::memset(out52, 0, kOlderRequestLen);
  codec.CopyHeader(out52);
  out52[kOldHeaderLen] = static_cast<char>(kImageCommand);
  out52[kOldHeaderLen + 3] = static_cast<char>(kImageKind);
  std::memcpy(out52 + kOldHeaderLen + 4, file_id32, kFileIdLen);
}

// Same command, kind and id as the older request behind a 14-byte header: the command is at 14,
// the kind at 17 and the id fills the last 32 bytes, 26 to 57. Bytes 15, 16 and 18 to 25 stay
// zero.
void BuildNewerImageRequest(CConfigProtocol &codec, const char *file_id32, char *out58) {
  std::memset(out58, 0, kNewerRequestLen);
  codec.CopyHeaderNew(out58);
  // Has to come after CopyHeaderNew, whose 14 bytes include 3 and 4. The request is 58 bytes long,
  // so byte 4 becomes 53.
  out58[3] = 0;
  out58[4] = static_cast<char>(kNewerRequestLen - 5);  // the bytes after byte 4
  out58[kNewHeaderLen] = static_cast<char>(kImageCommand);
  out58[kNewHeaderLen + 3] = static_cast<char>(kImageKind);
  std::memcpy(out58 + kNewerRequestLen - kFileIdLen, file_id32, kFileIdLen);
}

// Twelve bytes: the 8-byte header, the factory command at byte 8 and three zeros. The zero at byte
// 9 is what tells this request from the image request.
void BuildFactoryMd5Request(CConfigProtocol &codec, char *out12) {
  std::memset(out12, 0, kFactoryRequestLen);
  codec.CopyHeader(out12);
  out12[kOldHeaderLen] = static_cast<char>(kFactoryCommand);
}

void BuildFactoryImageRequest(CConfigProtocol &codec, char *out12) {
  // Starts from the MD5 request, which also clears the buffer, and then changes byte 9 alone.
  BuildFactoryMd5Request(codec, out12);
  out12[kOldHeaderLen + 1] = 0x01;
}

// The status is the last byte of the reply header in both generations: byte 12 of 13 here and byte
// 18 of 19 in kNewer. The image bytes follow directly behind it.
const Generation kOlder = {BuildOlderImageRequest, kOlderRequestLen, kOlderRequestLen, kOlderReplyHeaderLen,
                          kOlderReplyHeaderLen - 1};
const Generation kNewer = {BuildNewerImageRequest, kNewerRequestLen, kNewerRequestShown, kNewerReplyHeaderLen,
                          kNewerReplyHeaderLen - 1};

int FetchImage(const Generation &gen, CSocketTcp &inner, CSocketTcp &outer, const char *request,
               const std::string &path, const char *md5_32, std::atomic<bool> &download_flag, VerifiedImage &image) {
  FlagClearer clear_at_end(download_flag);
  // Opening with "wb" empties an image already stored under path before either server is asked.
  // When both refuse, an empty file is left behind.
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    LOG_RAW("<ERROR>\t<Configurator Bootloader>\tWrite datas Open file : %s failed.\n", path.c_str());
    return -1;
  }
  char *req = const_cast<char *>(request);
  // Two dumps of the request: the inner success line shows shown_len bytes, 52 of the newer
  // request's 58, and the other lines show the whole request.
  const std::string shown = zorlog::HexDump(request, gen.shown_len).c_str();
  const std::string whole = zorlog::HexDump(request, gen.request_len).c_str();
  // Sized for the longer header, so it also holds the 13 bytes of the older generation.
  char header[kNewerReplyHeaderLen];
  int result = -1;

  int r = inner.UpdataSend(req, gen.request_len);
  bool outer_too = true;
  if (r != 0) {
    inner.Close();
    // Keeps the flag set for the outer attempt, since Transfer stores nothing once it finds the
    // flag cleared.
    download_flag.store(true);
    LOG_RAW("<ERROR>\t<Configurator Bootloader>\tSend to inner failed! ret = %d, DownloadCmd: %s\n", r, whole.c_str());
  } else {
    LOG_RAW("<INFO>\t<Configurator Bootloader>\tSend to inner success: %s\n", shown.c_str());
    std::memset(header, 0, sizeof header);
    r = ReceiveExactly(inner, header, gen.header_len);
    // A short header counts as status 0, so a byte that never arrived is not taken for an answer
    // and the outer server gets its turn.
    int status = r == gen.header_len ? static_cast<unsigned char>(header[gen.status_offset]) : 0;
    if (status == kStatusFollows) {
      // Once the inner server has announced the image, its transfer decides the result. A broken
      // transfer or a wrong MD5 does not lead to the outer server.
      outer_too = false;
      result = Transfer({true, inner}, status, file, path, md5_32, download_flag, image);
    } else {
      download_flag.store(true);
      inner.Close();
      // r may be negative after a failed receive, so the dump length is raised to 0 at least.
      LOG_RAW(
          "<ERROR>\t<Configurator Bootloader>\tReceive inner header failed, ret = %d, FIle Status = %d, "
          "datas: %sStart Outer down!\n",
          r, status, zorlog::HexDump(header, std::max(r, 0)).c_str());
    }
  }

  // Reached with result still -1, after the inner send failed or its header was refused. The same
  // request bytes go to the outer server.
  if (outer_too) {
    r = outer.UpdataSend(req, gen.request_len);
    if (r != 0) {
      outer.Close();
      LOG_RAW("<ERROR>\t<Configurator Bootloader>\tSend to outer failed! ret = %d, DownloadCmd: %s\n", r,
              whole.c_str());
    } else {
      LOG_RAW("<INFO>\t<Configurator Bootloader>\tSend to outer success: %s\n", whole.c_str());
      std::memset(header, 0, sizeof header);
      r = ReceiveExactly(outer, header, gen.header_len);
      int status = r == gen.header_len ? static_cast<unsigned char>(header[gen.status_offset]) : 0;
      if (status == kStatusFollows) {
        result = Transfer({false, outer}, status, file, path, md5_32, download_flag, image);
      } else {
        download_flag.store(false);
        outer.Close();
        LOG_RAW(
            "<ERROR>\t<Configurator Bootloader>\tReceive outer header failed, ret = %d, FIle Status = %d, "
            "datas: %s\n",
            r, status, zorlog::HexDump(header, std::max(r, 0)).c_str());
      }
    }
  }
  // The single close for the paths behind the open. Transfer only flushes, so the stream must not
  // be closed there as well.
  std::fclose(file);
  return result;
}

int FactoryGetMd5(CSocketTcp &factory, const std::string &address, unsigned port, CConfigProtocol &codec,
                  char *md5_out33) {
  LOG_RAW("<INOF>\t<Configurator Bootloader>\tFactory server InitIP:%s, Port: %u  \n", address.c_str(), port);
  // A failing InitIp or send result is handed to the caller unchanged, while a bad reply gives -1.
  // In each of these cases md5_out33 is left unwritten.
  int r = factory.InitIp(address.c_str(), port, platform_link::kLinkTimeoutS);
  if (r != 0) {
    LOG_RAW("<ERROR>\t<Configurator Bootloader>\tFactory server InitIP and port failed! ret  =%d\n", r);
    factory.Close();
    return r;
  }
  LOG_RAW("<INOF>\t<Configurator Bootloader>\tFactory server InitIP success! Next will get File Md5......\n");
  char request[kFactoryRequestLen];
  BuildFactoryMd5Request(codec, request);
  r = factory.UpdataSend(request, kFactoryRequestLen);
  if (r != 0) {
    LOG_RAW("<ERROR>\t<Configurator Bootloader>\tFactory send failed! ret=%d GetMd5Cmd: %s\n", r,
            zorlog::HexDump(request, kFactoryRequestLen).c_str());
    factory.Close();
    return r;
  }
  char reply[kFactoryMd5ReplyMax];
  std::memset(reply, 0, sizeof reply);
  // The status byte and all 32 characters, not what one receive happened to bring.
  int n = ReceiveExactly(factory, reply, 1 + upgrade::kMd5HexLen);
  // The reply is complete or failed by now, so the link is closed before the check and both
  // outcomes leave it closed.
  factory.Close();
  if (n == 1 + upgrade::kMd5HexLen && static_cast<unsigned char>(reply[0]) == kStatusFollows) {
    // Skips the status byte. The terminator goes to index 32, so the caller's buffer needs 33
    // bytes.
    std::memcpy(md5_out33, reply + 1, upgrade::kMd5HexLen);
    md5_out33[upgrade::kMd5HexLen] = 0;
    return 0;
  }
  LOG_RAW("<ERROR>\t<Configurator Bootloader>\tFactory Receive File Md5 failed! ret = %d  Receive datas: %s\n", n,
          zorlog::HexDump(reply, std::max(n, 0)).c_str());
  return -1;
}

int FactoryGetFiles(CSocketTcp &factory, CConfigProtocol &codec, const std::string &path, const char *md5_32) {
  // The file is opened before the request is sent, so a path that can't be written costs no
  // transfer. From here on each failing return closes both the file and the link.
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    LOG_RAW("<ERROR>\t<Configurator Bootloader>\tFactory Write datas Open file : %s failed.\n", path.c_str());
    return -1;
  }
  char request[kFactoryRequestLen];
  BuildFactoryImageRequest(codec, request);
  int r = factory.UpdataSend(request, kFactoryRequestLen);
  if (r != 0) {
    LOG_RAW("<ERROR>\t<Configurator Bootloader>\tFactory send failed! ret=%d GetFilesCmd: %s\n", r,
            zorlog::HexDump(request, kFactoryRequestLen).c_str());
    std::fclose(file);
    factory.Close();
    return -1;
  }
  char header[kFactoryImageHeaderLen];
  std::memset(header, 0, sizeof header);
  // Reads the 5 header bytes and no more, so the next receive starts at the first image byte.
  r = ReceiveExactly(factory, header, kFactoryImageHeaderLen);
  if (r != kFactoryImageHeaderLen || static_cast<unsigned char>(header[0]) != kStatusFollows) {
    LOG_RAW("<ERROR>\t<Configurator Bootloader>\tFactory Receive header failed, ret = %d, FIle Status = %d\n", 1,
            static_cast<unsigned char>(header[0]));
    std::fclose(file);
    factory.Close();
    return -1;
  }
  char block[kReadPiece];
  // The failure line below prints one byte of this buffer, which would be undefined if the very
  // first receive failed.
  std::memset(block, 0, sizeof block);
  int total = 0;
  while (total < kImageLen) {
    // Bounded by what is missing, so total ends exactly at 131072. That takes at least 128
    // receives of 1024 bytes.
    r = factory.DownloadReceive(block, std::min(kReadPiece, kImageLen - total));
    if (r < 1) {
      LOG_RAW("<ERROR>\t<Configurator Bootloader>\tFactory Receive failed, ret =   %d, FIle Status = %d\n", r,
              static_cast<unsigned char>(block[kFactoryStatusShownAt]));
      std::fclose(file);
      factory.Close();
      return -1;
    }
    if (upgrade::WriteAll(reinterpret_cast<unsigned char *>(block), static_cast<unsigned>(r), file) != r) {
      LOG_RAW("<ERROR>\t<Configurator Bootloader>\tFactory Write datas to file : %s failed.\n", path.c_str());
      std::fclose(file);
      factory.Close();
      return -1;
    }
    total += r;
    LOG_RAW("<INFO>\t<Configurator Bootloader>\tDownLoading CC2640 Upgrade Receive OK,receive bytes = %d\n", total);
    LOG_RAW("<INFO>\t<Configurator Bootloader>\tFactory DownLoading CC2640 Firmware and Write to file: %2.2f%%\n",
            Percent(total));
  }
  // The close has to come before the MD5, because it writes out what is still buffered. If it
  // fails, md5 stays empty and the image is refused.
  bool closed = std::fclose(file) == 0;
  factory.Close();
  std::string md5 = closed ? upgrade::FileMd5Hex(path) : std::string();
  if (!upgrade::Md5Matches(md5, md5_32)) {
    LOG_RAW("<INFO>\t<Configurator Bootloader>\tGet file md5 is different from filemd5_array, \nget_md5: %s, "
            "filemd5_array: %.32s\n",
            md5.c_str(), md5_32 ? md5_32 : "");
    return -1;
  }
  LOG_RAW("<INFO>\t<Configurator Bootloader>\tFactory Receive Factory OK,receive bytes = %d,Get file md5 is the same "
          "with filemd5_array, md5: %s,Next will download ro cc2640 ........\n",
          total, md5.c_str());
  return 0;
}

}  // namespace legacy_bootloader
