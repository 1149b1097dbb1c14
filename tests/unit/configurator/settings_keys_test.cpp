/*
 * Checks the settings key table and the conversions between option text and sized numbers. The
 * table must hold each entry at the index equal to its ID, because lookup goes by ID; the
 * conversions must cut a value to its field width in both directions.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "configurator/settings_keys.h"

namespace {

TEST(SettingsKeys, TableIsIndexedByIdAndNamesAreUnique) {
  std::set<std::string> names;
  int uwb = 0;
  for (int i = 0; i < kSettingsKeyCount; ++i) {
    const SettingsKey &key = GetSettingsKey(static_cast<SettingsKeyId>(i));
    EXPECT_EQ(static_cast<int>(key.id), i) << key.name;
    EXPECT_TRUE(names.insert(key.name).second) << key.name;
    if (std::string(key.name).compare(0, 4, "uwb_") == 0) ++uwb;
  }
  // Both totals are pinned, so adding or removing an option means changing them here.
  EXPECT_EQ(names.size(), 59u);
  EXPECT_EQ(uwb, 45);
}

TEST(SettingsKeys, NarrowingAndTextRules) {
  struct Case {
    SettingsWidth width;
    int64_t value;
    const char *text;
  };
  const Case writes[] = {
      {SettingsWidth::kU8, 300, "44"},        {SettingsWidth::kU16, 0x1FFFF, "65535"},
      {SettingsWidth::kS8, 200, "-56"},       {SettingsWidth::kS32, -7, "-7"},
      {SettingsWidth::kTruth, 1, "1"},        {SettingsWidth::kU16, -1, "65535"},
  };
  // Narrowing wraps instead of clamping: -1 as an unsigned 16-bit value becomes 65535.
  for (const Case &c : writes) EXPECT_EQ(SettingsValueText(c.width, c.value), c.text) << c.value;

  struct ReadCase {
    SettingsWidth width;
    const char *text;
    int32_t value;
  };
  const ReadCase reads[] = {
      {SettingsWidth::kS8, "200", -56},  {SettingsWidth::kU8, "300", 44},    {SettingsWidth::kU16, "70000", 4464},
      {SettingsWidth::kTruth, "5", 1},   {SettingsWidth::kTruth, "0", 0},    {SettingsWidth::kU8, "abc", 0},
      {SettingsWidth::kS32, " 42x", 42}, {SettingsWidth::kS32, "-12", -12}, {SettingsWidth::kU8, "", 0},
  };
  // Reading skips leading space and stops at the first character that cannot continue the number,
  // so " 42x" gives 42; text without a number gives 0.
  for (const ReadCase &c : reads) EXPECT_EQ(SettingsTextValue(c.width, c.text), c.value) << c.text;
}

}  // namespace
