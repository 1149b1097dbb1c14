#ifndef ZOR_CONFIGURATOR_CONFIGURATOR_TASKS_H
#define ZOR_CONFIGURATOR_CONFIGURATOR_TASKS_H

// Clock synchronisation, search listener and 4G check of the platform client:
// the decisions that the threads make, apart from the settings store, links
// and modem, so that each can be driven on its inputs. Their periods, codes
// and layouts are in platform_link_constants.h.

#include <cstdint>
#include <functional>
#include <string>

#include "configurator/platform_link_constants.h"
#include "zor_lora/uwb_info.h"

class CConfiguratorEnv;
struct LinkSupervisionState;

// ---------------------------------------------------------------- clock

// Periods of one synchronisation cycle; the thread uses the system's.
struct ServerUtcTiming {
  uint64_t cycle_us = platform_link::kServerUtcCycleUs;
  uint64_t ntp_wait_us = platform_link::kServerUtcNtpWaitUs;
};

// ntpd's peer argument: the data server's host, ':' and the NTP port.
std::string NtpPeerArgument(const std::string &host, unsigned port);

// One cycle of ThreadServerUtcReq. Synchronises (ntpd in the foreground with
// the peer argument, the wait, then send_request) when synced is false or the
// cycle counter passes its limit, and sleeps out the rest of the cycle.
// Returns true when the cycle synchronised.
bool ServerUtcCycle(CConfiguratorEnv &env, bool synced, unsigned &cycles, const std::string &ntp_peer,
                    const std::function<void()> &send_request, const ServerUtcTiming &timing = ServerUtcTiming());

// Outcome of a decrypted server time answer.
enum class ServerUtcOutcome { kIgnored, kSynchronised, kNotSynchronised };

// Checks the answer (SUBCODE, prot_version, length), compares its server time
// with local_time and updates the status byte of param accordingly.
ServerUtcOutcome ApplyServerUtcAnswer(const char *frame, int len, char socket_key, uint32_t local_time,
                                      gateway_param_t &param);

// ---------------------------------------------------------------- search

// Whether an announced inner server differs from the stored one.
bool SearchAnnouncesChange(const std::string &ip, unsigned port, const std::string &stored_ip,
                           unsigned stored_port);

class CConfigProtocol;

// What a received search packet asks for: true and the announced inner
// server (a dotted quad and its port) when the packet is a search packet that
// names another server than the stored one. buf holds kSearchPacketLen bytes,
// received of them from the packet.
bool SearchPacketTarget(CConfigProtocol &codec, const char *buf, int received, const std::string &stored_ip,
                        unsigned stored_port, std::string &ip, unsigned &port);

// ---------------------------------------------------------------- 4G check

// What the 4G check thread drives: the modem's AT exchanges and resets and
// the probe of the links over the new uplink. The address request goes
// through the environment's shell (fixed commands).
class C4gCheckOps {
 public:
  virtual ~C4gCheckOps() = default;
  virtual unsigned char Get4GNowUsingCardNumber() = 0;
  virtual int Is4GPortAtOk() = 0;
  virtual int Read4GInfoFromSIM(const std::string &command, unsigned char card) = 0;
  virtual int AtRst4g(char card) = 0;
  virtual int Rest4G() = 0;
  virtual int IpInitAfterRst4g() = 0;
  virtual void SetIsReset4GMode() = 0;
  virtual int InitHostAfterSwitchNet() = 0;
};

// One cycle of Thread4gCheck: idles while the flag is true, otherwise makes
// one bring-up attempt. fail_count is the thread's count of failed attempts.
void Check4gCycle(C4gCheckOps &ops, CConfiguratorEnv &env, LinkSupervisionState &state,
                  unsigned char &fail_count);

#endif
