// serialconf: the technician's console tool for the gateway's radio module.
// It runs while the gateway program is stopped: it asks for the password,
// frees the module's serial ports, reads every module parameter back, and then
// runs the configuration menu until the technician leaves.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "serialconf/console.h"
#include "serialconf/serial_parameters.h"
#include "serialconf/serialconf_constants.h"

using namespace serialconf;

int main() {
  memset(&WriteParameters, 0, sizeof(WriteParameters));
  memset(&ReadParameters, 0, sizeof(ReadParameters));
  if (LoginKey(kPasswordFile) < 0) exit(0);
  // Only a technician who logged in may stop the gateway.
  RunShell(kKillAllCommand);

  unsigned char channel = kMasterChannel;
  ConfigChoseDevicePort(&channel);
  // The header clears the screen, so it comes before the port is opened and
  // read: a port that does not open or a whitelist slot that does not answer
  // stays on the screen above the table.
  DisplayHeader();
  Serial.Init(channel);
  ReadAllParameters(ReadParameters);
  Display();

  for (;;) {
    RunShell(kStatusLedOnCommand);
    ConfigMenu();
    std::cout << "|  请输入功能编号：";
    int32_t number = 0;
    std::cin >> number;
    ClearAndDiscard();
    if (number < kMenuFirst || number > kMenuLast) {
      RunShell(kClearCommand);
      std::cout << StarRule() << "\n|                                你输入的功能编号不在 " << kMenuFirst << " -- " << kMenuLast
                << " 之内，请重新输入！                                |"
                << "\n" << StarRule() << "\n";
      continue;
    }
    RunMenuEntry(number);
    AskContinue();
    RunShell(kClearCommand);
  }
}
