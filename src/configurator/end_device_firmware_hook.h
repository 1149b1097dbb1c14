#ifndef ZOR_CONFIGURATOR_END_DEVICE_FIRMWARE_HOOK_H
#define ZOR_CONFIGURATOR_END_DEVICE_FIRMWARE_HOOK_H

// The platform's end-device firmware answer (CODE 0x07) starts a download in
// the radio side's firmware cache. The radio side installs the starter at
// start-up, so the platform link never includes the cache's header.

// url: text of at most 254 characters; firmware_id: 32 bytes. 0 when a
// download started, -1 otherwise.
using EndDeviceFirmwareStarter = int (*)(const char *url, const char *firmware_id);

// Null until the radio side installs it; an answer then starts nothing.
void SetEndDeviceFirmwareStarter(EndDeviceFirmwareStarter starter);
EndDeviceFirmwareStarter GetEndDeviceFirmwareStarter();

#endif
