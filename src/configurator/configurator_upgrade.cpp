// Download steps of the gateway and transceiver upgrades. A downloaded file is
// installed only after its MD5 matched the one the platform sent with the
// command; installation programs run with argument vectors, never a shell.

#include "configurator/configurator_upgrade.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "configurator/platform_link_constants.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "util/md5.h"
#include "configurator/uci_tool.h"

namespace upgrade {

namespace {

// Uses the caller's sleep_us when one is set, so the waits of a download can be replaced, and
// usleep otherwise.
void Pause(const UpgradeSystem &sys, unsigned us) {
  if (sys.sleep_us)
    sys.sleep_us(us);
  else
    usleep(us);
}

// Removes path and everything below it; a missing path is no error.
void RemoveTree(const UpgradeSystem &sys, const std::string &path) { sys.run({"rm", "-rf", path}); }

// Opens and closes the file for each line, so a reader sees the line at once and earlier ones are
// kept. When the file can't be opened the line is dropped and the upgrade goes on.
void Progress(const UpgradeSystem &sys, const char *line) {
  if (FILE *f = std::fopen(sys.progress_file.c_str(), "a")) {
    std::fputs(line, f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

// Texts of the progress file, written by FetchTransceiverImage. Steps 0 and 1 are written together
// once an answer has come and the image file is open, step 2 gives the status, step 3 repeats for
// each chunk and step 4 reports the MD5. A restarted download appends them again.
constexpr const char *kStep0 = "Info TLSR825x Upgrade step 0 Begin......";
constexpr const char *kStep1 = "Info TLSR825x Upgrade step 1 BootloaderThroughSendAndReceive return ok!";
constexpr const char *kStep2Ok = "Info TLSR825x Upgrade step 2 BootloaderThroughSendAndReceive Header receive ok!";
constexpr const char *kStep2Failed = "Info TLSR825x Upgrade step 2 TLSR825x firmware status failed!";
constexpr const char *kStep3Ok = "Info TLSR825x Upgrade step 3 BootloaderThroughReceive ok and write to file ok!";
constexpr const char *kStep3Failed =
    "Error TLSR825x Upgrade step 3 BootloaderThroughReceive ok but write to file fialed!";
constexpr const char *kStep4Ok = "Info TLSR825x Upgrade step 4 Receive all check md5 ok, do TLSR825x upgrade!";
constexpr const char *kStep4Failed = "Info TLSR825x Upgrade step 4 Receive all check md5 failed!";

}  // namespace

// The first element is the program and the rest are its arguments: {"rm", "-rf", path} becomes the
// command rm with two arguments. An empty vector has no program to name and gives -1.
int UpgradeSystem::RunProgram(const std::vector<std::string> &argv) {
  if (argv.empty()) return -1;
  return RunConfigTool(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
}

// Repeats fwrite until all bytes are taken or it makes no progress, and returns the count written.
// Success is a result equal to len, so callers have to compare. A null data gives -1 even for a
// len of 0.
int WriteAll(const unsigned char *data, unsigned len, FILE *file) {
  if (data == nullptr) return -1;
  unsigned done = 0;
  while (done < len) {
    size_t n = std::fwrite(data + done, 1, len - done, file);
    if (n == 0) break;
    done += static_cast<unsigned>(n);
  }
  return static_cast<int>(done);
}

// Returns 32 lowercase hex digits, or an empty string when the file can't be opened or read.
// Md5Matches refuses an empty string, so callers need no separate error check.
std::string FileMd5Hex(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::string();
  MD5Context ctx;
  MD5Init(&ctx);
  unsigned char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) MD5Update(&ctx, buf, static_cast<unsigned>(n));
  // fread returns 0 at the end of the file and on an error alike. Without this test the MD5 of a
  // partly read file would pass as a result.
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return std::string();
  unsigned char digest[16];
  MD5Final(&ctx, digest);
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High half first: the byte 0x3f becomes "3f".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Compares without regard to case. expected32 needs 32 characters but no terminator. A zero byte
// in it ends the comparison as a mismatch, so a shorter terminated string is not read past its
// end.
bool Md5Matches(const std::string &got, const char *expected32) {
  if (got.size() != static_cast<size_t>(kMd5HexLen) || expected32 == nullptr) return false;
  for (int i = 0; i < kMd5HexLen; ++i) {
    unsigned char a = static_cast<unsigned char>(got[i]), b = static_cast<unsigned char>(expected32[i]);
    if (b == 0 || std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- gateway file

ApResult FetchApFile(DownloadLink &link, const unsigned char *request63, unsigned char *buf,
                     unsigned &file_len, const UpgradeSystem &sys) {
  // The caller's request with one more byte behind it, the index of the wanted package. Only that
  // byte changes between requests.
  unsigned char request[kApRequestLen + 1];
  std::memcpy(request, request63, kApRequestLen);
  // send_failures and wrong_indices add up over the whole download. empty_repeats counts for the
  // current package only and restarts once a package is stored.
  int send_failures = 0, wrong_indices = 0, empty_repeats = 0;
  unsigned received = 0, expected = 0, packages = 0;
  bool packages_known = false;
  file_len = 0;
  unsigned char head[kApResponseHeadLen];

  for (;;) {
    request[kApRequestLen] = static_cast<unsigned char>(expected);
    // A failed send goes back to the top of the loop and sends the same index again, since
    // expected has not moved.
    if (link.Send(request, sizeof request) != 0) {
      if (++send_failures >= kApSendTries) {
        LOG_ERR("send 0x0600 err, package index:%u\r\n", expected);
        return ApResult::kFailed;
      }
      continue;
    }
    Pause(sys, kApRequestGapUs);

    // Frames other than the file response may come first (heartbeat answers,
    // commands): they are passed over byte by byte.
    int attempts = kApHeaderSearchAttempts, foreign = 0;
    bool closed = false;
    for (;;) {
      // Each pass costs one attempt, whether it drops a single byte or a whole foreign frame. The
      // decrement comes first, so a limit of 10 would allow 9 passes. The count starts afresh with
      // each request.
      if (--attempts <= 0) {
        LOG_ERR("Get AP header failed !\r\n");
        return ApResult::kFailed;
      }
      int r = link.ReceiveExact(head, 1);
      if (r == 0) { closed = true; break; }
      if (r < 0) { LOG_ERR("Receive header 19 failed !\r\n"); return ApResult::kFailed; }
      if (head[0] != platform_link::kStart1) continue;
      r = link.ReceiveExact(head + 1, 1);
      if (r == 0) { closed = true; break; }
      if (r < 0) { LOG_ERR("Receive header 18 failed !\r\n"); return ApResult::kFailed; }
      if (head[1] != platform_link::kStart2) continue;
      // Completes the first 22 bytes of the frame, 0 to 21, which include the code and subcode
      // tested below.
      r = link.ReceiveExact(head + 2, 20);
      if (r == 0) { closed = true; break; }
      if (r < 0) { LOG_ERR("Receive header content failed !\r\n"); return ApResult::kFailed; }
      LOG_INF("Get header content1 %s\r\n", zorlog::HexDump(head + 2, 20).c_str());
      // Both have to match. Of a foreign frame these 22 bytes are already consumed, and the search
      // passes over the rest of it while looking for the next start bytes.
      if (head[platform_link::kOffShortCode] == platform_link::CODE_AP_UPGRADE_FILE &&
          head[platform_link::kOffShortSubcode] == platform_link::GET_RESPOND)
        break;
      if (++foreign > kApForeignFramesAllowed) {
        LOG_ERR("search header content1 err count > 5 !, update failed!!\r\n");
        return ApResult::kFailed;
      }
    }
    if (!closed) {
      // Bytes 22 to 30 of the response: the status at 22, the file length at 23 to 26, the package
      // index at 27 and the package length at 28 to 30, numbers with the high byte first.
      int r = link.ReceiveExact(head + 22, 9);
      if (r == 0) {
        closed = true;
      } else if (r < 0) {
        LOG_ERR("Receive header content2 failed !\r\n");
        return ApResult::kFailed;
      }
    }
    // A link closed by the other side is not a failure here as long as Reopen succeeds. kFetched
    // therefore does not promise a complete file, and the caller has to check the MD5 before using
    // it.
    if (closed) {
      // What arrived is written and checked; its MD5 tells the failure.
      return link.Reopen() == 0 ? ApResult::kFetched : ApResult::kFailed;
    }
    LOG_INF("Get header content2 %s\r\n", zorlog::HexDump(head + 22, 9).c_str());
    if (head[22] != 1) {
      LOG_ERR("Read AP file error %u\r\n", head[22]);
      return ApResult::kFailed;
    }
    unsigned len = GetBe32(head + 23);
    LOG_INF("Receive success File length = %u, Datalen = %u, Datas:%s\r\n", len, 9u,
            zorlog::HexDump(head + 22, 9).c_str());
    // Later code relies on this bound: WriteApFile reads file_len bytes from a buffer of
    // kApBufferLen.
    if (len > kApBufferLen) {
      LOG_ERR("AP file length %u larger than buffer %u, update failed!\r\n", len, kApBufferLen);
      return ApResult::kFailed;
    }
    if (len == 0) {
      // An empty file is no image: it would be installed as one.
      LOG_ERR("AP file length is 0, update failed!\r\n");
      return ApResult::kFailed;
    }
    file_len = len;
    if (!packages_known) {
      // Rounds up, so a last package that is only partly filled counts too: a file one byte longer
      // than kApPackageLen needs 2 packages, one of exactly twice that length also 2. len is not 0
      // here, so the result is at least 1.
      packages = (len + kApPackageLen - 1) / kApPackageLen;
      packages_known = true;
      LOG_INF("AP Fireware Update next need receive package amount: %u, FileLen: %u\r\n", packages, len);
    }
    unsigned index = head[27];
    LOG_INF("pck_head:%u, pkt_index:%u\r\n", index, expected);
    // Asks for the expected package again. The data of the wrong one is still unread, and the
    // header search of the next round passes over it.
    if (index != expected) {
      if (++wrong_indices >= kApWrongIndexTries) {
        LOG_ERR("receive package head err, received head:%u, need head: %u, update failed!\r\n", index, expected);
        return ApResult::kFailed;
      }
      continue;
    }
    // Three bytes, high byte first: 00 04 00 is 1024.
    unsigned package_len = static_cast<unsigned>(GetBe(head + 28, 3));
    if (package_len == 0) {
      if (received >= packages) return ApResult::kFetched;
      // An empty answer repeats the request for the same index. kApEmptyPackageTries repeats are
      // allowed for one package, and the next empty answer ends the download.
      if (++empty_repeats > kApEmptyPackageTries) {
        LOG_ERR("package %u answered empty %d times, update failed!\r\n", index, empty_repeats);
        return ApResult::kFailed;
      }
      continue;
    }
    // Both lengths come from the frame, so they are checked before anything is stored: the package
    // has to fit its slot, and the slot's used part has to end within the buffer.
    if (package_len > kApPackageLen || index * kApPackageLen + package_len > kApBufferLen) {
      LOG_ERR("package %u length %u beyond the buffer, update failed!\r\n", index, package_len);
      return ApResult::kFailed;
    }
    // The place follows from the index, not from the count received: package 3 starts at 3 *
    // kApPackageLen.
    unsigned char *slot = buf + index * kApPackageLen;
    unsigned have = 0;
    while (have < package_len) {
      unsigned n = std::min(kApReadPiece, package_len - have);
      int r = link.ReceiveExact(slot + have, n);
      // As with a link closed in the header, what has arrived goes on to the MD5 check, provided
      // the link can be opened again.
      if (r == 0) return link.Reopen() == 0 ? ApResult::kFetched : ApResult::kFailed;
      if (r < 0) {
        LOG_ERR("len_tmp :%d\r\n", r);
        return ApResult::kFailed;
      }
      have += static_cast<unsigned>(r);
      LOG_INF("package head:%u total package len:%u, remain pkt len: %u, received current len: %u,  buf:%2.2f%%\r\n",
              index, package_len, package_len - have, static_cast<unsigned>(r), have * 100.0 / package_len);
      Pause(sys, kApPieceGapUs);
    }
    // Counted only when the whole package is in its slot. The download ends when the count reaches
    // the number worked out from the first response.
    ++received;
    LOG_INF("AP has received package amount: %u\r\n", received);
    if (received >= packages) {
      LOG_INF("AP has receiced all Fireware, next will write to QuorvyApUpGrade.bin!!\r\n");
      return ApResult::kFetched;
    }
    expected = index + 1;
    empty_repeats = 0;
  }
}

namespace {

// Kind 0 is the firmware image, any other kind the package. The reference points into sys, so it
// must not outlive sys.
const std::string &ApFilePath(unsigned char kind, const UpgradeSystem &sys) {
  return kind != 0 ? sys.package_file : sys.ap_image;
}

}  // namespace

// For a package the whole directory is removed and made again, so nothing of an earlier package is
// left in it. For an image only the old file goes. The results of these programs are not looked
// at; the fopen below shows whether the path can be written.
int WriteApFile(unsigned char kind, const unsigned char *buf, unsigned file_len, const UpgradeSystem &sys) {
  const std::string &path = ApFilePath(kind, sys);
  if (kind != 0) {
    RemoveTree(sys, sys.package_dir);
    sys.run({"mkdir", sys.package_dir});
  } else {
    sys.run({"rm", path});
  }
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    LOG_ERR("Open update file :%s, failed\r\n", path.c_str());
    return -1;
  }
  LOG_INF("Open update file : %s, Successed!\r\n", path.c_str());
  int written = WriteAll(buf, file_len, f);
  if (written != static_cast<int>(file_len)) {
    LOG_ERR("Write Fireware ret_len != FileLen, ret_len:%u, FileLen:%u\r\n", static_cast<unsigned>(written), file_len);
    std::fclose(f);
    return -1;
  }
  // fwrite may leave data in the stream's buffer, so a full disk can show up only at the close.
  // Its result counts as a write error for that reason.
  if (std::fclose(f) != 0) {
    LOG_ERR("Write Fireware ret_len != FileLen, ret_len:%u, FileLen:%u\r\n", 0u, file_len);
    return -1;
  }
  return 0;
}

// Takes the MD5 from the stored file, not from the memory buffer, so a fault while writing is
// caught as well. A mismatch returns before any setting is changed or program run. 0 means that
// the MD5 matched and the programs were started; their own results are not passed on.
int CheckAndInstallApFile(unsigned char kind, const char *md5_32, const UpgradeSystem &sys) {
  const std::string &path = ApFilePath(kind, sys);
  std::string got = FileMd5Hex(path);
  if (!Md5Matches(got, md5_32)) {
    LOG_ERR("Get file md5 is different from filemd5_array, \nget_md5: %s,\nfilemd5_array: %.32s\r\n", got.c_str(),
            md5_32 ? md5_32 : "");
    return -1;
  }
  if (kind != 0) {
    LOG_INF("Get file md5 is the same with filemd5_array, md5: %s,Next will Update zor .......\r\n", got.c_str());
    // The setting is written before the script starts, and only if the caller supplied a writer.
    if (sys.write_setting) sys.write_setting("SysUpgrade", "2");
    sys.run({sys.package_script});
  } else {
    LOG_INF("Get file md5 is the same with filemd5_array, md5: %s,Next will Upgrade AP Firmware......\r\n",
            got.c_str());
    sys.run({sys.kill_watchdog});
    // sysupgrade's -n does not carry the saved configuration over to the new firmware, and -v
    // makes it verbose. ap_image is the file whose MD5 was just checked, since kind is 0 here.
    sys.run({sys.sysupgrade, "-v", "-n", sys.ap_image});
  }
  return 0;
}

// Runs the three steps in order: fetch into memory, write to the file, then check and install.
// Each starts only if the one before it succeeded. The file is written only once the fetch has
// ended, so a failed fetch leaves the stored one untouched.
int DownloadAndInstallApFile(DownloadLink &link, const unsigned char *request63, unsigned char kind,
                             const char *md5_32, const UpgradeSystem &sys) {
  // Zeroed, so that what a closed link left unfilled is never old heap content.
  unsigned char *buf = static_cast<unsigned char *>(std::calloc(1, kApBufferLen));
  if (buf == nullptr) {
    LOG_ERR("malloc recv_data_ptr buf err!\r\n");
    return -1;
  }
  unsigned file_len = 0;
  // Stays -1 when the fetch fails, so one test below covers both a failed fetch and a failed
  // write.
  int written = -1;
  if (FetchApFile(link, request63, buf, file_len, sys) == ApResult::kFetched)
    written = WriteApFile(kind, buf, file_len, sys);
  // The check reads the file again, so the buffer can go before the installation programs run.
  std::free(buf);
  if (written != 0) return -1;
  LOG_INF("Write Fireware to %s Final OK, Write bytes = %d, FileLen = %d, Next will Compare Md5......\r\n",
          ApFilePath(kind, sys).c_str(), static_cast<int>(file_len), static_cast<int>(file_len));
  return CheckAndInstallApFile(kind, md5_32, sys);
}

// ---------------------------------------------------------------- transceiver image

int FetchTransceiverImage(DownloadLink &link, const unsigned char *request, int request_len, const char *md5_32,
                          uint32_t &image_len, const UpgradeSystem &sys) {
  // errors counts the failures of the whole call and is never reset. step_failures counts those in
  // a row within the current step, and a good step clears it.
  int errors = 0, step_failures = 0;
  FILE *file = nullptr;
  uint32_t length = 0, got = 0;
  unsigned chunks = 0;
  // Two states share the loop: requesting the image, and with in_data set, receiving its chunks.
  // file is open whenever in_data is set.
  bool in_data = false, running = true;
  int result = -1;
  unsigned char chunk[kTrxChunk];
  const char *path = sys.transceiver_image.c_str();

  // Clearing the pointer makes a second call harmless, which the close at the end of the function
  // relies on.
  auto close_file = [&file]() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
  };
  // Gives up the current attempt and has the image requested from the start. errors is kept, so
  // kTrxErrorBudget still limits how often this can happen.
  auto back_to_request = [&]() {
    close_file();
    in_data = false;
    step_failures = 0;
  };

  while (running) {
    if (!in_data) {
      LOG_INF("Step1---------->Request ota file start !\r\n");
      unsigned char answer[platform_link::kDownloadAnswerLen];
      if (link.SendAndReceive27(request, request_len, answer) != 0) {
        LOG_ERR("Request transceiver ota file failed !\r\n");
        ++errors;
        if (++step_failures >= kTrxStepFailures) running = false;
      } else if ((file = std::fopen(path, "wb")) == nullptr) {
        // A file that can't be opened is a local fault that another request would not cure, so the
        // loop ends without a retry.
        LOG_ERR("Write datas Open file : %s, failed.\r\n", path);
        running = false;
      } else {
        LOG_INF("Write datas Open file : %s, Successed.\r\n", path);
        // The length follows the status byte at 22, high byte first: 00 02 00 00 is 131072.
        length = GetBe32(answer + 23);
        LOG_INF("Send And Receive success File length = %d, Datalen = %d, Datas:%s, UWB_Firm_len = %s\r\n",
                static_cast<int>(length), platform_link::kDownloadAnswerLen, zorlog::HexDump(answer, platform_link::kDownloadAnswerLen).c_str(),
                zorlog::HexDump(answer + 23, 4).c_str());
        LOG_INF("Step2---------->Receive ota file start !\r\n");
        Progress(sys, kStep0);
        Progress(sys, kStep1);
        LOG_INF("Send And Receive success Begin to receive all!!!\r\n");
        // An image shorter than its tag cannot be one; it is refused like a
        // refused status rather than read as an empty first chunk.
        if (answer[22] == 1 && length >= 6) {
          Progress(sys, kStep2Ok);
          in_data = true;
          // The file was just opened with "wb" and is empty again, so the counters of an abandoned
          // attempt have to go back to 0 with it.
          got = 0;
          chunks = 0;
          step_failures = 0;
        } else {
          close_file();
          Progress(sys, kStep2Failed);
          LOG_ERR("Receive Fiel Status failed, Status = %d \r\n", answer[22]);
          ++errors;
          if (++step_failures >= kTrxStepFailures) running = false;
        }
      }
    } else {
      // Never more than what is missing, so got can't pass length and the test for equality below
      // is reached exactly. The last chunk may be shorter than kTrxChunk.
      unsigned n = std::min<uint32_t>(length - got, kTrxChunk);
      int r = link.ReceiveSome(chunk, n);
      // Only a full chunk is used. After kTrxStepFailures misses in a row the whole image is
      // requested again.
      if (r != static_cast<int>(n)) {
        LOG_ERR("Receive transceiver ota data length %d != expected length %u\r\n", r, n);
        if (r > 0) LOG_ERR("Receive transceiver data %s\r\n", zorlog::HexDump(chunk, static_cast<unsigned>(r)).c_str());
        ++errors;
        if (++step_failures >= kTrxStepFailures) {
          LOG_ERR("Receive ota file data failed, try to obtain ota file again !\r\n");
          back_to_request();
        }
      } else {
        ++chunks;
        got += n;
        // Only the first chunk carries the tag, so a foreign image is refused before any of it is
        // written. The test needs a kTrxChunk of at least 6.
        if (chunks == 1 && std::memcmp(chunk + 2, "JDN1", 4) != 0) {
          LOG_ERR("This Firm Ware not uwb:,rev[2]=%s\r\n", zorlog::HexDump(chunk + 2, 4).c_str());
          ++errors;
          back_to_request();
        } else {
          if (chunks == 1)
            LOG_INF("This Firm Ware is the UWB 825x Firm!!!, Firm_Data= %s\r\n", zorlog::HexDump(chunk + 2, 4).c_str());
          // got already includes this chunk, but that does no harm on failure: the attempt is
          // dropped and got restarts at 0 with the next answer.
          if (WriteAll(chunk, n, file) != static_cast<int>(n)) {
            Progress(sys, kStep3Failed);
            LOG_ERR("Download success,but write to file failed......\r\n");
            ++errors;
            back_to_request();
          } else {
            Progress(sys, kStep3Ok);
            LOG_INF("DownLoading TLSR825x Upgrade Receive OK,receive bytes = %d, FileLen = %d\r\n",
                    static_cast<int>(got), static_cast<int>(length));
            LOG_INF("DownLoading TL825X Firmware and Write to file: %2.2f%%\r\n", got * 100.0 / length);
            step_failures = 0;
            if (got == length) {
              // Closed before the MD5 is taken, so that buffered bytes are in the file. The
              // pointer is cleared by hand because close_file would otherwise close the stream a
              // second time.
              bool closed_ok = std::fclose(file) == 0;
              file = nullptr;
              std::string md5 = closed_ok ? FileMd5Hex(path) : std::string();
              if (!Md5Matches(md5, md5_32)) {
                Progress(sys, kStep4Failed);
                LOG_ERR("Get file md5 is different from filemd5_array, \nget_md5: %s,\nfilemd5_array: %.32s\r\n",
                        md5.c_str(), md5_32 ? md5_32 : "");
                ++errors;
                // Nothing shows which chunk was wrong, so the whole image is fetched again, within
                // the error budget.
                back_to_request();
              } else {
                Progress(sys, kStep4Ok);
                LOG_INF("Receive transceiver ota file OK,receive bytes = %d,Get file md5 is the same with "
                        "filemd5_array, md5: %s,Next will download ro TL825X ........\r\n",
                        static_cast<int>(got), md5.c_str());
                // Set only for a verified image. In the failing cases the caller's value is left
                // as it was.
                image_len = length;
                result = 0;
                running = false;
              }
            }
          }
        }
      }
    }
    // Checked after each pass for both states. running is tested first, so a download that has
    // just ended is not reported as over budget.
    if (running && errors >= kTrxErrorBudget) {
      LOG_ERR("Download transceiver ota file err count more than %u, exit()\r\n", static_cast<unsigned>(kTrxErrorBudget));
      running = false;
    }
  }
  // The budget can run out in the middle of the chunks, with the file still open. On the other
  // ways out the pointer is null and this does nothing.
  close_file();
  return result;
}

}  // namespace upgrade
