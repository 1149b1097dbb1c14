// The modem's reply rules, one line at a time: each row is a line read after
// a command, with the marks the exchange holds before it, and what the line
// does (its verdict, the card's state, the log line, the marks after it).
#include <gtest/gtest.h>

#include <string>

#include "support/links_test_support.h"
#include "configurator/parameters_config.h"

namespace {

using links_test::CaptureStdout;
typedef CParametersConfig::AtReplyLine Verdict;
typedef CParametersConfig::AtReplyMarks Marks;

// The defaults are the values a fresh Card4GInfo holds, so a row with {} expects that its line
// changes nothing in the card's state.
struct Want {
  int cpin = 0;
  int rssi = 127;
  int op = 255;
  std::string iccid;
  int cnsmod = 0;
};

// One line and its full effect. A row stores plain pointers for the command, line and log text, so
// the strings behind them must live until Check returns.
struct Row {
  const char *command;
  int card;
  const char *line;
  Marks before;
  Verdict verdict;
  Want want;
  const char *log;  // the Inf text after its "[Inf][file:line]" prefix; "" for none
  Marks after;
};

// This and the next three builders change just the fields a reply should set. The rest keep their
// defaults, so a row also proves that the line touched nothing else.
Want Cpin() {
  Want w;
  w.cpin = 1;
  return w;
}
Want Rssi(int v) {
  Want w;
  w.rssi = v;
  return w;
}
// An ICCID reply sets the operator and the number together, so both are given here.
Want Iccid(int op, const std::string &text) {
  Want w;
  w.op = op;
  w.iccid = text;
  return w;
}
Want Cnsmod(int v) {
  Want w;
  w.cnsmod = v;
  return w;
}
Marks Mark(bool attach, bool lte, bool dial) {
  Marks m;
  m.attach = attach;
  m.lte = lte;
  m.dial = dial;
  return m;
}
const Marks kNone = Mark(false, false, false);
const Marks kAttach = Mark(true, false, false);
const Marks kLte = Mark(false, true, false);
const Marks kDial = Mark(false, false, true);

// An ICCID line of 29 characters with its line end; digits are its two operator digits.
std::string IccidLine(const char *digits) { return std::string("+ICCID: 8986") + digits + "12345678901234\n"; }

// Each row starts with a fresh card state and its own marks, so rows do not depend on each other
// and can be reordered or added freely.
void Check(const Row &r) {
  SCOPED_TRACE(std::string(r.command) + " / " + r.line);
  Card4GInfo info;
  Marks marks = r.before;
  Verdict verdict = Verdict::kOther;
  const std::string out =
      CaptureStdout([&] { verdict = CParametersConfig::ApplyAtReplyLine(r.command, r.line, r.card, info, marks); });
  EXPECT_EQ(static_cast<int>(verdict), static_cast<int>(r.verdict));
  EXPECT_EQ(info.cpin_flag, r.want.cpin);
  EXPECT_EQ(info.rssi, r.want.rssi);
  EXPECT_EQ(info.operator_code, r.want.op);
  // The stored length bounds the text, so the comparison does not rely on a terminating zero in
  // the array.
  EXPECT_EQ(std::string(info.iccid, static_cast<size_t>(info.iccid_length)), r.want.iccid);
  EXPECT_EQ(info.cnsmod, r.want.cnsmod);
  // A row without log text demands complete silence, not merely the absence of a known line.
  if (*r.log == '\0') {
    EXPECT_EQ(out, "");
  } else {
    EXPECT_EQ(out.compare(0, 6, "[Inf]["), 0) << out;
    // The search starts at 6, just behind "[Inf][", so it skips the bracket at position 4 and
    // finds the one that closes the file and line part. That part moves with the source and is
    // therefore left out of the comparison. If no bracket is found, the whole output is compared
    // and appears in the failure.
    const size_t end = out.find(']', 6);
    EXPECT_EQ(end == std::string::npos ? out : out.substr(end + 1), r.log);
  }
  EXPECT_EQ(marks.attach, r.after.attach);
  EXPECT_EQ(marks.lte, r.after.lte);
  EXPECT_EQ(marks.dial, r.after.dial);
}

TEST(AtReplyRules, EachCommandsLines) {
  // Commands are matched with their case: "ate0" is known and "ATE0" is not. "+CSQ: 123" takes two
  // digits, so 12 gives 2 x 12 - 113 = -89. "+CNSMOD: 0" ends before position 11 and is no answer.
  // An information line sets its mark, and the next OK uses that mark up; the same OK without a
  // mark counts for nothing. Log texts are compared to the last character, including the space
  // that card 1's CPIN line has before its line end.
  const Row rows[] = {
      // The SIM card answers with a bare "OK\n", nothing else.
      {"AT+CPIN?\r\n", 1, "OK\n", kNone, Verdict::kAnswer, Cpin(), "Card 1 CPIN flag 1 \r\n", kNone},
      {"AT+CPIN?\r\n", 2, "OK\n", kNone, Verdict::kAnswer, Cpin(), "Card 2 CPIN flag 1\r\n", kNone},
      {"AT+CPIN?\r\n", 1, "OK\r\n", kNone, Verdict::kOther, {}, "", kNone},
      {"AT+CPIN?\r\n", 1, "OKAY\n", kNone, Verdict::kOther, {}, "", kNone},
      {"AT+CPIN?\r\n", 1, "+CPIN: READY\n", kNone, Verdict::kOther, {}, "", kNone},
      // Signal quality: one or two digits at position 6; RSSI 2 x CSQ - 113 in 8 bits.
      {"AT+CSQ\r\n", 1, "+CSQ: 23,99\n", kNone, Verdict::kAnswer, Rssi(-67), "Card 1 CSQ Value = 23, RSSI = -67\r\n",
       kNone},
      {"AT+CSQ\r\n", 2, "+CSQ: 5,99\n", kNone, Verdict::kAnswer, Rssi(-103), "Card 2 CSQ Value = 5, RSSI = -103\r\n",
       kNone},
      {"AT+CSQ\r\n", 1, "+CSQ: 99,99\n", kNone, Verdict::kAnswer, Rssi(85), "Card 1 CSQ Value = 99, RSSI = 85\r\n",
       kNone},
      {"AT+CSQ\r\n", 1, "+CSQ: 123\n", kNone, Verdict::kAnswer, Rssi(-89), "Card 1 CSQ Value = 12, RSSI = -89\r\n",
       kNone},
      {"AT+CSQ\r\n", 1, "+CSQ: ,99\n", kNone, Verdict::kOther, {}, "", kNone},
      {"AT+CSQ\r\n", 1, "+CSQ", kNone, Verdict::kOther, {}, "", kNone},
      {"AT+CSQ\r\n", 1, "OK\n", kNone, Verdict::kOther, {}, "", kNone},
      // Network mode: the number at position 11.
      {"AT+CNSMOD?\r\n", 1, "+CNSMOD: 0,8\n", kNone, Verdict::kAnswer, Cnsmod(8), "Card 1 CNSMOD =  8\r\n", kNone},
      {"AT+CNSMOD?\r\n", 2, "+CNSMOD: 1,16\n", kNone, Verdict::kAnswer, Cnsmod(16), "Card 2 CNSMOD =  16\r\n", kNone},
      {"AT+CNSMOD?\r\n", 1, "+CNSMOD: 0\n", kNone, Verdict::kOther, {}, "", kNone},
      // Set-up commands answered by OK.
      {"ate0\r\n", 1, "OK\n", kNone, Verdict::kAnswer, {}, "Close 4G echo success !!\r\n", kNone},
      {"ate0\r\n", 1, "ERROR\n", kNone, Verdict::kOther, {}, "", kNone},
      {"ATE0\r\n", 1, "OK\n", kNone, Verdict::kOther, {}, "", kNone},
      {"at+dialmode=0\r\n", 1, "OK\n", kNone, Verdict::kAnswer, {}, "Set RNDIS OK !!!\r\n", kNone},
      {"AT+CFUN=0\r\n", 1, "OK\n", kNone, Verdict::kFunctionSet, {}, "AT+CFUN=0 set ok\r\n", kNone},
      {"AT+CFUN=1\r\n", 1, "OK\r\n", kNone, Verdict::kFunctionSet, {}, "AT+CFUN=1 set ok\r\n", kNone},
      {"AT+CFUN=1\r\n", 1, "ERROR\n", kNone, Verdict::kOther, {}, "", kNone},
      {"at+crest\r\n", 1, "OK\n", kNone, Verdict::kOther, {}, "", kNone},
      // Marked information lines, and the OK after each of them.
      {"at+dialmode?\r\n", 1, "+DIALMODE: 0\n", kNone, Verdict::kAnswer, {}, "+DIALMODE: 0\r\n", kDial},
      {"at+dialmode?\r\n", 1, "+DIALMODE: 1\n", kNone, Verdict::kOther, {}, "", kNone},
      {"at+dialmode?\r\n", 1, "OK\n", kDial, Verdict::kMarkedOk, {}, "DIALMODE is ok\r\n", kNone},
      {"at+dialmode?\r\n", 1, "OK\n", kNone, Verdict::kOther, {}, "", kNone},
      {"AT+CGATT?\r\n", 1, "+CGATT: 1\n", kNone, Verdict::kAnswer, {}, "CGATT=1!\r\n", kAttach},
      {"AT+CGATT?\r\n", 1, "+CGATT: 0\n", kNone, Verdict::kOther, {}, "", kNone},
      {"AT+CGATT?\r\n", 1, "OK\n", kAttach, Verdict::kMarkedOk, {}, "CGATT is ok\r\n", kNone},
      {"AT+CPSI?\r\n", 1, "+CPSI: LTE,Online,460-00,0x1816,27177986\n", kNone, Verdict::kAnswer, {},
       "CPSI, LTE has infor!\r\n", kLte},
      {"AT+CPSI?\r\n", 1, "+CPSI: NO SERVICE,Online\n", kNone, Verdict::kOther, {}, "", kNone},
      {"AT+CPSI?\r\n", 1, "OK\n", kLte, Verdict::kMarkedOk, {}, "CPSI LTE is ok\r\n", kNone},
      // A line that answers another command.
      {"AT+CSQ\r\n", 1, "+CGATT: 1\n", kNone, Verdict::kOther, {}, "", kNone},
      {"AT+CPIN?\r\n", 1, "+CSQ: 23,99\n", kNone, Verdict::kOther, {}, "", kNone},
  };
  for (const Row &r : rows) Check(r);
}

TEST(AtReplyRules, IccidOperatorsAndKeptLength) {
  // The two digits behind 8986 choose the operator. Pairs outside the first eleven rows give 255
  // and the log line for an unknown operator.
  const struct {
    const char *digits;
    int op;
    const char *name;  // nullptr: unknown
  } operators[] = {
      {"00", 1, "China Mobil"},   {"02", 1, "China Mobil"},   {"04", 1, "China Mobil"},
      {"07", 1, "China Mobil"},   {"08", 1, "China Mobil"},   {"01", 2, "China Unicom"},
      {"06", 2, "China Unicom"},  {"09", 2, "China Unicom"},  {"03", 3, "China Telecom"},
      {"05", 3, "China Telecom"}, {"11", 3, "China Telecom"}, {"10", 255, nullptr},
      {"12", 255, nullptr},       {"99", 255, nullptr},
  };
  for (const auto &o : operators) {
    // The card number appears in the log text, so both cards are run for each operator.
    for (int card : {1, 2}) {
      // The line has 29 characters. Operators 1, 2 and unknown keep 29 - 9 = 20 of them, the full
      // number without its line end; operator 3 keeps 19, so the final digit 4 is missing there.
      const std::string line = IccidLine(o.digits);
      // The line's length less 9 characters (10 for operator 3), from position 8.
      const std::string kept = line.substr(8, line.size() - (o.op == 3 ? 10 : 9));
      // An unknown operator is logged as a number, so the digits go through stoi first, and the
      // kept text follows its length in both forms.
      const std::string log =
          o.name ? "Card " + std::to_string(card) + " " + o.name + " Operator, ICCID length = " +
                       std::to_string(kept.size()) + ", " + kept + "\r\n"
                 : "Card " + std::to_string(card) + " Uknow Operator " + std::to_string(std::stoi(o.digits)) +
                       ", maybe test card or Inactive, ICCID length = " + std::to_string(kept.size()) + ", " + kept +
                       "\r\n";
      Check({"AT+CICCID\r\n", card, line.c_str(), kNone, Verdict::kAnswer, Iccid(o.op, kept), log.c_str(), kNone});
    }
  }
  // At most 32 characters are kept.
  const std::string longer = "+ICCID: 8986001234567890123456789012345678901234\n";
  // This line has 49 characters, so the length rule alone would keep 40; the limit cuts that to
  // 32. The temporary strings behind c_str() live until the end of the full call, which is long
  // enough for Check.
  Check({"AT+CICCID\r\n", 1, longer.c_str(), kNone, Verdict::kAnswer, Iccid(1, longer.substr(8, 32)),
         ("Card 1 China Mobil Operator, ICCID length = 32, " + longer.substr(8, 32) + "\r\n").c_str(), kNone});
  // A line too short to hold the operator digits is no answer.
  Check({"AT+CICCID\r\n", 1, "+ICCID: 8986\n", kNone, Verdict::kOther, {}, "", kNone});
}

}  // namespace
