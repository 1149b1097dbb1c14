#ifndef ZOR_CONFIGURATOR_CONFIGURATOR_UPGRADE_H
#define ZOR_CONFIGURATOR_CONFIGURATOR_UPGRADE_H

// Downloads of the gateway's own firmware or software package and of the
// transceiver image, each on the link that carried the upgrade command. The
// download steps work on a small link interface so that they run the same
// against the platform link and against a scripted one.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace upgrade {

constexpr unsigned kApBufferLen = 9437184;      // 9 MiB: the largest gateway file
constexpr unsigned kApPackageLen = 1048576;     // one package slot
constexpr unsigned kApRequestLen = 63;          // saved request without its index byte
constexpr unsigned kApResponseHeadLen = 31;     // bytes 0..30 of a file response
constexpr int kApSendTries = 4;                 // the 4th failed send ends the download
constexpr int kApWrongIndexTries = 4;
constexpr int kApHeaderSearchAttempts = 1000;   // decreased before each attempt: 999 reads
constexpr int kApForeignFramesAllowed = 20;     // the 21st foreign frame ends the download
constexpr int kApEmptyPackageTries = 10;        // repeats of a package answered with length 0
constexpr unsigned kApReadPiece = 2048;
constexpr unsigned kApPieceGapUs = 10000;
constexpr unsigned kApRequestGapUs = 30000;

constexpr unsigned kTrxChunk = 1024;
constexpr int kTrxErrorBudget = 100;
constexpr int kTrxStepFailures = 3;

constexpr int kMd5HexLen = 32;

// The system's paths and programs; tests point them into a temporary directory
// and at stand-ins.
struct UpgradeSystem {
  std::string ap_image = "/tmp/QuorvyApUpGrade.bin";
  std::string package_dir = "/tmp/upgrade";
  std::string package_file = "/tmp/upgrade/quorvy_zor.tar";
  std::string package_script = "/home/quorvy_zor/upgrade_ap_software.sh";
  std::string kill_watchdog = "/home/quorvy_zor/kill_watchdog.sh";
  std::string sysupgrade = "sysupgrade";
  std::string transceiver_image = "/home/quorvy_zor/cc2640_bin/bootloader.bin";
  std::string progress_file = "/tmp/upgrade.txt";
  // Runs argv[0] with the other elements as its arguments, no shell between;
  // the exit status, or -1 when it could not run.
  std::function<int(const std::vector<std::string> &)> run = RunProgram;
  // Writes a settings key (SysUpgrade).
  std::function<int(const std::string &, const std::string &)> write_setting;
  std::function<void(unsigned)> sleep_us;

  static int RunProgram(const std::vector<std::string> &argv);
};

// The gateway side of a download link.
class DownloadLink {
 public:
  virtual ~DownloadLink() = default;
  // The whole frame on the link; 0 or -1.
  virtual int Send(const unsigned char *frame, int len) = 0;
  // Exactly n bytes: n, 0 when the peer closed the link, negative on error.
  virtual int ReceiveExact(unsigned char *buf, unsigned n) = 0;
  // One receive of up to n bytes: the count, 0 closed, -1 error.
  virtual int ReceiveSome(unsigned char *buf, unsigned n) = 0;
  // Sends the request and receives exactly the 27-byte answer; 0 or -1.
  virtual int SendAndReceive27(const unsigned char *frame, int len, unsigned char *answer27) = 0;
  // Closes the link, opens it again and keys it; 0 or -1.
  virtual int Reopen() = 0;
};

// Writes len bytes, repeating fwrite on the rest until a call writes nothing.
int WriteAll(const unsigned char *data, unsigned len, FILE *file);

// MD5 of a file as 32 lower-case hexadecimal characters; empty when unreadable.
std::string FileMd5Hex(const std::string &path);
bool Md5Matches(const std::string &got, const char *expected32);

enum class ApResult { kFetched, kFailed };

// Fetches the gateway file package by package into buf (kApBufferLen bytes);
// file_len gets the length of the last response. A link closed by the
// platform is reopened and what arrived so far counts as fetched.
ApResult FetchApFile(DownloadLink &link, const unsigned char *request63, unsigned char *buf,
                     unsigned &file_len, const UpgradeSystem &sys);

// Writes the fetched file (kind 0 firmware image, other: software package); 0 or -1.
int WriteApFile(unsigned char kind, const unsigned char *buf, unsigned file_len, const UpgradeSystem &sys);

// Checks the MD5 of the written file and starts its installation. 0 when the
// installation was started, -1 on failure (to be reported).
int CheckAndInstallApFile(unsigned char kind, const char *md5_32, const UpgradeSystem &sys);

// The whole gateway download: fetches the file into a buffer of kApBufferLen
// bytes, writes it and gives the buffer back before the check and the
// installation, which may not return (sysupgrade restarts the device).
// 0 when the installation was started, -1 on failure (to be reported).
int DownloadAndInstallApFile(DownloadLink &link, const unsigned char *request63, unsigned char kind,
                             const char *md5_32, const UpgradeSystem &sys);

// Fetches the transceiver image into sys.transceiver_image until its MD5
// matches (0, image_len set) or the download gives up (-1).
int FetchTransceiverImage(DownloadLink &link, const unsigned char *request, int request_len,
                          const char *md5_32, uint32_t &image_len, const UpgradeSystem &sys);

}  // namespace upgrade

#endif
