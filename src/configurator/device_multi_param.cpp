/*
 * Saves and loads the custom parameter table as one file guarded by an MD5 of its bytes. Write and
 * Read do the file work on a plain buffer. WriteTable and ReloadTable call them while holding the
 * record's mutex, so the disk access happens under that lock and a caller must not already hold
 * it.
 */
#include "configurator/device_multi_param.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "util/log.h"
#include "util/md5.h"

namespace {

// Hashes exactly the table bytes, so Read can pass its whole file buffer without the stored digest
// entering the sum.
void TableMd5(const void *table, unsigned char digest[kDeviceParamMd5Size]) {
  MD5Context ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, static_cast<const unsigned char *>(table), static_cast<unsigned>(kDevCustomParamTableSize));
  MD5Final(&ctx, digest);
}

}  // namespace

CDeviceMultiParam::CDeviceMultiParam(const std::string &path) : m_path(path) {}

int CDeviceMultiParam::Write(const void *table) {
  // mkstemp replaces the six X in place, so tmp holds the real name for the later unlink and
  // rename.
  std::string tmp = m_path + ".XXXXXX";
  int fd = mkstemp(&tmp[0]);
  FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    // When fdopen fails, the descriptor and the empty file already exist and must be removed here.
    if (fd >= 0) {
      close(fd);
      unlink(tmp.c_str());
    }
    LOG_ERR(" open %s Err! \r\n", m_path.c_str());
    return 0;
  }
  // mkstemp creates the file with mode 0600; this lets other users read it after the rename.
  fchmod(fd, 0644);
  unsigned char digest[kDeviceParamMd5Size];
  TableMd5(table, digest);

  if (fwrite(table, sizeof(dev_custom_param_t), kDevCustomParamCount, file) < kDevCustomParamCount) {
    LOG_ERR("write custom parameter to %s failed, Err: %s !\r\n", m_path.c_str(), strerror(errno));
    fclose(file);
    unlink(tmp.c_str());
    return 0;
  }
  if (fwrite(digest, 1, sizeof digest, file) < sizeof digest) {
    LOG_ERR("write md5 value to %s failed, Err: %s !\r\n", m_path.c_str(), strerror(errno));
    fclose(file);
    unlink(tmp.c_str());
    return 0;
  }
  // Only a complete, flushed file replaces the old one.
  if (fflush(file) != 0 || fsync(fileno(file)) != 0) {
    LOG_ERR("write md5 value to %s failed, Err: %s !\r\n", m_path.c_str(), strerror(errno));
    fclose(file);
    unlink(tmp.c_str());
    return 0;
  }
  fclose(file);
  if (rename(tmp.c_str(), m_path.c_str()) != 0) {
    LOG_ERR("write custom parameter to %s failed, Err: %s !\r\n", m_path.c_str(), strerror(errno));
    unlink(tmp.c_str());
    return 0;
  }
  return 1;
}

int CDeviceMultiParam::Read(void *table) {
  FILE *file = fopen(m_path.c_str(), "rb");
  if (file == nullptr) {
    LOG_ERR("open %s failed, Err: %s !\r\n", m_path.c_str(), strerror(errno));
    return 0;
  }
  unsigned char buf[kDeviceParamFileSize];
  std::memset(buf, 0, sizeof buf);
  // fread does not set errno at end of file, so clearing it keeps a stale error out of the message
  // for a short file.
  errno = 0;
  size_t n = fread(buf, 1, sizeof buf, file);
  if (n < sizeof buf) {
    LOG_ERR("read %s failed, Err: %s !\r\n", m_path.c_str(), strerror(errno));
    fclose(file);
    return 0;
  }
  fclose(file);
  unsigned char digest[kDeviceParamMd5Size];
  TableMd5(buf, digest);
  if (std::memcmp(digest, buf + kDevCustomParamTableSize, sizeof digest) != 0) {
    LOG_ERR("Compare md5 value failed !\r\n");
    return 0;
  }
  LOG_INF("Compare md5 value success !\r\n");
  std::memcpy(table, buf, kDevCustomParamTableSize);
  return 1;
}

int CDeviceMultiParam::WriteTable(CUWBInfo &info) {
  std::lock_guard<std::mutex> lock(info.CustomParamMutex());
  return Write(info.dev_custom_param);
}

int CDeviceMultiParam::ReloadTable(CUWBInfo &info) {
  std::lock_guard<std::mutex> lock(info.CustomParamMutex());
  // Leaving before the copy keeps the backup as it was when the file is rejected.
  if (Read(info.dev_custom_param) == 0) return 0;
  std::memcpy(info.dev_custom_param_backup, info.dev_custom_param, kDevCustomParamTableSize);
  return 1;
}
