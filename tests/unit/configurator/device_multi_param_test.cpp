// The multi-terminal parameter file, checked against OpenSSL's MD5.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>

#include "configurator/device_multi_param.h"
#include "configurator/store_test_support.h"
#include "support/capture_output.h"

namespace {

using store_test::ReadFile;
using store_test::WriteFile;

// Fills a table whose records all differ, so that a swapped or shifted record shows in a byte
// comparison: record 3 has config_state 1, dev_type 3, len 6 and data starting at 93.
class DeviceMultiParamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = store_test::MakeTempDir();
    m_path = m_dir + "/device_param.bin";
    std::memset(m_table, 0, sizeof m_table);
    for (int k = 0; k < kDevCustomParamCount; ++k) {
      m_table[k].config_state = static_cast<uint8_t>(k & 1);
      m_table[k].dev_type = static_cast<uint32_t>(k);
      m_table[k].len = static_cast<uint8_t>(k * 2);
      for (int i = 0; i < kDevCustomParamDataSize; ++i) m_table[k].data[i] = static_cast<uint8_t>(k * 31 + i);
    }
  }
  void TearDown() override { store_test::RemoveTree(m_dir); }

  std::string m_dir;
  std::string m_path;
  dev_custom_param_t m_table[kDevCustomParamCount];
};

TEST_F(DeviceMultiParamTest, WritesTheTableAsInMemoryAndItsMd5) {
  CDeviceMultiParam file(m_path);
  ASSERT_EQ(file.Write(m_table), 1);
  const std::string bytes = ReadFile(m_path);
  // 15 records of 36 bytes make 540, followed by 16 digest bytes.
  ASSERT_EQ(bytes.size(), 556u);
  EXPECT_EQ(std::memcmp(bytes.data(), m_table, 540), 0);
  // Record 3 carries dev_type 3 little-endian at its offset 1.
  EXPECT_EQ(bytes.substr(36 * 3 + 1, 4), std::string("\x03\x00\x00\x00", 4));
  unsigned char md5[16];
  unsigned int md5_len = 0;
  // The digest covers the 540 table bytes only and is stored in binary, not as hex text.
  ASSERT_EQ(EVP_Digest(bytes.data(), 540, md5, &md5_len, EVP_md5(), nullptr), 1);
  ASSERT_EQ(md5_len, 16u);
  EXPECT_EQ(bytes.substr(540), std::string(reinterpret_cast<char *>(md5), 16));

  // Nothing but the file is left in its directory.
  DIR *d = opendir(m_dir.c_str());
  // A temporary file left behind by Write would raise this count.
  int entries = 0;
  while (dirent *e = readdir(d)) {
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++entries;
  }
  closedir(d);
  EXPECT_EQ(entries, 1);

  dev_custom_param_t back[kDevCustomParamCount];
  // Starting from zeros, the comparison below can hold only if Read filled the table.
  std::memset(back, 0, sizeof back);
  std::string log = zor_test::CaptureStdout([&] { EXPECT_EQ(file.Read(back), 1); });
  EXPECT_EQ(std::memcmp(back, m_table, sizeof back), 0);
  EXPECT_NE(log.find("[Inf][device_multi_param.cpp:"), std::string::npos);
  EXPECT_NE(log.find("]Compare md5 value success !\r\n"), std::string::npos);
}

TEST_F(DeviceMultiParamTest, RefusesShortOrAlteredFilesAndLeavesTheTable) {
  CDeviceMultiParam file(m_path);
  ASSERT_EQ(file.Write(m_table), 1);
  const std::string good = ReadFile(m_path);

  struct Case {
    const char *name;
    std::string content;
    int result;
    const char *line;
  };
  std::string flipped = good;
  // Byte 6 is the first data byte of record 0, behind config_state, dev_type and len (1 + 4 + 1).
  // It changes from 0 to 0x40 while the stored digest stays the same.
  flipped[6] ^= 0x40;
  std::string bad_md5 = good;
  bad_md5[555] ^= 0x01;
  std::string longer = good + std::string(44, '\x77');
  // 555 bytes is one short of 540 + 16. The 600-byte file has 44 bytes behind a valid digest,
  // which Read must ignore.
  const Case cases[] = {
      {"555 bytes", good.substr(0, 555), 0, "]read %s failed, Err: "},
      {"empty", "", 0, "]read %s failed, Err: "},
      {"data byte changed", flipped, 0, "]Compare md5 value failed !\r\n"},
      {"md5 byte changed", bad_md5, 0, "]Compare md5 value failed !\r\n"},
      {"600 bytes", longer, 1, "]Compare md5 value success !\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(m_path, c.content);
    dev_custom_param_t table[kDevCustomParamCount];
    std::memset(table, 0, sizeof table);
    std::string log = zor_test::CaptureStdout([&] { EXPECT_EQ(file.Read(table), c.result); });
    char expect[512];
    // The read messages take the path through %s; the other lines have no conversion, and the
    // extra argument is ignored.
    snprintf(expect, sizeof expect, c.line, m_path.c_str());
    EXPECT_NE(log.find(expect), std::string::npos) << log;
    if (c.result == 0) {
      EXPECT_NE(log.find("[Err][device_multi_param.cpp:"), std::string::npos);
      // The zeros set before the call must survive, so Read may not hand over data until the
      // digest has matched.
      for (size_t i = 0; i < sizeof table; ++i) ASSERT_EQ(reinterpret_cast<uint8_t *>(table)[i], 0);
    } else {
      EXPECT_EQ(std::memcmp(table, m_table, sizeof table), 0);
    }
  }
}

TEST_F(DeviceMultiParamTest, MissingFileAndUnwritableDirectory) {
  CDeviceMultiParam missing(m_dir + "/none.bin");
  dev_custom_param_t table[kDevCustomParamCount];
  std::string log = zor_test::CaptureStdout([&] { EXPECT_EQ(missing.Read(table), 0); });
  EXPECT_NE(log.find("]open " + m_dir + "/none.bin failed, Err: No such file or directory !\r\n"), std::string::npos)
      << log;
  // Write does not create missing parent directories; it logs the failed open and returns 0.
  CDeviceMultiParam nowhere(m_dir + "/no/dir/device_param.bin");
  log = zor_test::CaptureStdout([&] { EXPECT_EQ(nowhere.Write(m_table), 0); });
  EXPECT_NE(log.find("[Err][device_multi_param.cpp:"), std::string::npos);
  EXPECT_NE(log.find("] open " + m_dir + "/no/dir/device_param.bin Err! \r\n"), std::string::npos) << log;
}

TEST_F(DeviceMultiParamTest, ReloadCopiesIntoTheBackupOnlyOnSuccess) {
  CUWBInfo info;
  CDeviceMultiParam file(m_path);
  // No file exists yet, so the backup must keep its initial zeros; a copied table would give
  // record 5 dev_type 5.
  zor_test::CaptureStdout([&] { EXPECT_EQ(file.ReloadTable(info), 0); });
  EXPECT_EQ(info.dev_custom_param_backup[5].dev_type, 0u);
  ASSERT_EQ(file.Write(m_table), 1);
  zor_test::CaptureStdout([&] { EXPECT_EQ(file.ReloadTable(info), 1); });
  EXPECT_EQ(std::memcmp(info.dev_custom_param, m_table, sizeof m_table), 0);
  EXPECT_EQ(std::memcmp(info.dev_custom_param_backup, m_table, sizeof m_table), 0);

  // Only the live table is changed, so 0xEE in the file proves that WriteTable saves this one and
  // not the backup. It lands at 36 * 2 + 6 = 78.
  info.dev_custom_param[2].data[0] = 0xEE;
  EXPECT_EQ(file.WriteTable(info), 1);
  EXPECT_EQ(static_cast<uint8_t>(ReadFile(m_path)[36 * 2 + 6]), 0xEE);
}

// A reader never sees a torn file while another thread rewrites it.
TEST_F(DeviceMultiParamTest, ConcurrentRewritesNeverGiveATornFile) {
  CDeviceMultiParam file(m_path);
  ASSERT_EQ(file.Write(m_table), 1);
  // Unlike m_table, so a file mixed from both contents would fail its digest check.
  dev_custom_param_t other[kDevCustomParamCount];
  std::memset(other, 0xC3, sizeof other);
  std::string log = zor_test::CaptureStdout([&] {
    std::thread writer([&] {
      for (int i = 0; i < 100; ++i) file.Write(i % 2 ? other : m_table);
    });
    for (int i = 0; i < 100; ++i) {
      dev_custom_param_t table[kDevCustomParamCount];
      // Succeeds with either content. The file written before the thread starts covers a read that
      // comes before the first rewrite.
      EXPECT_EQ(file.Read(table), 1);
    }
    // Joined inside the capture, so that the messages of both threads reach log.
    writer.join();
  });
  EXPECT_EQ(log.find("failed"), std::string::npos);
}

}  // namespace
