/*
 * Runs the console side of a tool that sets up a base station module: password login, choice of
 * device channel, a numbered menu and the dialogs behind it. RunMenuEntry turns a menu number into
 * a dialog; the dialog asks until the answer is acceptable, hands it to a Write function, prints
 * the outcome and returns 0 or a code that normally prevents WriteSave. Answers mostly pass
 * through the shared WriteParameters, while ReadParameters and ReadBeaconList hold values read
 * back and must be filled before the dialogs that consult them. The dialogs share std::cin, so its
 * error state and unread characters carry over from one question to the next.
 */
#include "serialconf/console.h"

#include <cctype>
#include <crypt.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <termios.h>
#include <unistd.h>

#include "serialconf/serial_parameters.h"
#include "serialconf/serialconf_constants.h"
#include "util/data_convert_util.h"

namespace serialconf {

namespace {

const char *const kPrefix = "|  ";

// True for code points that a terminal draws two columns wide, mainly CJK ideographs, Hangul and
// fullwidth forms. The fullwidth bracket U+FF08 falls in 0xFF00-0xFF60 and so counts as two. A
// range missing here shifts the right border of box lines that use its characters.
bool Wide(uint32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6);
}

// Pads text to the given display column.
void PadTo(std::string &line, int column) {
  // The width is counted in screen columns, not bytes, because one Chinese character takes three
  // bytes but two columns. A line already at or past the column is left as it is.
  const int width = DisplayWidth(line);
  if (width < column) line.append(static_cast<size_t>(column - width), ' ');
}

// Only a negative result is a failure; zero and positive results both print as success. The value
// shown is the one typed, not the one sent, which may have had a base subtracted.
void ResultLine(const char *label, uint32_t value, int32_t result) {
  std::cout << kPrefix << label << value;
  if (result < 0) {
    std::cout << " 失败!ret = " << result << "\n";
  } else {
    std::cout << " 成功！\n";
  }
}

// Folds positive results to 0, since RunMenuEntry tests for exactly 0 before it saves. Negative
// codes pass through unchanged.
int32_t Outcome(int32_t result) { return result < 0 ? result : 0; }

// A closed console ends the tool at once, so that no dialog sends a value
// that was never typed.
[[noreturn]] void EndOfInput() {
  std::cout.flush();
  exit(0);
}

// One number answer into field; false when what was typed is not a number
// (the field is left alone and the error state waits for ClearAndDiscard).
template <typename T>
bool ReadNumber(T *field) {
  // Reads into a local because a failed extraction still stores something: since C++11 letters
  // give 0 and an overflowing number gives the type's limit. Extracting straight into the field
  // would lose its old value.
  T typed{};
  if (std::cin >> typed) {
    *field = typed;
    return true;
  }
  // Checked only after a failed read. A number that ends right at the end of input sets eof but is
  // still read successfully, so it is used and the tool ends at the next question.
  if (std::cin.eof()) EndOfInput();
  return false;
}

// The first character that is not a blank or a line break; 0 when the read fails.
char ReadChar() {
  char answer = 0;
  if (std::cin >> answer) return answer;
  if (std::cin.eof()) EndOfInput();
  return 0;
}

// One word up to the next blank or line break, or an empty string when the read fails without end
// of input. Callers treat the empty string as an unknown answer and ask again.
std::string ReadWord() {
  std::string word;
  if (std::cin >> word) return word;
  if (std::cin.eof()) EndOfInput();
  return std::string();
}

// Marks the answer as refused in cycflag, prints the message unless it is null, and drops the rest
// of the typed line. Accepted answers do not come through here, so what follows them stays queued:
// "A 3 60 300" on one line answers the first four questions of ConfigClassParameters.
void Refuse(const char *range_message) {
  cycflag = 1;
  if (range_message) std::cout << kPrefix << range_message << "\n";
  ClearAndDiscard();
}

// Asks until what was typed is a number that accept takes.
template <typename T, typename Accept>
void AskNumber(const char *prompt, const char *range_message, T *field, Accept accept) {
  for (;;) {
    std::cout << kPrefix << prompt;
    // The order matters: accept runs only on a number that was really read. ReadNumber has stored
    // it by then, so a number out of range sits in the field until a later answer replaces it; the
    // loop is left only with an accepted one.
    if (ReadNumber(field) && accept(*field)) break;
    Refuse(range_message);
  }
  cycflag = 0;
}

// Range form of the question, with both ends included. The limits and the field must agree on T,
// which is why callers passing plain int literals name the type, as in AskNumber<uint32_t>.
template <typename T>
void AskNumber(const char *prompt, T lo, T hi, const char *range_message, T *field) {
  AskNumber(prompt, range_message, field, [lo, hi](T v) { return v >= lo && v <= hi; });
}

// One character answer among choices; returns its position in choices.
size_t AskChoice(const char *prompt, const char *choices, const char *range_message, const char *explanation = nullptr) {
  for (;;) {
    if (explanation) std::cout << explanation;
    std::cout << kPrefix << prompt;
    const char answer = ReadChar();
    // The test for 0 is needed because strchr also finds the terminating zero of choices. Without
    // it a failed read would count as a hit, at a position one past the last choice.
    const char *hit = answer ? strchr(choices, answer) : nullptr;
    if (hit) {
      cycflag = 0;
      return static_cast<size_t>(hit - choices);
    }
    Refuse(range_message);
  }
}

// y/Y as 1, n/N as 0.
uint32_t YesNo(size_t choice) { return choice < 2 ? 1 : 0; }

// Whole dialog for a setting that is one unsigned number: ask, write, report, fold the result. The
// module gets the typed number less offset, while the field and the printed line keep the number
// as typed. The offset must not exceed lo, or the unsigned subtraction wraps round.
int32_t OneNumber(const char *prompt, uint32_t lo, uint32_t hi, const char *label, const char *range_message,
                  uint32_t *field, int32_t (*write)(uint32_t), uint32_t offset = 0) {
  AskNumber(prompt, lo, hi, range_message, field);
  const int32_t result = write(*field - offset);
  ResultLine(label, *field, result);
  return Outcome(result);
}

// Whole dialog for a setting picked by one character. The values array runs parallel to choices
// and needs an entry for each character: with "10" and {1, 0}, typing 0 gives position 1 and so
// the value 0. The value is stored before the write and stays there if the write fails.
int32_t OneChoice(const char *prompt, const char *choices, const uint32_t *values, const char *label,
                  const char *range_message, int32_t (*write)(uint32_t), uint32_t *value) {
  *value = values[AskChoice(prompt, choices, range_message)];
  const int32_t result = write(*value);
  ResultLine(label, *value, result);
  return Outcome(result);
}

// Inclusive limits for the central and the direct broadcast frequencies, with the matching
// prompts. The prompts spell the limits out as text, so a changed limit needs its prompt changed
// too.
struct FrequencyBand {
  uint32_t central_lo, central_hi, direct_lo, direct_hi;
  const char *central1_prompt, *central2_prompt, *direct1_prompt, *direct2_prompt;
};

// Picks the limits by the module's version letter; a letter other than '@' and 'B' gets 470-520.
// The central and direct ranges can differ: for '@' 450 is accepted as a direct frequency but
// refused as a central one, which stops at 441.
const FrequencyBand &Band() {
  static const FrequencyBand kAt = {430, 441, 415, 455, "输入中心频点1（范围：430-441）：", "输入中心频点2（范围：430-441）：",
                                    "输入导向广播频点1(范围：415-455)：", "输入导向广播频点2(范围：415-455)："};
  static const FrequencyBand kB = {920, 929, 919, 929, "输入中心频点1（范围：920-929）：", "输入中心频点2（范围：920-929）：",
                                   "输入导向广播频点1(范围：919-929)：", "输入导向广播频点2(范围：919-929)："};
  static const FrequencyBand kOther = {470, 520, 470, 520, "输入中心频点1（范围：470-520）：",
                                       "输入中心频点2（范围：470-520）：", "输入导向广播频点1(范围：470-520)：",
                                       "输入导向广播频点2(范围：470-520)："};
  const signed char letter = VersionLetter();
  return letter == '@' ? kAt : letter == 'B' ? kB : kOther;
}

// Returns the file's text without one line end, or an empty string when the file cannot be opened;
// WellFormedHash rejects the empty string, so both cases end in refusal.
std::string ReadPasswordHash(const char *path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::stringstream text;
  text << in.rdbuf();
  std::string hash = text.str();
  // The line feed goes first so that a CR LF ending is removed whole. Only one line end is
  // dropped: a second one stays in the string and makes the hash malformed.
  if (!hash.empty() && hash.back() == '\n') hash.pop_back();
  if (!hash.empty() && hash.back() == '\r') hash.pop_back();
  return hash;
}

// The 64 characters that crypt uses for salt and digest. The '$' separator is not among them, so
// the scans in WellFormedHash stop at it.
bool HashChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '/';
}

}  // namespace

// Decodes UTF-8 and adds two columns for a wide code point, one for any other. The lead byte gives
// the length of the sequence, and a stray continuation byte counts as a character of its own. The
// input is not validated.
int DisplayWidth(const std::string &text) {
  int width = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      n = 2;
    }
    // Each continuation byte adds six bits: EF BC 88 starts as 0x0F, becomes 0x3FC and then
    // 0xFF08, the fullwidth bracket. The bound on i + k keeps a sequence cut off at the end of the
    // text from being read past it.
    for (size_t k = 1; k < n && i + k < text.size(); ++k) cp = cp << 6 | (text[i + k] & 0x3F);
    width += Wide(cp) ? 2 : 1;
    i += n;
  }
  return width;
}

// Builds one bordered row with text starting at the given column, the left bar being column 0;
// column 3 therefore means the bar and two blanks first. The line break comes in front, so rows
// can be chained without separators but the last one needs its own. Text too long for the box
// pushes the right bar outward.
std::string BoxLine(const std::string &text, int column) {
  std::string line = "|";
  PadTo(line, column);
  line += text;
  PadTo(line, kBoxInner + 1);
  return "\n" + line + "|";
}

// Makes std::cin usable again after a bad answer and throws away the rest of the line. When the
// line has already been read to its end, it waits for the next one and discards that.
void ClearAndDiscard() {
  // A closed console would otherwise ask the same question for ever.
  if (std::cin.eof()) exit(0);
  // clear must come before ignore, since ignore extracts nothing while the stream is in an error
  // state. The bad characters would then stay and fail the next read as well.
  std::cin.clear();
  std::cin.ignore(kDiscardCount, '\n');
}

// Reads one key without echo and without waiting for Enter. Raw mode also turns off signal keys
// and the translation of carriage return, so Ctrl-C arrives as byte 3 and Enter as 13. Returns -1
// when stdin is not a terminal or has ended.
int getch() {
  struct termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return -1;
  struct termios raw = saved;
  cfmakeraw(&raw);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return -1;
  const int c = getchar();
  // The saved settings go back after each key, so normal line input works for the std::cin dialogs
  // that follow the login.
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return c == EOF ? -1 : c;
}

// Accepts exactly one SHA-512 crypt string: "$6$", an optional "rounds=<digits>$", a salt of 1 to
// 16 characters, '$' and 86 digest characters. With an 8 character salt and no rounds that is 3 +
// 8 + 1 + 86 = 98 characters. Anything after the digest, even a blank, makes it fail.
bool WellFormedHash(const std::string &hash) {
  if (hash.compare(0, 3, "$6$") != 0) return false;
  size_t pos = 3;
  // pos is 3 and the check above has shown that the string has at least three characters. compare
  // throws when its start lies beyond the end, so that check has to stay first.
  if (hash.compare(pos, 7, "rounds=") == 0) {
    pos += 7;
    const size_t digits = pos;
    while (pos < hash.size() && hash[pos] >= '0' && hash[pos] <= '9') ++pos;
    if (pos == digits || pos >= hash.size() || hash[pos] != '$') return false;
    ++pos;
  }
  const size_t salt = pos;
  while (pos < hash.size() && HashChar(hash[pos])) ++pos;
  if (pos == salt || pos - salt > 16 || pos >= hash.size() || hash[pos] != '$') return false;
  ++pos;
  const size_t digest = pos;
  while (pos < hash.size() && HashChar(hash[pos])) ++pos;
  return pos == hash.size() && pos - digest == 86;
}

// Hashes the entry with the stored hash as the setting: crypt_r takes the method, rounds and salt
// from its front and returns a complete string, which equals the stored one when the password is
// right.
bool PasswordMatches(const char *entry, const std::string &hash) {
  if (!WellFormedHash(hash)) return false;
  // The structure is tens of kilobytes or more, hence the heap. The parentheses zero it, which
  // crypt_r requires before its first use.
  std::unique_ptr<struct crypt_data> data(new struct crypt_data());
  const char *result = crypt_r(entry, hash.c_str(), data.get());
  // crypt_r reports failure with a null pointer or, in some libraries, a short string starting
  // with '*'. Both fail here, and the equal lengths are what lets the loop below index result and
  // hash together.
  bool equal = result != nullptr && strlen(result) == hash.size();
  unsigned char diff = 0;
  if (equal) {
    // Collects the differences of all bytes instead of stopping at the first, so the time taken
    // does not show how many leading characters agree.
    for (size_t i = 0; i < hash.size(); ++i) diff |= static_cast<unsigned char>(result[i] ^ hash[i]);
  }
  // result points into this structure, so the comparison has to be finished before the wipe.
  // explicit_bzero is used because a plain memset just before the memory is freed may be optimised
  // away.
  explicit_bzero(data.get(), sizeof(struct crypt_data));
  return equal && diff == 0;
}

// Asks for the password up to kLoginTries times; returns 0 on a match and -1 when the tries are
// used up. The hash is read once, before the first try, so a file changed during the login has no
// effect. With a malformed hash the prompts still appear, but PasswordMatches refuses each entry.
int LoginKey(const char *password_file) {
  const std::string hash = ReadPasswordHash(password_file);
  if (!WellFormedHash(hash)) {
    std::cerr << password_file << ": missing, empty or not one SHA-512 crypt hash; every login is refused\n";
  }
  std::cout << "\n" << StarRule() << "\n" << BlankLine() << BoxLine("Version:  1.2", 38)
            << BoxLine("Created:  03/18/2019 02:44:26 PM", 38) << BoxLine("断网离线模式下Ap串口配置cc2640工具", 38)
            << BoxLine("请输入20个字符以内的密码", 38) << "\n" << BlankLine() << "\n" << StarRule() << "\n";
  // Needed before getch, because getchar does not flush std::cout the way a read from the tied
  // std::cin does.
  std::cout.flush();

  // One byte more than the longest entry. Together with the memset before each try this keeps the
  // text zero-terminated, as PasswordMatches expects.
  char getkey[kPasswordMax + 1];
  for (int attempt = 1; attempt <= kLoginTries; ++attempt) {
    memset(getkey, 0, sizeof(getkey));
    size_t held = 0;
    for (;;) {
      const int key = getch();
      if (key == kKeyEnter) break;
      if (key == kKeyClear) {
        memset(getkey, 0, sizeof(getkey));
        held = 0;
        continue;
      }
      // A full buffer ends the entry at the next key, which is dropped, unless that key is
      // kKeyClear. A failed read (-1) is stored like other keys, so with a closed stdin the entry
      // fills up and the try ends instead of looping for ever.
      if (held == kPasswordMax) break;
      getkey[held++] = static_cast<char>(key);
    }
    const bool matched = PasswordMatches(getkey, hash);
    // The typed password is wiped before the result is acted on, so neither the return nor the
    // next try leaves it on the stack.
    explicit_bzero(getkey, sizeof(getkey));
    if (matched) return 0;
    std::cout << "|                                    第" << attempt << "次密码输入错误，你还有" << kLoginTries - attempt
              << "次机会！                                         |\n";
  }
  std::cout << "|                               密码错误，您没有配置权限！！！请联系技术人员！！！                              |"
            << "\n" << StarRule() << "\n";
  std::cout.flush();
  return -1;
}

// Sets the channel byte and DeviceNumberString together, so the two name the same device. It
// returns only after a valid letter, in either case, and then with 0.
int ConfigChoseDevicePort(unsigned char *channel) {
  for (;;) {
    std::cout << "|  请选择需要配置的设备通道（主路m，从路：s）（如果是只有一路的原来的老基站，请选择主路m ！！）：";
    char answer = 0;
    // At the end of input answer stays 0, matches neither letter, and ClearAndDiscard below ends
    // the tool.
    std::cin >> answer;
    if (answer == 's' || answer == 'S') {
      *channel = kSlaveChannel;
      DeviceNumberString = "从路设备";
      std::cout << "|  选择的是从路设备 \n";
      break;
    }
    if (answer == 'm' || answer == 'M') {
      *channel = kMasterChannel;
      DeviceNumberString = "主路设备";
      std::cout << "|  选择的是主路设备\n";
      break;
    }
    cycflag = 1;
    std::cout << "|  输入的设备通道错误，请重新输入！\n";
    ClearAndDiscard();
  }
  cycflag = 0;
  return 0;
}

// Prints the menu. The numbers in the labels are plain text, so they have to be kept in step with
// the table in RunMenuEntry by hand.
void ConfigMenu() {
  // Each row: labels at columns 3, 30, 58 and 85; those written with ASCII
  // brackets start one column later.
  static const char *const kRows[9][4] = {
      {"（1）. 配置基站编号", "（2）. 配置覆盖模式", "（3）. 配置中心频点1", "（4）. 配置中心频点2"},
      {"（5）. 配置导向广播频点", "（6）. 配置小区编号高位", "（7）. 配置小区编号低位", "（8）. 配置GPS功能开/关"},
      {"（9）. 配置GPS运动上报间隔", "（10）.配置GPS休眠上报间隔", "（11）.配置基站状态", "（12）.配置节点参数"},
      {"（13）.配置Beacon白名单", "（14）.配置基站自检间隔", "（15）.配置激活/网络覆盖/无线通信开关", nullptr},
      {"（16）.配置基站注销功能", "（17）.保存配置并退出", "（18）.配置发送功率等级", "（19）.配置设备支持功能"},
      {"（20）.配置基站编号高位", "（21）.配置同步广播间隔", "（22）.配置同步广播频点", "（23）.配置同步广播偏移量"},
      {"（24）.配置PingSlot间隔", "（25）.配置基站功耗模式", "（26）.配置基站功率自适应", "（27）.配置RxDelay"},
      {"(28) .配置白名单版本号", "（29）.通道CW测试", "(30) .配置导向广播功率", "（31）.配置大覆盖上报间隔"},
      {"(32) .配置通道切换阈值", nullptr, nullptr, nullptr},
  };
  static const int kColumns[4] = {3, 30, 58, 85};
  std::cout << "\n" << StarRule() << "\n" << BlankLine() << BoxLine("请选择需要配置的功能编号", 41) << "\n" << BlankLine();
  for (const auto &row : kRows) {
    std::string line = "|";
    // The first null ends the row, so a label placed after a null would not be printed. Entry 15
    // is followed by one because its label runs on into the last column.
    for (int i = 0; i < 4 && row[i]; ++i) {
      // The first label of the first row is 19 columns wide and starts at 3, so it ends at 22 and
      // PadTo adds 8 blanks to reach 30. A label that overran the next start would have the next
      // one joined to it directly.
      PadTo(line, kColumns[i] + (row[i][0] == '(' ? 1 : 0));
      line += row[i];
    }
    PadTo(line, kBoxInner + 1);
    std::cout << "\n" << line << "|";
  }
  std::cout << "\n" << BlankLine() << "\n" << StarRule() << "\n";
}

namespace {

// Repeats the whitelist dialog while the answer is y. The save waits for that answer, and on y it
// is done before the next entry is asked for; a result other than 0 is not saved.
void WhitelistLoop() {
  for (;;) {
    const int32_t r = ConfigBeaconWhiteList();
    std::cout << "|  是否需要继续配置白名单？是（y）/否（n）:";
    char answer = 0;
    std::cin >> answer;
    if (answer == 'y') {
      if (r == 0) WriteSave();
      continue;
    }
    if (answer == 'n') {
      if (r == 0) WriteSave();
      return;
    }
    std::cout << "|  输入有误，请重新输入！\n";
    return;
  }
}

}  // namespace

// Runs the dialog for one menu number and then saves if the result allows it. The table index is
// the menu number itself, with slot 0 as filler, so inserting a row in the middle would shift the
// entries after it.
void RunMenuEntry(int32_t number) {
  typedef int32_t (*Dialog)();
  // Dialogs by menu number; 13 and 17 are handled on their own.
  static const Dialog kDialogs[33] = {
      nullptr,
      ConfigLoraNumber,
      ConfigCoverageArea,
      ConfigCentralFrequency1,
      ConfigCentralFrequency2,
      ConfigDirectFrequency,
      ConfigCellNumberHigh,
      ConfigCellNumberLow,
      ConfigGPSOnOff,
      ConfigGPSActiveInterval,
      ConfigGPSSleepInterval,
      ConfigBaseStationConfigStatus,
      ConfigClassParameters,
      nullptr,
      ConfigSelfCheckInterval,
      ConfigOnOffFlag,
      ConfigOutFlag,
      nullptr,
      ConfigTxPowerLevel,
      ConfigDeviceSupportFunction,
      ConfigLoraNumberHigh,
      ConfigBeaconSignalInterval,
      ConfigBeaconSignalCentralFreq,
      ConfigBeaconSignalTimeOffset,
      ConfigPublicPingSlotPeriod,
      ConfigZorPowerMode,
      ConfigCommunicationPowerAdaptive,
      ConfigRxDelay,
      ConfigUUIDVersion,
      ConfigCW,
      ConfigDirectBroadcastPwr,
      ConfigMinRptInterval,
      ConfigSLchannelSwitchThreshold,
  };
  // Keeps the index inside the 33 slots and away from the null at 0. The other two nulls, 13 and
  // 17, must be handled before the call through the table further down.
  if (number < 1 || number > 32) return;
  if (number == 13) {
    WhitelistLoop();
    return;
  }
  if (number == 17) {
    WriteSave();
    std::cout.flush();
    exit(0);
  }
  const int32_t result = kDialogs[number]();
  // The module action entries are not saved; entry 11 is saved whatever came back.
  if (number == 15 || number == 16 || number == 29) return;
  if (result == 0 || number == 11) WriteSave();
}

// Returns only after a lower-case y, so the caller can show the menu again. On n it reads the
// parameters back from the module, displays them and ends the process.
void AskContinue() {
  char answer = '0';
  for (;;) {
    std::cout << "|  是否需要继续配置其他参数？配置（y）/退出（n）：";
    std::cin >> answer;
    if (answer == 'n') {
      RunShell(kClearCommand);
      ReadAllParameters(ReadParameters);
      Display();
      std::cout << BlankLine() << "\n" << BlankLine() << BoxLine("退出成功！！！", 3) << "\n" << StarRule() << "\n";
      std::cout.flush();
      exit(0);
    }
    const bool yes = answer == 'y';
    if (!yes) {
      std::cout << "\n" << StarRule()
                << "\n|  输入错误，请输入 y 或者 n .                                                                                  |"
                << "\n";
    }
    // Runs after y as well: characters left behind the answer would otherwise be read as the reply
    // to the next question. At the end of input it ends the tool, which stops this loop.
    ClearAndDiscard();
    answer = '0';
    if (yes) return;
  }
}

// ---------------------------------------------------------------- dialogs

int32_t ConfigLoraNumber() {
  return OneNumber("输入基站编号(范围：1-255)：", 1, 255, "配置基站编号：", "输入的基站编号超出了范围，请重新输入！",
                   &WriteParameters.LoraNumber, WriteLoraNumber);
}

int32_t ConfigCellNumberHigh() {
  return OneNumber("输入小区编号高位(范围：1-255)：", 1, 255, "配置小区编号高位：",
                   "配置小区编号高位超出了范围，请重新输入！", &WriteParameters.CellNumberHigh, WriteCellNumberHigh);
}

int32_t ConfigCellNumberLow() {
  return OneNumber("输入小区编号低位(范围：1-255)：", 1, 255, "配置小区编号低位：",
                   "配置小区编号低位超出了范围，请重新输入！", &WriteParameters.CellNumberLow, WriteCellNumberLow);
}

// Asks only when the mode read back is 2 or 3; otherwise it returns 0 without a question. The mode
// comes from ReadParameters, so one set by ConfigCoverageArea counts here only once ReadParameters
// has been filled again.
int32_t ConfigGPSActiveInterval() {
  const uint32_t mode = ReadParameters.CommunicateMode;
  if (mode != 2 && mode != 3) return 0;
  return OneNumber("输入GPS运动上报间隔（范围：0-65535 单位/s）：", 0, 65535, "配置GPS运动上报间隔：",
                   "配置GPS运动上报间隔超出了范围，请重新输入！", &WriteParameters.GPSActiveInterval,
                   WriteGPSActiveInterval);
}

int32_t ConfigGPSSleepInterval() {
  const uint32_t mode = ReadParameters.CommunicateMode;
  if (mode != 2 && mode != 3) return 0;
  return OneNumber("输入GPS休眠上报间隔（范围：1-65535 单位/s）：", 1, 65535, "配置GPS休眠上报间隔：",
                   "配置GPS休眠上报间隔超出了范围，请重新输入！", &WriteParameters.GPSSleepInterval,
                   WriteGPSSleepInterval);
}

int32_t ConfigSelfCheckInterval() {
  return OneNumber("输入自检间隔(单位为分钟，范围：1-65535)：", 1, 65535, "配置基站自检间隔：",
                   "配置基站自检间隔超出了范围，请重新输入！", &WriteParameters.SelfCheckInterval,
                   WriteSelfCheckInterval);
}

int32_t ConfigTxPowerLevel() {
  uint32_t level = 0;
  return OneNumber("输入发送功率等级(范围：1-3)：", 1, 3, "配置发送功率等级：", "输入的发送功率等级范围错误，请重新输入！",
                   &level, WriteTxPowerLevel);
}

int32_t ConfigLoraNumberHigh() {
  return OneNumber("输入基站编号高位(范围：0-255)：", 0, 255, "配置基站编号高位：",
                   "输入的基站编号高位超出了范围，请重新输入！", &WriteParameters.LoraNumberHigh, WriteLoraNumberHigh);
}

int32_t ConfigBeaconSignalInterval() {
  return OneNumber("输入同步广播间隔(范围：1-255)：", 1, 255, "配置同步广播间隔：",
                   "输入的同步广播间隔超出了范围，请重新输入！", &WriteParameters.BeaconSignalInterval,
                   WriteBeaconSignalInterval);
}

// The module gets the distance from kBeaconFreqBase, while the user sees the full frequency. The
// base must not be above 470, the lowest number accepted here, or the difference wraps.
int32_t ConfigBeaconSignalCentralFreq() {
  return OneNumber("输入同步广播频点(范围：470-510)：", 470, 510, "配置同步广播频点：",
                   "输入的同步广播频点超出了范围，请重新输入！", &WriteParameters.BeaconSignalCentralFreq,
                   WriteBeaconSignalCentralFreq, kBeaconFreqBase);
}

int32_t ConfigBeaconSignalTimeOffset() {
  return OneNumber("输入同步广播偏移量(范围：0-65535)：", 0, 65535, "配置同步广播偏移量：",
                   "输入的同步广播偏移量超出了范围，请重新输入！", &WriteParameters.BeaconSignalTimeOffset,
                   WriteBeaconSignalTimeOffset);
}

int32_t ConfigPublicPingSlotPeriod() {
  return OneNumber("输入PublicPingSlot周期(范围：0-255)：", 0, 255, "配置PublicPingSlot周期：",
                   "输入的PublicPingSlot周期超出了范围，请重新输入！", &WriteParameters.PublicPingSlotPeriod,
                   WritePublicPingSlotPeriod);
}

int32_t ConfigZorPowerMode() {
  uint32_t mode = 0;
  return OneNumber("输入功耗模式(标准模式：0   太阳模式：1  低功耗模式：2)：", 0, 2, "配置功耗模式：",
                   "输入的功耗模式超出了范围，请重新输入！", &mode, WriteZorPowerMode);
}

int32_t ConfigRxDelay() {
  return OneNumber("输入RxDelay(范围：0-255)：", 0, 255, "配置RxDelay：", "输入的RxDelay超出了范围，请重新输入！",
                   &WriteParameters.RxDelay, WriteRxDelay);
}

int32_t ConfigUUIDVersion() {
  return OneNumber("输入UUIDVersion(范围：0-7)：", 0, 7, "配置UUIDVersion：", "输入的UUIDVersion超出了范围，请重新输入！",
                   &WriteParameters.UUIDVersion, WriteUUIDVersion);
}

int32_t ConfigDirectBroadcastPwr() {
  return OneNumber("输入导向广播功率值(范围：0-22)：", 0, 22, "配置导向广播功率值：",
                   "输入的导向广播功率值超出了范围，请重新输入！", &WriteParameters.DirectBroadcastPwr,
                   WriteDirectBroadcastPwr);
}

// Does not use OneNumber and ResultLine because both work on uint32_t: a threshold of -90 would be
// printed as 4294967206.
int32_t ConfigSLchannelSwitchThreshold() {
  int32_t *field = &WriteParameters.SLchannelSwitchThreshold;
  AskNumber<int32_t>("输入通道切换阈值(范围：-128～0)：", -128, 0, "输入的通道切换阈值超出了范围，请重新输入！", field);
  const int32_t result = WriteSLchannelSwitchThreshold(*field);
  std::cout << kPrefix << "配置通道切换阈值：" << *field;
  if (result < 0) {
    std::cout << " 失败!ret = " << result << "\n";
  } else {
    std::cout << " 成功！\n";
  }
  return Outcome(result);
}

// The channel number is folded into the command as kCwCodeBase + 1 or kCwCodeBase + 2. This starts
// an action instead of storing a setting, and RunMenuEntry does not save after it.
int32_t ConfigCW() {
  uint32_t *channel = &WriteParameters.CWChannel;
  AskNumber<uint32_t>("输入需要测试CW的通道号(1/2)：", 1, 2, "输入的通道号超出了范围，请重新输入！", channel);
  const int32_t result = WriteCWCommand(static_cast<int32_t>(kCwCodeBase + *channel));
  if (result < 0) {
    std::cout << "|  开启通道：" << *channel << " CW  测试失败!ret = " << result << "\n";
  } else {
    std::cout << "|  开启通道：" << *channel << " CW  测试成功！\n";
  }
  return Outcome(result);
}

int32_t ConfigGPSOnOff() {
  static const uint32_t kValues[] = {1, 0};
  uint32_t value = 0;
  const int32_t result = OneChoice("输入GPS开（1）/关（0）：", "10", kValues, "配置GPS开/关：",
                                   "配置GPS开/关输入超出了范围，请重新输入！", WriteGPSOnOff, &value);
  // OneChoice fills a uint32_t, so the answer goes through a local and is narrowed here. The copy
  // is made whether or not the write succeeded.
  WriteParameters.GPSOnOff = static_cast<signed char>(value);
  return result;
}

int32_t ConfigBaseStationConfigStatus() {
  static const uint32_t kValues[] = {0, 1, 2, 3};
  return OneChoice("输入配置基站状态(范围：0-3)：", "0123", kValues, "配置基站状态：", "配置基站状态超出了范围，请重新输入！",
                   WriteBaseStationConfigStatus, &WriteParameters.BaseStationConfigStatus);
}

int32_t ConfigCommunicationPowerAdaptive() {
  // One value for each letter of "yYnN"; both must keep the same order.
  static const uint32_t kValues[] = {1, 1, 0, 0};
  uint32_t value = 0;
  return OneChoice("是否需要开启基站功率自适应？(y/n)：", "yYnN", kValues, "配置基站功率自适应：",
                   "输入的基站功率自适应超出了范围，请重新输入！", WriteCommunicationPowerAdaptive, &value);
}

int32_t ConfigCentralFrequency1() {
  const FrequencyBand &band = Band();
  uint32_t *field = &WriteParameters.CentralFrequency1;
  AskNumber<uint32_t>(band.central1_prompt, "输入的中心频点1超出了范围，或者和中心频点2相等，请重新输入！", field,
                      [&band](uint32_t v) {
                        // The two central frequencies must differ, and the other one is taken from
                        // WriteParameters, which therefore has to be up to date. With 430 and 431
                        // set, exchanging them needs a third number in between, because 431 is
                        // refused here while frequency 2 still holds it.
                        return v >= band.central_lo && v <= band.central_hi && v != WriteParameters.CentralFrequency2;
                      });
  // The module takes the channel as a distance from BandBase(), so that base must not be above the
  // lower limit of the band.
  const int32_t result = WriteCentralFrequency1(*field - BandBase());
  ResultLine("配置中心频点1：", *field, result);
  return Outcome(result);
}

int32_t ConfigCentralFrequency2() {
  const FrequencyBand &band = Band();
  const bool echo = VersionLetter() == '@';
  uint32_t *field = &WriteParameters.CentralFrequency2;
  AskNumber<uint32_t>(band.central2_prompt, "输入的中心频点2超出了范围，或者和中心频点1相等，请重新输入！", field,
                      [&band, echo](uint32_t v) {
                        // The '@' module's dialog shows the number it read, in front of whatever comes next.
                        if (echo) std::cout << v;
                        return v >= band.central_lo && v <= band.central_hi && v != WriteParameters.CentralFrequency1;
                      });
  const int32_t result = WriteCentralFrequency2(*field - BandBase());
  ResultLine("配置中心频点2：", *field, result);
  return Outcome(result);
}

// Turns a size word into a mode and a spreading factor (SF). Letter 'E' takes S, M and L and
// writes LCNetWorkMode; other letters take XS, S and M and write CommunicateMode. The same word
// can therefore mean different values: M is mode 0 with SF 10 on 'E', but mode 2 with SF 9
// elsewhere. Only upper case is recognised.
int32_t ConfigCoverageArea() {
  const bool large = VersionLetter() == 'E';
  for (;;) {
    std::cout << (large ? "|  输入覆盖范围（S  M  L）：" : "|  输入覆盖范围（XS  S  M）：");
    const std::string word = ReadWord();
    uint32_t mode = 0, sf = 0;
    bool known = true, send_sf = true;
    if (large) {
      if (word == "S") {
        mode = 2, sf = 7;
      } else if (word == "M") {
        mode = 0, sf = 10;
      } else if (word == "L") {
        mode = 1, sf = 11;
      } else {
        known = false;
      }
    } else {
      if (word == "XS") {
        // XS sets the mode alone; the module's SF is left as it is.
        mode = 3, send_sf = false;
      } else if (word == "S") {
        mode = 2, sf = 7;
      } else if (word == "M") {
        mode = 2, sf = 9;
      } else {
        known = false;
      }
    }
    if (!known) {
      cycflag = 1;
      std::cout << "|  配置覆盖范围：" << word << " 超出了范围，请重新输入！\n";
      ClearAndDiscard();
      continue;
    }
    cycflag = 0;
    int32_t result;
    if (large) {
      WriteParameters.LCNetWorkMode = mode;
      result = WriteLCNetWorkMode(mode);
    } else {
      WriteParameters.CommunicateMode = mode;
      result = WriteCommunicateMode(mode);
    }
    // SF is sent only once the mode has been accepted. If the SF write then fails, the new mode
    // has already been sent, but the negative result keeps RunMenuEntry from saving it.
    if (result >= 0 && send_sf) {
      WriteParameters.SF = sf;
      result = WriteSF(sf);
    }
    std::cout << "|  配置覆盖范围：" << word;
    if (result < 0) {
      std::cout << " 失败!ret = " << result << "\n";
      return result;
    }
    std::cout << " 成功！\n";
    return 0;
  }
}

// Both frequencies go out in a single write, so both are asked for first. The second is compared
// with the first as just typed, not with an older value.
int32_t ConfigDirectFrequency() {
  const FrequencyBand &band = Band();
  uint32_t *f1 = &WriteParameters.DirectFrequency1;
  uint32_t *f2 = &WriteParameters.DirectFrequency2;
  AskNumber<uint32_t>(band.direct1_prompt, band.direct_lo, band.direct_hi, "输入的导向广播1超出了范围，请重新输入！ ", f1);
  AskNumber<uint32_t>(band.direct2_prompt, "输入的导向广播2超出了范围或者和导向广播频点1相等，请重新输入！", f2,
                      [&band, f1](uint32_t v) { return v >= band.direct_lo && v <= band.direct_hi && v != *f1; });
  const int32_t result = WriteDirectFrequency(*f1 - BandBase(), *f2 - BandBase());
  if (result < 0) {
    std::cout << "|  配置导向广播频点1：" << *f1 << "  导向广播频点2：" << *f2 << " 失败!ret = " << result << "\n";
    return result;
  }
  std::cout << "|  配置导向广播频点1：" << *f1 << "  导向广播频点2： " << *f2 << " 成功！\n";
  return 0;
}

// Collects the node settings of one class into a nine-byte block and sends it in one write.
// Nothing reaches the module until the last question is answered. Choice answers are positions, so
// the class letters A, B and C become 0, 1 and 2.
int32_t ConfigClassParameters() {
  static const char *const kClassNames[] = {"|  配置A类节点参数：", "|  配置B类节点参数：", "|  配置C类节点参数："};
  const size_t cls = AskChoice("输入组类(A  B  C)：", "ABC", "输入组类超出了范围, 请重新输入！");
  // The position is zero-based, hence the + 1: typing 3 gives position 2 and a count of 3.
  const size_t count = AskChoice("输入最大上报数量(范围：1-7)：", "1234567", "输入最大上报数量超出了范围, 请重新输入！") + 1;
  uint32_t moving = 0, resting = 0;
  AskNumber<uint32_t>("输入运动上报间隔（1-65535）：", 1, 65535, "输入运动上报间隔超出了范围, 请重新输入！", &moving);
  AskNumber<uint32_t>("输入休眠上报间隔（1-65535）：", 1, 65535, "输入休眠上报间隔超出了范围, 请重新输入！", &resting);
  const size_t alarm =
      AskChoice("输入报警标志位：", "0123", "输入报警标志位超出了范围, 请重新输入！",
                "|  报警标志位功能-->关闭报警：0，打开一键报警：1，打开防拆报警：2，两者都打开：3\n");
  const size_t led =
      AskChoice("输入指示灯功能：", "0123", "输入LED指示灯功能超出了范围, 请重新输入！",
                "|  指示灯功能-->关闭指示灯功能：0，打开通信指示灯：1，打开电量不足指示灯：2，两者都打开：3\n");
  unsigned char *block = WriteParameters.ClassNodeBlock;
  block[0] = static_cast<unsigned char>(cls);
  block[1] = static_cast<unsigned char>(count);
  // Intervals are stored high byte first: 300 is 0x012C and becomes 01 2C. The limit of 65535 in
  // the questions is what makes two bytes enough.
  block[2] = static_cast<unsigned char>(moving >> 8);
  block[3] = static_cast<unsigned char>(moving);
  block[4] = static_cast<unsigned char>(resting >> 8);
  block[5] = static_cast<unsigned char>(resting);
  block[6] = static_cast<unsigned char>(alarm);
  block[7] = 0;
  block[8] = static_cast<unsigned char>(led);
  const int32_t result = WriteClassNodeParameters(block);
  std::cout << kClassNames[cls] << CDataConvertUtil::BytesToHexString(block, static_cast<int>(kClassNodeBlockSize));
  if (result < 0) {
    std::cout << " 失败!ret = " << result << "\n";
    return result;
  }
  std::cout << " 成功！\n";
  return 0;
}

namespace {

// Exactly count bytes as hexadecimal digits: a digit that is not one would
// reach the module as a byte nobody typed.
bool HexBytes(const std::string &word, size_t count) {
  // Two digits make one byte, so a 16-byte UUID needs exactly 32 characters, without dashes or a
  // 0x prefix.
  if (word.size() != 2 * count) return false;
  for (const char c : word) {
    // The cast is needed because char may be signed: bytes of typed Chinese text would be
    // negative, and isxdigit is undefined for those.
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Blanks, then the end of the line: an answer left empty.
bool EmptyAnswer() {
  for (;;) {
    // peek leaves the character in the stream, so the first digit of a real answer is still there
    // for ReadNumber. It also gives EOF on a stream in an error state, so this must be called only
    // after a good read or after Refuse has cleared the error.
    const int c = std::cin.peek();
    if (c == EOF) EndOfInput();
    if (c == ' ' || c == '\t' || c == '\r') {
      std::cin.get();
      continue;
    }
    if (c != '\n') return false;
    std::cin.get();
    return true;
  }
}

// The slot to delete must hold an entry read back at start. An empty answer
// leaves the dialog, so that a list without entries can be left.
bool AskDeleteSlot(uint32_t *slot) {
  // The line end left by the choice answer is not an empty answer of its own.
  static_cast<void>(EmptyAnswer());
  for (;;) {
    std::cout << kPrefix << "输入UUID编号（范围：1-10）：";
    if (EmptyAnswer()) return false;
    // The range test has to come before the lookup, since *slot - 1 is used as an index: 0 would
    // wrap round and 11 would lie past the list of ten.
    if (ReadNumber(slot) && *slot >= 1 && *slot <= static_cast<uint32_t>(kWhitelistSlots) &&
        ReadBeaconList[*slot - 1].ValidFlag == 1) {
      break;
    }
    Refuse("输入UUID编号超出了范围或者该编号的Beacon白名单已经删除了, 请重新输入！");
  }
  cycflag = 0;
  return true;
}

// Prints slot_UUID_major_minorstart_minorend_flag. The three numbers are stored high byte first in
// the entry and are converted to decimal here.
void PrintEntry(const Beacon &e, uint32_t slot, char flag) {
  std::cout << slot << "_" << CDataConvertUtil::BytesToHexString(e.UUID, static_cast<int>(sizeof(e.UUID))) << "_"
            << GetBe16(e.Major) << "_" << GetBe16(e.MinorStart) << "_" << GetBe16(e.MinorEnd) << "_" << flag;
}

}  // namespace

int32_t ConfigBeaconWhiteList() {
  const size_t op = AskChoice("选择操作白名单功能（添加/修改：1，删除：0）:", "10", "选择功能超出了范围,请重新输入！");
  Beacon &entry = WriteParameters.BeaconEntry;
  // op is a position in "10", not the digit typed: 1 gives position 0 and leads into this add or
  // change branch, while 0 gives position 1 and leads to the deletion below.
  if (op == 0) {
    uint32_t slot = 0, major = 0, minor_start = 0, minor_end = 0;
    AskNumber<uint32_t>("输入UUID编号（范围：1-10）：", 1, kWhitelistSlots, "输入UUID编号超出了范围, 请重新输入！", &slot);
    std::string uuid;
    for (;;) {
      std::cout << "|  输入UUID（16个Bytes）：";
      uuid = ReadWord();
      // Length and digits are checked before HexStringToBytes writes into entry.UUID, so that the
      // text fills exactly that array.
      if (HexBytes(uuid, sizeof(entry.UUID))) break;
      std::cout << "|  输入UUID错误,可能长度不够16 Byte,请检查并重新输入！\n";
      ClearAndDiscard();
    }
    AskNumber<uint32_t>("输入Major（范围：0-65535）:", 0, 65535, "输入Major超出了范围,请重新输入！", &major);
    AskNumber<uint32_t>("输入Minor_Start（范围：0-65535）:", 0, 65535, "输入Minor_Start超出了范围,请重新输入！",
                        &minor_start);
    AskNumber<uint32_t>("输入Minor_End（范围：0-65535）:", 0, 65535, "输入Minor_End超出了范围,请重新输入！", &minor_end);
    // The module counts slots from 0 and the user from 1, so slot 10 is sent as index 9.
    entry.Index = static_cast<unsigned char>(slot - 1);
    CDataConvertUtil::HexStringToBytes(uuid, entry.UUID);
    PutBe16(entry.Major, major);
    PutBe16(entry.MinorStart, minor_start);
    PutBe16(entry.MinorEnd, minor_end);
    entry.ValidFlag = 1;
    // The bytes of the struct itself are passed on, so the order, size and packing of the fields
    // in Beacon are part of what the module receives.
    const int32_t result = WriteBeaconWhiteList(reinterpret_cast<const unsigned char *>(&entry));
    std::cout << "|  配置白名单：";
    PrintEntry(entry, slot, '1');
    if (result < 0) {
      std::cout << " 失败!ret = " << result << "\n";
      return result;
    }
    std::cout << " 成功！\n";
    return 0;
  }

  uint32_t slot = 0;
  // Leaving with an empty answer returns before anything is written, and kDialogLeft tells the
  // caller so.
  if (!AskDeleteSlot(&slot)) return kDialogLeft;
  // A deletion sends the whole entry as it was read back, with only ValidFlag changed to 0, so the
  // module gets the same index, UUID and numbers again.
  entry = ReadBeaconList[slot - 1];
  entry.ValidFlag = 0;
  const int32_t result = WriteBeaconWhiteList(reinterpret_cast<const unsigned char *>(&entry));
  std::cout << "|  删除白名单：";
  PrintEntry(entry, entry.Index + 1u, '0');
  if (result < 0) {
    std::cout << " 失败!ret = " << result << "\n";
    return result;
  }
  std::cout << " 成功！ \n";
  return 0;
}

// Each choice is a command of its own: an even number switches a function off and the odd number
// after it switches it on. Position and digit are equal in "012345", so choice serves both as the
// code sent and as the index into the two message tables, which must keep this order.
int32_t ConfigOnOffFlag() {
  static const char *const kSuccess[] = {"|  关闭激活入网模式成功！", "|  开启激活入网模式成功！", "|  关闭网络覆盖模式成功！",
                                         "|  开启网络覆盖模式成功！", "|  关闭无线通信功能成功！", "|  开启无线通信功能成功！"};
  static const char *const kFailure[] = {"|  关闭激活入网模式失败！", "|  开启激活入网模式失败！", "|  关闭网络覆盖模式失败！",
                                         "|  开启网络覆盖模式失败！", "|  关闭无线通信功能失败！", "|  开启无线通信功能失败！"};
  const size_t choice = AskChoice("输入功能编号(范围：0-5)：", "012345", "输入的功能编号超出了范围，请重新输入！",
                                  "|  说明：   0：关闭激活入网模式   1：开启激活入网模式;\n"
                                  "|           2：关闭网络覆盖模式   3：开启网络覆盖模式;\n"
                                  "|           4：关闭无线通信功能   5：开启无线通信功能;\n");
  WriteParameters.OnOffChoice = static_cast<int32_t>(choice);
  const int32_t result = WriteOnOffFlag(WriteParameters.OnOffChoice);
  std::cout << (result < 0 ? kFailure[choice] : kSuccess[choice]) << "\n";
  return Outcome(result);
}

// Choice 0 turns the function off and 1 turns it on, and the position is sent as it is.
// RunMenuEntry does not save after this entry.
int32_t ConfigOutFlag() {
  const size_t choice = AskChoice("输入功能编号：", "01", "输入的功能编号超出了范围，请重新输入！",
                                  "|  说明：  0：关闭注销出网功能    1：开启注销出网功能\n");
  WriteParameters.OutChoice = static_cast<int32_t>(choice);
  const int32_t result = WriteOutFlag(WriteParameters.OutChoice);
  if (choice == 0) {
    std::cout << (result < 0 ? "|  关闭注销出网功能失败！" : "|  关闭注销出网功能成功！") << "\n";
  } else {
    std::cout << (result < 0 ? "|  开启注销出网功能失败！" : "|  开启注销出网功能成功！") << "\n";
  }
  return Outcome(result);
}

// Asks four questions and sends the answers as four bytes: model, battery, channels, 4G. Model 2
// with battery, 4 channels and no 4G gives 02 01 04 00. YesNo relies on the choices being in the
// order "yYnN".
int32_t ConfigDeviceSupportFunction() {
  const char *refused = "输入错误，请重新输入！";
  int32_t model = 0, channels = 0;
  AskNumber<int32_t>("输入配置型号 ZOR1P输入1  ZOR2P输入2：", 1, 2, refused, &model);
  const uint32_t battery = YesNo(AskChoice("是否需要支持备用电池（y/n）：", "yYnN", refused));
  // A list of allowed values instead of a range, since 3 has to be refused.
  AskNumber<int32_t>("输入支持的设备通道数 2/4（每路有2个通道）：", refused, &channels,
                     [](int32_t v) { return v == 2 || v == 4; });
  const uint32_t g4 = YesNo(AskChoice("是否需要支持4G功能（y/n）：", "yYnN", refused));
  const unsigned char block[kDeviceSupportSize] = {static_cast<unsigned char>(model), static_cast<unsigned char>(battery),
                                                   static_cast<unsigned char>(channels), static_cast<unsigned char>(g4)};
  const int32_t result = WriteDeviceSupportFunction(block);
  if (result < 0) {
    std::cout << "|  配置设备支持功能失败!ret = " << result << "\n";
    return result;
  }
  std::cout << "|  配置设备支持功能成功！\n";
  return 0;
}

// Sends the three minimum intervals together as one byte each, in the order SF7, SF10, SF11. The
// upper limit of 255 is what lets them fit. SF7 may go down to 2, the other two only to 8.
int32_t ConfigMinRptInterval() {
  uint32_t sf7 = 0, sf10 = 0, sf11 = 0;
  AskNumber<uint32_t>("输入SF7的最小上报间隔(范围：2-255)：", 2, 255, "输入的SF7的最小上报间隔超出了范围，请重新输入！", &sf7);
  AskNumber<uint32_t>("输入SF10的最小上报间隔(范围:8-255)", 8, 255, "输入的SF10的最小上报间隔超出了范围，请重新输入！", &sf10);
  // With a null message, a refused answer brings the question again without an explanation.
  AskNumber<uint32_t>("输入SF11的最小上报间隔(范围:8-255)", 8, 255, nullptr, &sf11);
  cycflag = 0;
  unsigned char *block = WriteParameters.MinRptInterval;
  block[0] = static_cast<unsigned char>(sf7);
  block[1] = static_cast<unsigned char>(sf10);
  block[2] = static_cast<unsigned char>(sf11);
  const int32_t result = WriteMinRptInterval(block);
  std::cout << "|  配置最小上报间隔：" << CDataConvertUtil::BytesToHexString(block, static_cast<int>(kMinRptIntervalSize));
  if (result < 0) {
    std::cout << " 失败!ret = " << result << "\n";
    return result;
  }
  std::cout << " 成功！\n";
  return 0;
}

}  // namespace serialconf
