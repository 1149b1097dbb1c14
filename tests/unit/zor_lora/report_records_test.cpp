/*
 * Checks the default values of the report records, the layout of the raw UWB area and the copying
 * of records. The default tests pin the values a new record carries before anything is filled in,
 * which differ from type to type. The UWB tests call FillUwbRaw and compare the resulting bytes,
 * including the largest frame it takes and the first it refuses. The copy tests fill a source,
 * copy or assign it and compare the results, with vectors inside the records and field by field
 * for CTriggerLf.
 */
#include "zor_lora/report_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zor_lora/trigger_lf.h"

namespace {

// An empty range counts as true.
bool AllBytes(const unsigned char *p, size_t n, unsigned char v) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != v) return false;
  return true;
}

TEST(ReportRecords, TivInfoDefaults) {
  CTivInfo t;
  // The address exists twice and both forms must agree: 48 one bits as a number, six 0xFF bytes as
  // an array.
  EXPECT_EQ(t.m_mac_value, 0xFFFFFFFFFFFFull);
  EXPECT_TRUE(AllBytes(t.m_mac, 6, 0xFF));
  EXPECT_EQ(t.m_battery, -1);
  EXPECT_EQ(t.m_time_stamp, UINT64_MAX);
  EXPECT_EQ(t.m_data_type, 0);
  EXPECT_EQ(t.m_rssi, 127);
  EXPECT_EQ(t.m_snr, 127);
  EXPECT_EQ(t.m_frame_counter, 255u);
  EXPECT_EQ(t.m_latitude_decimal, UINT32_MAX);
  EXPECT_TRUE(AllBytes(t.m_latitude_bytes, 4, 0xFF));
  EXPECT_TRUE(AllBytes(t.m_tiv_version, 6, 0xFF));
  EXPECT_EQ(t.m_device_type, 0xFF);
  EXPECT_TRUE(AllBytes(t.m_extension, 3, 0));
  EXPECT_TRUE(AllBytes(t.m_header, 5, 0));
  // A default record carries nothing: every raw area's length byte is zero.
  EXPECT_TRUE(AllBytes(t.m_tiv_raw, sizeof t.m_tiv_raw, 0));
  EXPECT_TRUE(AllBytes(t.m_beacon_raw, sizeof t.m_beacon_raw, 0));
  EXPECT_TRUE(AllBytes(t.m_uwb_raw, sizeof t.m_uwb_raw, 0));
  EXPECT_TRUE(t.m_beacons.empty());
  EXPECT_TRUE(t.m_net_tests.empty());
}

TEST(ReportRecords, OtherRecordDefaults) {
  CIbeaconInfo b;
  EXPECT_EQ(b.m_mac_value, 0xFFFFFFFFFFFFull);
  EXPECT_TRUE(AllBytes(b.m_adv_data, 31, 0xFF));
  EXPECT_TRUE(AllBytes(b.m_uuid, 16, 0));
  EXPECT_EQ(b.m_measured_power, 127);
  EXPECT_EQ(b.m_adv_data_len, -1);
  EXPECT_EQ(b.m_rssi, 127);
  EXPECT_EQ(b.m_rssi_2, 127);
  EXPECT_EQ(b.m_response_value, 255);
  EXPECT_TRUE(AllBytes(b.m_beacon_version, 3, 0xFF));

  CVopInfo v;
  EXPECT_EQ(v.m_number, -1);
  // Unlike in CTivInfo and CIbeaconInfo, the default address value is 0 here, so no single value
  // marks an unset address across the records.
  EXPECT_EQ(v.m_mac_value, 0u);

  CQN4BeaconInfo qb;
  EXPECT_TRUE(AllBytes(qb.m_trigger_num, 2, 0xFF));
  EXPECT_EQ(qb.m_antenna_num, 0xFF);
  EXPECT_EQ(qb.m_event_type, 0);

  CQN4Info q;
  EXPECT_EQ(q.m_cell_num, 0xFF);
  EXPECT_TRUE(AllBytes(q.m_qn4_version, 3, 0xFF));
  EXPECT_EQ(q.m_status, -1);
  EXPECT_EQ(q.m_device_kind, 0xFF);

  CNetTestInfo n;
  // Pins the size, so an added field or padding shows up here.
  EXPECT_EQ(sizeof n, 6u);
  EXPECT_EQ(n.m_gateway_num, 0);
}

TEST(ReportRecords, UwbRawCarriesTheUploadedRecord) {
  const unsigned char frame[10] = {0xF9, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  CTivInfo t;
  ASSERT_EQ(t.FillUwbRaw(frame, sizeof frame, -60), 0);
  // The first byte counts what follows it: 2 + 10 frame bytes + 2 = 14, and 15 bytes are used in
  // all. Byte 2 is the frame length 10, and -60 is stored as 256 - 60 = 0xC4 behind the frame.
  const std::vector<unsigned char> want = {14, 0x00, 0x0A, 0xF9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xC4, 0x00};
  EXPECT_EQ(std::vector<unsigned char>(t.m_uwb_raw, t.m_uwb_raw + want.size()), want);
  EXPECT_TRUE(AllBytes(t.m_uwb_raw + want.size(), sizeof t.m_uwb_raw - want.size(), 0));
}

TEST(ReportRecords, UwbRawRefusesFramesWhoseLengthByteWouldWrap) {
  std::vector<unsigned char> frame(252, 0x5A);
  CTivInfo t;
  // 251 + 4 is 255, the largest count one byte can hold; the signal value then sits at 3 + 251 =
  // 254. With 252 the count would wrap to 0.
  ASSERT_EQ(t.FillUwbRaw(frame.data(), 251, 1), 0);
  EXPECT_EQ(t.m_uwb_raw[0], 255);
  EXPECT_EQ(t.m_uwb_raw[2], 251);
  EXPECT_EQ(t.m_uwb_raw[254], 1);

  CTivInfo u;
  EXPECT_EQ(u.FillUwbRaw(frame.data(), 252, 1), -1);
  // A refused frame leaves the area as it was, so the record still counts as carrying no UWB data.
  EXPECT_TRUE(AllBytes(u.m_uwb_raw, sizeof u.m_uwb_raw, 0));
  EXPECT_EQ(u.FillUwbRaw(nullptr, 0, 1), -1);
}

TEST(ReportRecords, CopiesAreExactAndAssignmentReplacesVectors) {
  CTivInfo src;
  src.m_frame_counter = 77;
  src.m_uwb_raw[0] = 3;
  src.m_uwb_raw[299] = 0xEE;
  CIbeaconInfo b;
  b.m_uuid_number = 5;
  src.m_beacons = {b, b};
  CNetTestInfo n;
  n.m_zor_rx_rssi = -90;
  src.m_net_tests = {n};

  CTivInfo copy(src);
  EXPECT_EQ(copy.m_frame_counter, 77u);
  EXPECT_EQ(memcmp(copy.m_uwb_raw, src.m_uwb_raw, sizeof src.m_uwb_raw), 0);
  ASSERT_EQ(copy.m_beacons.size(), 2u);
  EXPECT_EQ(copy.m_beacons[1].m_uuid_number, 5);
  ASSERT_EQ(copy.m_net_tests.size(), 1u);
  EXPECT_EQ(copy.m_net_tests[0].m_zor_rx_rssi, -90);

  CTivInfo dst;
  // The target starts with longer vectors than the source, so sizes of 2 and 1 prove replacement;
  // appending would give 7 and 4.
  dst.m_beacons.resize(5);
  dst.m_net_tests.resize(3);
  dst = src;
  EXPECT_EQ(dst.m_beacons.size(), 2u);
  EXPECT_EQ(dst.m_net_tests.size(), 1u);
  EXPECT_EQ(dst.m_uwb_raw[299], 0xEE);

  CTivInfo &alias = dst;
  // Self-assignment through a reference: an operator that cleared its vectors before copying would
  // lose them here.
  dst = alias;
  EXPECT_EQ(dst.m_beacons.size(), 2u);
  EXPECT_EQ(dst.m_frame_counter, 77u);

  CQN4Info q;
  q.m_beacons.resize(2);
  q.m_beacons[0].m_rssi = -40;
  CQN4Info q2;
  q2 = q;
  ASSERT_EQ(q2.m_beacons.size(), 2u);
  EXPECT_EQ(q2.m_beacons[0].m_rssi, -40);
}

// Compares field by field because padding between the fields has no defined value and could make a
// memcmp of whole objects fail. A new field has to be added here too, or a copy that drops it goes
// unnoticed.
bool TriggerEquals(const CTriggerLf &a, const CTriggerLf &b) {
  return a.TriggerReserved == b.TriggerReserved && memcmp(a.Mac, b.Mac, 6) == 0 &&
         memcmp(a.Version, b.Version, 3) == 0 && a.EventType == b.EventType && a.Battery == b.Battery &&
         a.Rssi == b.Rssi && memcmp(a.TriggerNumber, b.TriggerNumber, 2) == 0 &&
         a.AntennaNumber == b.AntennaNumber && a.BroadcastInterval == b.BroadcastInterval &&
         a.TriggerCounter == b.TriggerCounter && memcmp(a.TriggerExtra, b.TriggerExtra, 4) == 0 &&
         a.BleCounter == b.BleCounter && a.Txpower == b.Txpower && a.Timestamp == b.Timestamp;
}

TEST(TriggerLf, DefaultIsAllZeroAndCopiesKeepEveryField) {
  CTriggerLf zero;
  memset(static_cast<void *>(&zero), 0, sizeof zero);
  CTriggerLf def;
  EXPECT_TRUE(TriggerEquals(def, zero));

  CTriggerLf src;
  // Each field compared above gets a non-zero value, so a copy that skips one would leave the
  // default 0 and be noticed.
  src.TriggerReserved = 0x0102030405060708ull;
  const unsigned char mac[6] = {1, 2, 3, 4, 5, 6};
  memcpy(src.Mac, mac, 6);
  src.Version[2] = 9;
  src.EventType = 3;
  src.Battery = 80;
  src.Rssi = -71;
  src.TriggerNumber[0] = 0x12;
  src.AntennaNumber = 2;
  src.BroadcastInterval = 1000;
  src.TriggerCounter = 42;
  const unsigned char extra[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  memcpy(src.TriggerExtra, extra, 4);
  src.BleCounter = 7;
  src.Txpower = 4;
  src.Timestamp = 1766000000000;

  CTriggerLf copy(src);
  EXPECT_TRUE(TriggerEquals(copy, src));
  CTriggerLf assigned;
  assigned = src;
  EXPECT_TRUE(TriggerEquals(assigned, src));
  // Shows that the comparison can fail at all.
  EXPECT_FALSE(TriggerEquals(assigned, def));
}

}  // namespace
