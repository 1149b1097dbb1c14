// Thread bodies of the platform client whose work comes with their own
// features (downloads).
// Until then each ends at once, so ThreadInit starts the full set and the
// entry lines show in the log.

#include "configurator_api.h"

int CConfiguratorApi::ThreadBootloaderNew() { return 0; }
int CConfiguratorApi::ThreadBootloader() { return 0; }
int CConfiguratorApi::BootloaderTcpInit() { return -1; }
