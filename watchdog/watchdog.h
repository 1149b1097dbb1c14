#ifndef ZOR_WATCHDOG_WATCHDOG_H
#define ZOR_WATCHDOG_WATCHDOG_H

// The watchdog of zor: a listener for the heartbeat datagram and a periodic
// check that restarts zor through the installation scripts after more than
// WATCHDOG_MAX_TIMEOUT_S seconds of silence.

#include <atomic>
#include <cstdint>

constexpr int WATCHDOG_LISTEN_PORT = 10001;
// Only zor on the same device sends the heartbeat, so the listener stays on loopback.
constexpr char WATCHDOG_LISTEN_ADDR[] = "127.0.0.1";
constexpr int WATCHDOG_MAX_TIMEOUT_S = 10;
constexpr unsigned WATCHDOG_CHECK_PERIOD_S = 2;
constexpr unsigned WATCHDOG_RETRY_S = 2;
constexpr unsigned WATCHDOG_START_DELAY_S = 5;
constexpr int WATCHDOG_RECV_BUF = 64;
constexpr unsigned char WATCHDOG_HEART_0 = 0x0F;
constexpr unsigned char WATCHDOG_HEART_1 = 0x0D;
constexpr char WATCHDOG_KILL_ZOR[] = "/home/quorvy_zor/kill_zor.sh";
constexpr char WATCHDOG_RUN_ZOR[] = "/home/quorvy_zor/run_zor.sh";

// Wall-clock second of the last heartbeat, or of the last restart.
extern std::atomic<int32_t> g_newest_sniffer_heart;
extern const int g_listen_port;

// Seams of one check: the wall clock in whole seconds and the runner of a
// script (its exit status as the shell reports it).
using WatchdogClock = int64_t (*)();
using WatchdogRunner = int (*)(const char *command);
int64_t WatchdogWallClock();
int WatchdogRunScript(const char *command);

// One check; 1 when it restarted zor, 0 otherwise.
int timerFunc();
int timerFunc(WatchdogClock clock, WatchdogRunner run);

// A datagram counts when its first two bytes are 0x0F 0x0D, whatever its length.
bool IsSnifferHeart(const char *buf, int len);

void *receiveThread(void *arg);
void *timerThread(void *arg);

#endif
