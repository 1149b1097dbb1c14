#ifndef ZOR_SERIALCONF_CONSOLE_H
#define ZOR_SERIALCONF_CONSOLE_H

// The technician's console: login, channel choice, the menu and its dialogs.
// Everything reads standard input and writes standard output.

#include <cstdint>
#include <string>

namespace serialconf {

// Display columns of a UTF-8 text (a full-width character counts two).
int DisplayWidth(const std::string &text);
// "\n|", blanks up to column, the text, blanks up to the right border, "|".
std::string BoxLine(const std::string &text, int column);

int getch();
// 0 once an entry matches the hash in the password file, -1 after the third wrong entry.
int LoginKey(const char *password_file);
// Whether an entry matches a crypt(3) SHA-512 hash; a malformed hash matches nothing.
bool PasswordMatches(const char *entry, const std::string &hash);
bool WellFormedHash(const std::string &hash);

int ConfigChoseDevicePort(unsigned char *channel);
void ConfigMenu();
// Runs menu entry number (1 to 32); 17 ends the tool.
void RunMenuEntry(int32_t number);
// The question after each menu pass; "n" reads back, shows and ends the tool.
void AskContinue();
// Clears the input's error state and drops the rest of the line (at most 50 characters).
void ClearAndDiscard();

// The dialogs: each returns 0 after a write the module took, the write's
// failure code, or kDialogLeft when it was left without a write. A console
// that closes inside a dialog ends the tool before anything is sent.
int32_t ConfigLoraNumber();
int32_t ConfigCoverageArea();
int32_t ConfigCentralFrequency1();
int32_t ConfigCentralFrequency2();
int32_t ConfigDirectFrequency();
int32_t ConfigCellNumberHigh();
int32_t ConfigCellNumberLow();
int32_t ConfigGPSOnOff();
int32_t ConfigGPSActiveInterval();
int32_t ConfigGPSSleepInterval();
int32_t ConfigBaseStationConfigStatus();
int32_t ConfigClassParameters();
int32_t ConfigBeaconWhiteList();
int32_t ConfigSelfCheckInterval();
int32_t ConfigOnOffFlag();
int32_t ConfigOutFlag();
int32_t ConfigTxPowerLevel();
int32_t ConfigDeviceSupportFunction();
int32_t ConfigLoraNumberHigh();
int32_t ConfigBeaconSignalInterval();
int32_t ConfigBeaconSignalCentralFreq();
int32_t ConfigBeaconSignalTimeOffset();
int32_t ConfigPublicPingSlotPeriod();
int32_t ConfigZorPowerMode();
int32_t ConfigCommunicationPowerAdaptive();
int32_t ConfigRxDelay();
int32_t ConfigUUIDVersion();
int32_t ConfigCW();
int32_t ConfigDirectBroadcastPwr();
int32_t ConfigMinRptInterval();
int32_t ConfigSLchannelSwitchThreshold();

}  // namespace serialconf

#endif
