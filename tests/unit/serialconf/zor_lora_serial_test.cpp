// The module link against a scripted module: every request code's frame,
// length rule, failure codes and timing, and the reply checks of the catalogue.
#include "serialconf/zor_lora_serial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using serialconf::CZorLoraSerial;
using serialconf::SerialIo;
// Frames, replies and the record of what was sent are all raw bytes, so gtest can compare them
// whole and print both sides.
typedef std::vector<unsigned char> Bytes;

// One read of the scripted port: bytes, end of file (0) or nothing pending (-1).
struct Step {
  int kind;  // 1 bytes, 0 end of file, -1 nothing pending
  // Read only when kind is 1; the other two kinds leave it empty.
  Bytes data;
};
Step B(const Bytes &d) { return Step{1, d}; }
const Step kNothing{-1, {}};
const Step kEof{0, {}};

// The port as the scripted module sees it: the first read is the one before
// the request (stale bytes), every later read takes the next step.
class ScriptedModule : public SerialIo {
 public:
  // Until Write is called only stale bytes are served, and an empty stale answers EAGAIN so that
  // the script is kept for the time after the request. Stale bytes the first read could not take
  // are delivered after the write, ahead of the script. A script that has run out answers EAGAIN
  // for good, which is how a silent module is played.
  ssize_t Read(int, unsigned char *buf, size_t size) override {
    ++reads;
    // Counted apart from reads so that a test can prove the port is emptied by exactly one read
    // before the request goes out.
    if (!written) ++reads_before_write;
    // What the module sent before the request comes first, 256 bytes a read at most.
    if (!written || !stale.empty()) {
      if (stale.empty()) {
        errno = EAGAIN;
        return -1;
      }
      const size_t n = stale.size() < size ? stale.size() : size;
      memcpy(buf, stale.data(), n);
      stale.erase(stale.begin(), stale.begin() + n);
      return static_cast<ssize_t>(n);
    }
    if (script.empty()) {
      errno = EAGAIN;
      return -1;
    }
    Step s = script.front();
    script.pop_front();
    // End of file leaves errno alone; the link has to tell it from the EAGAIN case by the return
    // value.
    if (s.kind == 0) return 0;
    if (s.kind < 0) {
      errno = EAGAIN;
      return -1;
    }
    // A script step is handed over whole and never split, so it has to fit the size the link asks
    // for. The cases here use at most 256 bytes a step.
    EXPECT_LE(s.data.size(), size);
    memcpy(buf, s.data.data(), s.data.size());
    return static_cast<ssize_t>(s.data.size());
  }
  ssize_t Write(int, const unsigned char *data, size_t len) override {
    // Switches Read from the stale bytes to the script and Sleep from sleeps_before to sleeps.
    written = true;
    ++writes;
    sent.insert(sent.end(), data, data + len);
    return static_cast<ssize_t>(len);
  }
  // No time passes: the pause is only recorded, so a class that would wait a minute on a real port
  // costs nothing here. Pauses before the request go to their own list and stay out of the timing
  // checks.
  void Sleep(unsigned us) override {
    (written ? sleeps : sleeps_before).push_back(us);
  }

  Bytes stale;
  std::deque<Step> script;
  Bytes sent;
  bool written = false;
  int writes = 0, reads = 0, reads_before_write = 0;
  std::vector<unsigned> sleeps, sleeps_before;
};

// The port is part of the run so that its counters and sent bytes can still be examined after
// Exchange has returned.
struct LinkRun {
  int result;
  Bytes reply;
  ScriptedModule port;
};

// Sends frame through SerialControl with the scripted reads after the write.
void Exchange(LinkRun &run, const Bytes &frame, std::deque<Step> script, CZorLoraSerial *link = nullptr) {
  // Used when the caller gives no link, so each such exchange starts without state from an earlier
  // one. A caller passes its own link when something learned in one exchange, such as the version,
  // has to reach the next.
  CZorLoraSerial own(&run.port);
  CZorLoraSerial &serial = link ? *link : own;
  if (link) link->SetIo(&run.port);
  // The scripted port ignores the descriptor; -1 makes sure no real one is touched.
  serial.SetFd(-1);
  run.port.script = std::move(script);
  // The filler differs from zero, so a reply byte the link did not write shows up in the
  // comparison.
  run.reply.assign(512, 0xEE);
  run.result = serial.SerialControl(reinterpret_cast<const char *>(frame.data()), static_cast<int>(frame.size()),
                                    reinterpret_cast<char *>(run.reply.data()));
  // The link may outlive run.port, so it must not keep a pointer to it.
  if (link) link->SetIo(nullptr);
  // On failure the reply keeps all 512 bytes, which is why tests compare it only after a positive
  // result.
  if (run.result > 0) run.reply.resize(run.result);
}

// Adds modulo 256: {0xF0, 0x20} gives 0x10.
unsigned char Sum(const Bytes &b) {
  unsigned s = 0;
  for (unsigned char c : b) s += c;
  return static_cast<unsigned char>(s);
}

// For {3, 0, 60, 2, 88, 1, 0, 2} the sum is 156, so 0x9C is appended and the reply has 9 bytes.
Bytes WithSum(Bytes b) {
  b.push_back(Sum(b));
  return b;
}

// The values index kTimings, so both lists must keep the same order.
enum Class { kStandard, kSave, kScan, kDetail, kIdentity, kSlow, kCentral, kStationDetail };
struct Timing {
  // wait_us is one pause right after the write, left out when 0; pause_us then follows each of the
  // polls reads that brings nothing. For kIdentity that is 10 ms + 600 * 100 ms, about 60 s of
  // silence; for kStandard it is 5 * 10 ms = 50 ms.
  unsigned wait_us, pause_us;
  int polls;
};
// The timing classes as the module's command set fixes them.
const Timing kTimings[] = {{0, 10000, 5},       {0, 20000, 5},    {10000, 10000, 100}, {10000, 1000, 25},
                           {10000, 100000, 600}, {0, 100000, 300}, {0, 10000, 300},     {6500, 500, 50}};

// Failure codes are not unique to a request: 0x6660, 0x6748, 0x67D1 and 0x67D2 all give -83 and
// -82. A result can therefore be read only together with the code that was sent.
struct Expected {
  unsigned code;
  // Counts the bytes on the wire. A 0xFFxx frame is handed to the link one byte longer, because
  // its leading 0xFF is not sent.
  int sent;         // -1: taken from the frame
  int length_fail;  // 0: no length rule
  int exchange_fail;
  Class timing;
};

// Every request code of the command set.
const Expected kCatalogue[] = {
    {0x5553, 2, 0, -15, kScan},
    {0x5554, 2, 0, -1, kScan},
    {0x5555, 2, 0, -2, kScan},
    {0x5556, 3, -4, -3, kDetail},
    {0x5557, 38, -6, -5, kIdentity},
    {0x5559, 2, 0, -7, kSlow},
    {0x555A, -1, -10, -8, kSlow},
    {0x555B, 2, 0, -11, kCentral},
    {0x555C, 21, -13, -12, kSlow},
    {0x6643, 3, -17, -16, kStandard},
    {0x6653, 3, -29, -28, kStandard},
    {0x6654, 4, -27, -26, kStandard},
    {0x6655, 8, -35, -34, kStandard},
    {0x6656, 3, -41, -40, kStandard},
    {0x6660, 4, -83, -82, kStandard},
    {0x6661, 3, -89, -88, kStandard},
    {0x6662, 4, -85, -84, kStandard},
    {0x6663, 3, -31, -30, kStationDetail},
    {0x6664, 3, -87, -86, kStandard},
    {0x6665, 3, -91, -90, kStandard},
    {0x6666, 4, -93, -92, kStandard},
    {0x666A, 3, -117, -116, kStandard},
    {0x666B, 4, -119, -118, kStandard},
    {0x666C, 11, -115, -114, kStandard},
    {0x666D, 3, -123, -122, kStandard},
    {0x66A5, 8, -39, -38, kStandard},
    {0x6743, 3, -19, -18, kStandard},
    {0x6744, 4, -21, -20, kStandard},
    {0x6745, 3, -23, -22, kStandard},
    {0x6746, 3, -25, -24, kStandard},
    {0x6747, 4, -37, -36, kStandard},
    {0x6748, 4, -83, -82, kStandard},
    {0x67D1, 3, -83, -82, kStandard},
    {0x67D2, 3, -83, -82, kStandard},
    {0xFF46, 3, -45, -44, kStandard},
    {0xFF47, 2, -47, -46, kStandard},
    {0xFF4C, 3, -49, -48, kStandard},
    {0xFF4D, 2, -51, -50, kStandard},
    {0xFF4E, 3, -53, -52, kStandard},
    {0xFF4F, 2, -55, -54, kStandard},
    {0xFF52, 3, -57, -56, kStandard},
    {0xFF53, 2, -59, -58, kStandard},
    {0xFF56, 4, -99, -98, kStandard},
    {0xFF57, 2, -101, -100, kStandard},
    {0xFF58, 3, -61, -60, kStandard},
    {0xFF59, 2, -63, -62, kStandard},
    {0xFF5C, 3, -65, -64, kStandard},
    {0xFF5D, 2, -67, -66, kStandard},
    {0xFF5E, 3, -69, -68, kStandard},
    {0xFF5F, 2, -71, -70, kStandard},
    {0xFF60, 11, -73, -72, kStandard},
    {0xFF61, 3, -75, -74, kStandard},
    {0xFF62, 3, -77, -76, kStandard},
    {0xFF63, 2, -79, -78, kStandard},
    {0xFF64, 26, -95, -94, kStandard},
    {0xFF68, 3, -103, -102, kStandard},
    {0xFF69, 2, -105, -104, kStandard},
    {0xFF74, 4, -107, -106, kStandard},
    {0xFF75, 2, -109, -108, kStandard},
    {0xFF76, 4, -111, -110, kStandard},
    {0xFF77, 2, -113, -112, kStandard},
    {0xFF78, 3, -115, -114, kStandard},
    {0xFF79, 2, -117, -116, kStandard},
    {0xFF7A, 4, -119, -118, kStandard},
    {0xFF7B, 2, -121, -120, kStandard},
    {0xFF84, 3, -119, -118, kStandard},
    {0xFF85, 2, -121, -120, kStandard},
    {0xFF86, 6, -119, -118, kStandard},
    {0xFF87, 2, -121, -120, kStandard},
    {0xFF88, 3, -45, -44, kStandard},
    {0xFF89, 2, -47, -46, kStandard},
    {0xFF8A, 3, -129, -128, kStandard},
    {0xFF8B, 2, -129, -128, kStandard},
    {0xFF8C, 3, -129, -128, kStandard},
    {0xFF8D, 2, -129, -128, kStandard},
    {0xFF8E, 4, -129, -128, kStandard},
    {0xFF8F, 2, -129, -128, kStandard},
    {0xFF90, 3, -129, -128, kStandard},
    {0xFF91, 2, -129, -128, kStandard},
    {0xFF92, 3, -129, -128, kStandard},
    {0xFF93, 2, -129, -128, kStandard},
    {0xFF94, 3, -129, -128, kStandard},
    {0xFF95, 2, -129, -128, kStandard},
    {0xFF96, 3, -129, -128, kStandard},
    {0xFF97, 2, -129, -128, kStandard},
    {0xFF98, 3, -129, -128, kStandard},
    {0xFF99, 2, -129, -128, kStandard},
    {0xFF9C, 3, -131, -130, kStandard},
    {0xFF9D, 2, -133, -132, kStandard},
    {0xFF9E, 5, -135, -134, kStandard},
    {0xFF9F, 2, -137, -136, kStandard},
    {0xFFA0, 3, -139, -138, kStandard},
    {0xFFA1, 2, -141, -140, kStandard},
    {0xFFA2, 3, -139, -138, kStandard},
    {0xFFA3, 2, -141, -140, kStandard},
    {0xFFFF, 2, -81, -80, kSave},
};

// Builds a frame of the right length plus extra, filling the bytes after the code with their own
// index. 0xFF46 has sent = 3, so the frame gets 4 bytes: FF 46 02 03. Rows with sent = -1 must be
// skipped by the caller, since the negative length would turn into a huge size in resize.
Bytes FrameFor(const Expected &e, int extra = 0) {
  Bytes frame = {static_cast<unsigned char>(e.code >> 8), static_cast<unsigned char>(e.code)};
  const bool parameter = (e.code >> 8) == 0xFF;
  const int len = e.sent + (parameter ? 1 : 0) + extra;
  while (static_cast<int>(frame.size()) < len) frame.push_back(static_cast<unsigned char>(frame.size()));
  frame.resize(len);
  return frame;
}

TEST(SerialconfRequestTable, HoldsEveryCodeOfTheCommandSetOnce) {
  size_t count = 0;
  const serialconf::RequestRow *rows = CZorLoraSerial::Requests(&count);
  // Equal counts, every catalogue code found and no code twice in the table together mean that the
  // two lists hold the same codes. A new request has to be added to both.
  ASSERT_EQ(count, sizeof(kCatalogue) / sizeof(kCatalogue[0]));
  for (const Expected &e : kCatalogue) {
    const serialconf::RequestRow *row = CZorLoraSerial::FindRequest(static_cast<uint16_t>(e.code));
    ASSERT_NE(row, nullptr) << std::hex << e.code;
  }
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = i + 1; j < count; ++j) EXPECT_NE(rows[i].code, rows[j].code);
    // A fixed reply is never shorter than the bytes its check reads.
    if (rows[i].length_rule == serialconf::LengthRule::kFixed) {
      EXPECT_GE(rows[i].length, rows[i].check_at);
    }
  }
}

// With an empty script every read answers EAGAIN, so the link has to use up its whole poll budget
// before it gives the exchange failure.
TEST(SerialconfRequestTable, SilentModuleGivesEachCodesFailureAfterItsClassPolls) {
  for (const Expected &e : kCatalogue) {
    // The broadcast's length depends on a count inside the frame, which FrameFor does not write;
    // it has a test of its own.
    if (e.sent < 0) continue;
    SCOPED_TRACE(::testing::Message() << std::hex << "code 0x" << e.code);
    LinkRun run;
    const Bytes frame = FrameFor(e);
    Exchange(run, frame, {});
    EXPECT_EQ(run.result, e.exchange_fail);
    // A parameter command goes without its routing byte.
    const Bytes wire((e.code >> 8) == 0xFF ? frame.begin() + 1 : frame.begin(), frame.end());
    EXPECT_EQ(run.port.sent, wire);
    EXPECT_EQ(run.port.writes, 1);
    EXPECT_EQ(run.port.reads_before_write, 1);
    const Timing &t = kTimings[e.timing];
    std::vector<unsigned> want;
    if (t.wait_us) want.push_back(t.wait_us);
    // kDetail, for example, expects one pause of 10000 and then 25 of 1000.
    want.insert(want.end(), t.polls, t.pause_us);
    EXPECT_EQ(run.port.sleeps, want);
    // One read empties the port before the request, then there is one read per poll: 26 for
    // kDetail, 6 for kStandard.
    EXPECT_EQ(run.port.reads, 1 + t.polls);
  }
}

TEST(SerialconfRequestTable, WrongFrameLengthGivesTheLengthCodeAndSendsNothing) {
  for (const Expected &e : kCatalogue) {
    if (e.length_fail == 0 || e.sent < 0) continue;
    SCOPED_TRACE(::testing::Message() << std::hex << "code 0x" << e.code);
    for (int extra : {-1, 1}) {
      // A frame under two bytes holds no whole code and gets -33, so it could not show the length
      // code.
      if (e.sent + extra + ((e.code >> 8) == 0xFF ? 1 : 0) < 2) continue;
      LinkRun run;
      // The script holds a ready answer, so the failure can't come from silence. Zero reads also
      // show that the length is judged before the port is emptied.
      Exchange(run, FrameFor(e, extra), {B({'U', 'U'})});
      EXPECT_EQ(run.result, e.length_fail);
      EXPECT_EQ(run.port.writes, 0);
      EXPECT_EQ(run.port.reads, 0);
    }
  }
}

// Fewer than two bytes give -33, a code missing from the table gives -32. The unknown codes
// include near neighbours of real ones: 0x67D0 beside 0x67D1, 0xFF48 beside 0xFF47 and 0x6667
// beside 0x6666.
TEST(SerialconfRequestTable, ShortFramesAndUnknownCodesAreRefusedBeforeSending) {
  struct Case {
    Bytes frame;
    int want;
  } cases[] = {
      {{}, -33}, {{0xFF}, -33}, {{'g', 0xD0, 0x37}, -32}, {{0x00, 0x00}, -32}, {{0xFF, 0x48, 0x48}, -32},
      {{'f', 'g', 0, 0}, -32},
  };
  for (const Case &c : cases) {
    LinkRun run;
    Exchange(run, c.frame, {B({'U', 'U'})});
    EXPECT_EQ(run.result, c.want);
    EXPECT_EQ(run.port.writes, 0);
  }
}

// Byte 4 counts the payload, and one byte follows it, so the frame must have count + 6 bytes. With
// a count of 3, 8 bytes give -9 and 9 bytes are sent. A frame of 4 bytes has no count at all and
// gives -10.
TEST(SerialconfRequestTable, BroadcastLengthComesFromTheFrame) {
  LinkRun short_frame;
  Exchange(short_frame, {'U', 'Z', 0, 0}, {});
  EXPECT_EQ(short_frame.result, -10);
  LinkRun mismatch;
  Exchange(mismatch, {'U', 'Z', 0, 0, 3, 1, 2, 3}, {});
  EXPECT_EQ(mismatch.result, -9);
  EXPECT_EQ(mismatch.port.writes, 0);
  LinkRun good;
  const Bytes frame = {'U', 'Z', 0, 0, 3, 1, 2, 3, 9};
  Exchange(good, frame, {B({0x89, 0x05, 0x00})});
  EXPECT_EQ(good.result, 3);
  // The broadcast goes out unchanged. Its last byte, 9, is not the sum of the bytes before it, so
  // the link leaves that byte to the caller.
  EXPECT_EQ(good.port.sent, frame);
}

struct ReplyCase {
  const char *name;
  Bytes frame;
  Bytes stale;
  std::deque<Step> script;
  int want;
  Bytes reply;    // checked when want > 0
  // Left at -1 in the cases that are only about content.
  int polls = -1; // pauses taken, when checked
};

TEST(SerialconfReplyChecks, AcceptAndRefuseAsTheCatalogueSays) {
  // The eleven bytes add up to 0xC1 modulo 256, which makes a reply of 12 bytes.
  const Bytes scan_reply = WithSum({0x85, 0x06, 0x19, 1, 1, 2, 3, 4, 5, 6, 7});
  Bytes bad_scan = scan_reply;
  // Flipping one bit of the sum leaves header and length valid, so only the end sum can refuse it.
  bad_scan.back() ^= 1;
  // The length is 14 + byte 11 + byte 12, here 14 + 1 + 2 = 17: these 13 bytes, three of 0x30 and
  // the sum.
  Bytes detail = {0x14, 0x04, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
  detail.resize(16, 0x30);
  detail.push_back(Sum(detail));
  Bytes detail_wrapped = {0x14, 0x04, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x0A};  // 0xF0 + 0x0A + 14 = 8 (mod 256)
  Bytes gps72 = {0x88, 'P', 0, 1, 0};
  gps72.resize(72, 0x11);
  // The last of the 26 bytes is plain filler and no sum, and the reply is still accepted: this
  // request is judged by header and length.
  Bytes status(26, 0x42);
  status[0] = 0x88;
  status[1] = 'm';
  // A pause follows a read that leaves the reply incomplete, so 'U', nothing, 'U' takes two pauses
  // and the third read ends it. Four empty reads and three of end of file before the answer take
  // only four. Sums cover the bytes before them: 0x01 + 0x2C = 0x2D passes, 20 + 30 against 51
  // does not. Device support returns 4 for 5 bytes read because its sum is dropped, while minimum
  // intervals keeps its sum and returns 4 of 4.
  const ReplyCase cases[] = {
      {"save accepted on 'U'", {0xFF, 0xFF, 0xFF}, {}, {B({'U', 0x00})}, 2, {'U', 0x00}},
      {"save refused on another first byte", {0xFF, 0xFF, 0xFF}, {}, {B({'V', 'U'})}, -80, {}},
      {"write ack one byte per poll", {0xFF, 0x46, 7, 0x4D}, {}, {B({'U'}), kNothing, B({'U'})}, 2, {'U', 'U'}, 2},
      {"wrong header ends at the check point", {0xFF, 0x46, 7, 0x4D}, {}, {B({'U'}), B({'V'})}, -44, {}, 1},
      {"stale bytes are not the reply", {0xFF, 0x46, 7, 0x4D}, Bytes(256, 'U'), {B({'U', 'U'})}, 2, {'U', 'U'}},
      {"stale bytes beyond one read reach the check",
       {0xFF, 0x46, 7, 0x4D}, Bytes(257, 'x'), {B({'U', 'U'})}, -44, {}},
      {"reads of 0 bytes use no poll",
       {0xFF, 0x47, 0x47}, {}, {kNothing, kNothing, kNothing, kNothing, kEof, kEof, kEof, B({9, 9})}, 2, {9, 9}, 4},
      {"pair must repeat the value", {0xFF, 0x47, 0x47}, {}, {B({9, 8})}, -46, {}},
      {"16-bit value with its sum in two reads", {0xFF, 0x75, 0x75}, {}, {B({0x01}), B({0x2C, 0x2D})}, 3,
       {0x01, 0x2C, 0x2D}},
      {"directed frequencies with a wrong sum", {0xFF, 0x57, 0x57}, {}, {B({20, 30, 51})}, -100, {}},
      {"offset write acknowledged by a pair", {0xFF, 0x8E, 1, 2, 0x91}, {}, {B({'x', 'x'})}, 2, {'x', 'x'}},
      {"class node read of exactly 9 bytes", {0xFF, 0x61, 0x01, 0x62}, {},
       {B(WithSum({3, 0, 60, 2, 88, 1, 0, 2}))}, 9, WithSum({3, 0, 60, 2, 88, 1, 0, 2})},
      {"class node read of 10 bytes in one read", {0xFF, 0x61, 0x01, 0x62}, {},
       {B({3, 0, 60, 2, 88, 1, 0, 2, 0x9E, 0})}, -74, {}, 5},
      {"class node read past the gather buffer", {0xFF, 0x61, 0x01, 0x62}, {},
       {B(Bytes(256, 1)), B(Bytes(256, 2)), B(Bytes(256, 3))}, -74, {}, 5},
      {"device support hands over all but the sum", {0xFF, 0x87, 0x87}, {}, {B({2, 1, 4, 1, 8})}, 4, {2, 1, 4, 1}},
      {"device support with a wrong sum", {0xFF, 0x87, 0x87}, {}, {B({2, 1, 4, 1, 9})}, -120, {}},
      {"minimum intervals", {0xFF, 0x9F, 0x9F}, {}, {B({2, 8, 8}), B({18})}, 4, {2, 8, 8, 18}},
      {"scan reply of one entry", {'U', 'T'}, {}, {B(scan_reply)}, 12, scan_reply},
      {"scan reply with a bad end sum", {'U', 'U'}, {}, {B(bad_scan)}, -2, {}},
      {"detail length from bytes 11 and 12", {'U', 'V', 0}, {}, {B(detail)}, 17, detail},
      {"detail length that wraps below its header is refused", {'U', 'V', 0}, {}, {B(detail_wrapped)}, -3, {}},
      {"kind byte 3 picks 5 bytes", {'f', 'C', 0xA9}, {}, {B({0x88, 'P', 0, 2, 7})}, 5, {0x88, 'P', 0, 2, 7}},
      {"kind byte 3 outside the list", {'f', 'C', 0xA9}, {}, {B({0x88, 'P', 0, 3, 7})}, -16, {}},
      {"beacon info with byte 2 zero", {'g', 'C', 0xAA}, {}, {B({0x89, 'P', 0, 1})}, 4, {0x89, 'P', 0, 1}},
      {"trigger info scan mode 0", {'f', 0x60, 0, 0xC6}, {}, {B({0x88, 0x60, 0, 1, 2, 3, 4, 5})}, 8,
       {0x88, 0x60, 0, 1, 2, 3, 4, 5}},
      {"trigger info unknown scan mode", {'f', 0x60, 0, 0xC6}, {}, {B({0x88, 0x60, 6, 1, 2, 3, 4, 5})}, -82, {}},
      {"status reply", {'f', 'm', 0xD3}, {}, {B(status)}, 26, status},
      {"status with another header", {'f', 'm', 0xD3}, {}, {B({0x89, 'm', 0, 0, 0, 0, 0, 0})}, -122, {}},
      {"station gps with another version", {'f', 'e', 0xCB}, {}, {B({0x88, 'P', 0, 7, 0})}, -90, {}},
      {"CW test channel 2", {'g', 0xD2, 0x39}, {}, {B({0x89, 'V', 0})}, 3, {0x89, 'V', 0}},
  };
  for (const ReplyCase &c : cases) {
    SCOPED_TRACE(c.name);
    LinkRun run;
    // Has to be set before Exchange, whose first read takes at most 256 of these bytes. Of 257,
    // the last one arrives after the write as the first byte of the reply and spoils the check.
    run.port.stale = c.stale;
    Exchange(run, c.frame, c.script);
    EXPECT_EQ(run.result, c.want);
    if (c.want > 0) {
      EXPECT_EQ(run.reply, c.reply);
    }
    if (c.polls >= 0) {
      EXPECT_EQ(static_cast<int>(run.port.sleeps.size()), c.polls);
    }
  }
}

// All four exchanges share one link and their order matters: the version set by the first is what
// the station GPS exchange relies on, and the last one replaces it.
TEST(SerialconfReplyChecks, VersionReplyOfSixBytesSetsTheVersionNineLeavesIt) {
  CZorLoraSerial link;
  LinkRun six;
  Exchange(six, {'g', 'F', 0xAD}, {B({0x89, 'S', 'E', 'S', 1, 0x77})}, &link);
  EXPECT_EQ(six.result, 6);
  // The version is bytes 2 to 4 of the reply, after the two header bytes.
  EXPECT_EQ(Bytes(link.Version(), link.Version() + 3), (Bytes{'E', 'S', 1}));
  LinkRun nine;
  Exchange(nine, {'g', 'F', 0xAD}, {B({0x89, 'S', 1, 2, 3, 4, 5, 6, 7})}, &link);
  EXPECT_EQ(nine.result, 9);
  // Still the value from the six-byte reply, not 1, 2, 3 from this one.
  EXPECT_EQ(Bytes(link.Version(), link.Version() + 3), (Bytes{'E', 'S', 1}));

  // The station GPS reply's length follows the version read before it.
  Bytes gps = {0x88, 'P', 0, 1, 0};
  gps.resize(72, 0x11);
  LinkRun station;
  // Cut at 40 bytes so that the link has to go on gathering after the header has passed its check.
  Exchange(station, {'f', 'e', 0xCB}, {B(Bytes(gps.begin(), gps.begin() + 40)), B(Bytes(gps.begin() + 40, gps.end()))},
           &link);
  EXPECT_EQ(station.result, 72);
  EXPECT_EQ(station.reply, gps);

  // Two bytes at the check count six even when the rest follows.
  LinkRun split;
  Exchange(split, {'g', 'F', 0xAD}, {B({0x89, 'S'}), B({9, 8, 7, 6, 5, 4, 3})}, &link);
  // The length is settled by how much has arrived when the header is checked: with only two bytes
  // there it becomes 6, although nine come in all. The version is then taken from the second read.
  EXPECT_EQ(split.result, 6);
  EXPECT_EQ(Bytes(link.Version(), link.Version() + 3), (Bytes{9, 8, 7}));
}

TEST(SerialconfReplyChecks, EndOfFileForEverStillEndsTheExchange) {
  LinkRun run;
  // Far more zero-byte reads than the five polls of the class; the result must still be the
  // ordinary exchange failure with five pauses.
  std::deque<Step> eofs(5000, kEof);
  Exchange(run, {0xFF, 0x47, 0x47}, eofs);
  EXPECT_EQ(run.result, -46);
  EXPECT_EQ(run.port.sleeps.size(), 5u);
}

}  // namespace
