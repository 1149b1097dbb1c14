// The platform client's side of the upgrade downloads: taking over the link
// from the receive loop, the two download threads and their small accessors.

#include <cstdlib>
#include <cstring>

#include "util/aes.h"
#include "configurator/config_protocol.h"
#include "configurator/configurator_api.h"
#include "configurator/configurator_upgrade.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "configurator/parameters_config.h"
#include "configurator/platform_link_constants.h"
#include "util/socket_tcp.h"
#include "configurator/zor_lora_hooks.h"

using namespace platform_link;

namespace {

constexpr int kEncryptRoom = 32;  // padding the cipher step may add

// The platform link as the download steps see it: link k of the client's
// keyed link object, read through its descriptor.
class ApiDownloadLink : public upgrade::DownloadLink {
 public:
  // encrypt concerns Send alone. Pass false when the request is already encrypted, or it would be
  // encrypted twice.
  ApiDownloadLink(CConfiguratorApi *api, CSocketTcp *tcp, char key, bool encrypt)
      : m_api(api), m_tcp(tcp), m_key(key), m_encrypt(encrypt) {
    m_fd = CParametersConfig::GetInstance()->GetSocketFd(key);
  }

  // Takes at most kApRequestLen + 1 bytes and refuses a longer frame instead of cutting it, so the
  // last kEncryptRoom bytes stay free for padding. Encrypting the copy leaves the caller's frame
  // plain for another attempt.
  int Send(const unsigned char *frame, int len) override {
    unsigned char copy[upgrade::kApRequestLen + 1 + kEncryptRoom];
    if (len < 0 || len > static_cast<int>(sizeof copy) - kEncryptRoom) return -1;
    std::memcpy(copy, frame, static_cast<size_t>(len));
    int total = len;
    if (m_encrypt) CAES::AES_CBC_encrypt_Datas(copy, &total, m_key);
    return m_tcp->BootloaderThroughSend(m_key, reinterpret_cast<char *>(copy), total) == 0 ? 0 : -1;
  }

  int ReceiveExact(unsigned char *buf, unsigned n) override {
    int r = m_tcp->BootloaderThroughReceive(reinterpret_cast<char *>(buf), n, m_fd);
    return r;
  }

  // The descriptor and the size are passed in the opposite order to the call in ReceiveExact; both
  // are integers, so the compiler would not notice a swap.
  int ReceiveSome(unsigned char *buf, unsigned n) override {
    return m_tcp->TransceiverBootloaderThroughReceive(reinterpret_cast<char *>(buf), m_fd, static_cast<int>(n));
  }

  // Sends the request as given, without encryption, whatever m_encrypt says. answer27 must have
  // room for kDownloadAnswerLen bytes and is written only on success.
  int SendAndReceive27(const unsigned char *frame, int len, unsigned char *answer27) override {
    char request[256];
    if (len < 0 || len > static_cast<int>(sizeof request)) return -1;
    std::memcpy(request, frame, static_cast<size_t>(len));
    char answer[platform_link::kDownloadAnswerLen];
    int answer_len = 0;
    if (m_tcp->BootloaderThroughSendAndReceiveNew(m_key, request, len, answer, answer_len) != 0) return -1;
    std::memcpy(answer27, answer, sizeof answer);
    // Read again so that later receives use the descriptor stored after the exchange.
    m_fd = CParametersConfig::GetInstance()->GetSocketFd(m_key);
    return 0;
  }

  // The gateway download reopens toward the outer server over 4G, else the inner.
  int Reopen() override {
    CParametersConfig *store = CParametersConfig::GetInstance();
    m_tcp->CloseNew(m_key);
    int r;
    if (store->GetUsingNetMode() != 0) {
      // The outer server may be configured as an address or as a host name. IsIPAddress returning
      // 0 selects the address call, any other result the one that takes a name. The inner server
      // is always opened as an address.
      std::string host = store->GetServerIPOuter();
      unsigned port = static_cast<unsigned>(store->GetServerPortOuter());
      if (CDatasCheck::IsIPAddress(host) == 0)
        r = m_tcp->InitIpNew(host.c_str(), port, kLinkTimeoutS, m_key);
      else
        r = m_tcp->InitHostNew(host.c_str(), port, kLinkTimeoutS, m_key);
    } else {
      r = m_tcp->InitIpNew(store->GetServerIPInner().c_str(), static_cast<unsigned>(store->GetServerPortInner()),
                           kLinkTimeoutS, m_key);
    }
    if (r < 0) {
      LOG_ERR("In ap system update, Open Heart Outer socket failed!\r\n");
      m_tcp->CloseNew(m_key);
      return -1;
    }
    // A new connection needs its session key before Send can encrypt for it. Without the key the
    // link is closed again, so a failed Reopen leaves no half-ready connection.
    if (m_api->RequestAESKey(m_key) != 0) {
      LOG_ERR("In ap system update, AES request failed!!\r\n");
      m_tcp->CloseNew(m_key);
      return -1;
    }
    m_fd = store->GetSocketFd(m_key);
    return 0;
  }

 private:
  CConfiguratorApi *m_api;
  CSocketTcp *m_tcp;
  char m_key;
  bool m_encrypt;
  int m_fd;
};

}  // namespace

// A system set in m_upgrade_system takes precedence. Otherwise all clients share one static
// object, whose setting writer is installed on the first call and stores through
// CParametersConfig.
upgrade::UpgradeSystem &CConfiguratorApi::Upgrade() {
  if (m_upgrade_system != nullptr) return *m_upgrade_system;
  static upgrade::UpgradeSystem system;
  static bool ready = false;
  if (!ready) {
    system.write_setting = [](const std::string &key, const std::string &value) {
      return CParametersConfig::GetInstance()->WriteConfigUnit(key, value);
    };
    ready = true;
  }
  return system;
}

// Copies the full size of both member arrays, so the caller's buffers must be at least that long
// whatever text they hold. Only the MD5 is terminated here. Call this before a download starts,
// because the download threads read filemd5_array.
int CConfiguratorApi::APSystemUpgradeGetFileIdMd5(char *file_id, char *file_md5) {
  std::memcpy(fileid_array, file_id, sizeof fileid_array);
  std::memcpy(filemd5_array, file_md5, sizeof filemd5_array);
  filemd5_array[sizeof filemd5_array - 1] = 0;
  return 0;
}

// Shares its storage with the AP upgrade, so the later of the two calls decides which file is
// checked.
int CConfiguratorApi::BootloaderGetFileIdMd5(char *file_id, char *file_md5) {
  return APSystemUpgradeGetFileIdMd5(file_id, file_md5);
}

int CConfiguratorApi::BootloaderSetOnFlag(bool on) {
  m_bootloader_flag.store(on);
  return 0;
}

// A null url only clears the flag and leaves the old text in place, so m_file_url counts only
// while m_file_url_flag is true. A longer url is cut to fit, and the cleared last byte keeps it
// terminated.
void CConfiguratorApi::FileHttpUrlUpdate(char *url) {
  if (url == nullptr) {
    m_file_url_flag = false;
    return;
  }
  std::memset(m_file_url, 0, sizeof m_file_url);
  std::strncpy(m_file_url, url, sizeof m_file_url - 1);
  m_file_url_flag = true;
}

// Null data is an error even with a length of 0; with valid data, a length of 0 succeeds without
// touching the file.
int CConfiguratorApi::FirewareWriteData(unsigned char *data, unsigned len, FILE *file) {
  if (data == nullptr) return -1;
  if (len == 0) return 0;
  return upgrade::WriteAll(data, len, file);
}

// Called from the receive loop itself. The request, its length and its key are saved before a
// download thread starts, because that thread reads them from the members. Once a thread has
// started, the function returns with the receive flag still false, and the download thread later
// restarts the loop.
int CConfiguratorApi::BootloaderTcpInitThrough(char *request, int len, char socket_key) {
  if (len < 0) len = 0;
  if (len > static_cast<int>(sizeof m_bootloader_buf)) len = sizeof m_bootloader_buf;
  m_bootloader_len = len;
  std::memcpy(m_bootloader_buf, request, static_cast<size_t>(len));
  m_bootloader_socket_key = socket_key;
  m_download_flag.store(true);
  // The receive loop running this call ends after its current pass; the
  // download thread is then the link's only reader.
  m_tid_flag_receive_datas.store(false);
  // Byte 30 exists only from a length of 31 on; a shorter request gets type 0, so bytes left from
  // an earlier request are not taken for it.
  m_ap_upgrade_type = len > 30 ? static_cast<unsigned char>(m_bootloader_buf[30]) : 0;
  LOG_INF("Thread Receive Datas end V41!\r\n");
  unsigned char code = len > kOffCode ? static_cast<unsigned char>(m_bootloader_buf[kOffCode]) : 0;
  int ret = 0;
  // An AP request must have exactly kApRequestLen bytes. With another length no thread starts and
  // the flags are put back below.
  if (code == CODE_AP_UPGRADE_FILE && len == static_cast<int>(upgrade::kApRequestLen)) {
    ret = StartThreadAPSystemUpgradeDownload();
    if (ret == 0) return 0;
    LOG_ERR("Through StartThreadAPSystemUpgradeDownload failed! ret = %d\r\n", ret);
  } else if (code == CODE_UWB_BOOTLOADER) {
    ret = StartThreadBootloaderDownloadThrough();
    if (ret == 0) return 0;
    LOG_ERR("Through StartThreadBootloader failed! ret = %d\r\n", ret);
  }
  if (code == CODE_UWB_BOOTLOADER || code == CODE_AP_UPGRADE_FILE) {
    m_download_flag.store(false);
    m_bootloader_flag.store(false);
  }
  // No download took the link: the loop running this call carries on, rather
  // than a second loop being started beside it.
  m_tid_flag_receive_datas.store(true);
  return ret;
}

// failed_line is used as a format and must take one int. Call it from the download thread, not
// from the receive loop, which cannot join itself.
void CConfiguratorApi::RestartReceiveDatas(const char *failed_line) {
  // The loop that handed the link over ends after its pass; the new one starts
  // only once it has, so that one loop alone reads the links and the queue.
  JoinThreadReceiveDatas();
  // Set before the start, or the new loop could find the flag false and end at once.
  m_tid_flag_receive_datas.store(true);
  int ret = StartThreadReceiveDatas();
  if (ret != 0) LOG_ERR(failed_line, ret);
}

// The answers missed during the download must not count against the links: with the run message
// flags true, SendQueuedFrame does not reopen a link at the next run message. The flags are set
// before the receive loop is started again.
void CConfiguratorApi::EndApDownload() {
  m_bootloader_flag.store(false);
  m_download_flag.store(false);
  OuterHeartAliveFlag.store(true);
  InnerHeartAliveFlag.store(true);
  DataHeartAliveFlag.store(true);
  OuterRunMessageAliveFlag.store(true);
  InnerRunMessageAliveFlag.store(true);
  RestartReceiveDatas("StartThread Receive Datas failed! ret = %d\r\n");
}

// Prefers the protocol object of the hooks and falls back to the client's own, so a failure can be
// reported without hooks. Only a failure is reported here; EndApDownload runs in both cases.
int CConfiguratorApi::ThreadAPSystemUpgradeDownload() {
  LOG_INF("StartThreadAPSystemUpgradeDownload!!\r\n");
  CZorLoraHooks *hooks = GetZorLoraHooks();
  CConfigProtocol *reporter = hooks != nullptr ? hooks->GetConfigProtocolPtr() : nullptr;
  if (reporter == nullptr) reporter = m_config_protocol;
  m_bootloader_len = m_bootloader_len + 1;
  LOG_INF("m_bootloader_len:%u\r\n", static_cast<unsigned>(m_bootloader_len));
  // The request stays plain in m_bootloader_buf and the link encrypts each copy it sends.
  ApiDownloadLink link(this, m_tcp_socket, m_bootloader_socket_key, true);
  bool ok = upgrade::DownloadAndInstallApFile(link, reinterpret_cast<unsigned char *>(m_bootloader_buf),
                                              m_ap_upgrade_type, filemd5_array, Upgrade()) == 0;
  if (!ok) reporter->HandleZorLoraAck2(SERVER_PACKET_GATEWAY_UPGRADE, false);
  EndApDownload();
  return 0;
}

// The request is encrypted once, in place, and m_bootloader_len becomes the encrypted length. The
// link is therefore built with encryption off.
int CConfiguratorApi::ThreadBootloaderThrough() {
  LOG_INF("StartThreadBootloaderThrough!!\r\n");
  CAES::AES_CBC_encrypt_Datas(reinterpret_cast<unsigned char *>(m_bootloader_buf), &m_bootloader_len,
                              m_bootloader_socket_key);
  ApiDownloadLink link(this, m_tcp_socket, m_bootloader_socket_key, false);
  uint32_t image_len = 0;
  int r = upgrade::FetchTransceiverImage(link, reinterpret_cast<unsigned char *>(m_bootloader_buf), m_bootloader_len,
                                         filemd5_array, image_len, Upgrade());
  // The link is free again as soon as the fetch ends. m_bootloader_flag stays set after a good
  // fetch, which holds back run messages until ThreadHandle sees the upgrade result.
  m_download_flag.store(false);
  if (r == 0) {
    // Stored before the update is started, so that the length is in place when the writing begins.
    // Missing hooks give -1 and take the same path as a failed start.
    m_transceiver_filelen.store(image_len);
    CZorLoraHooks *hooks = GetZorLoraHooks();
    int started = hooks != nullptr ? hooks->StartTransceiverUpdate() : -1;
    if (started != 0) {
      // Without the write thread no report would ever clear the flag.
      LOG_ERR("Start HX7TransceiverUpdateThread failed! ret = %d\r\n", started);
      m_bootloader_flag.store(false);
    }
  } else {
    m_bootloader_flag.store(false);
  }
  RestartReceiveDatas("StartThread Receive Datas failed! ret = %d \r\n");
  return 0;
}
