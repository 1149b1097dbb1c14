// The session key exchange's answer: the check of a received answer alone,
// and the whole exchange of the platform client (request out, answer in,
// completed across segments, decrypted, checked, key installed) against a
// peer on a socket pair that sends the input and ends its side.
//
// Input: mode and link (1 byte), then the answer's bytes.

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "configurator/asynchronous_send_queue.h"
#include "configurator/configurator_api.h"
#include "configurator/parameters_config.h"
#include "fuzz/fuzz_support.h"
#include "util/socket_tcp.h"

namespace {

void CheckOpened(const zor_fuzz::Exact &plain, const char *key) {
  const uint8_t *p = const_cast<zor_fuzz::Exact &>(plain).data();
  FUZZ_CHECK(plain.len() >= 41);
  FUZZ_CHECK(p[19] == 0x02 && p[20] == 0x01 && static_cast<signed char>(p[21]) < 3);
  FUZZ_CHECK(std::memcmp(key, p + 25, 16) == 0);
}

void Exchange(char socket_key, const std::vector<uint8_t> &answer) {
  CParametersConfig *store = zor_fuzz::Store();
  CConfiguratorApi *api = CConfiguratorApi::GetInstance();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  if (!answer.empty()) (void)!write(sv[1], answer.data(), answer.size());
  shutdown(sv[1], SHUT_WR);
  store->SetSocketFd(socket_key, sv[0]);
  char before[16];
  store->GetAESKey(before, socket_key);

  int r = api->RequestAESKey(socket_key);

  char after[16];
  store->GetAESKey(after, socket_key);
  if (r != 0) {
    // A refused answer installs nothing and closes the link.
    FUZZ_CHECK(std::memcmp(before, after, 16) == 0);
    FUZZ_CHECK(store->GetSocketFd(socket_key) == 0);
  }
  CSocketTcp link;
  link.CloseNew(socket_key);
  close(sv[1]);
  // Bytes behind the answer went to the receive loop's queue.
  CAsynchronousSendQueue *queue = CAsynchronousSendQueue::GetInstance();
  for (;;) {
    char *frame = nullptr;
    char key = 0;
    if (queue->GetSocketDatasQueue(frame, &key) <= 0 || frame == nullptr) {
      delete[] frame;
      break;
    }
    delete[] frame;
  }
  // The next input starts from the provisioned key again.
  store->SetAESKey(reinterpret_cast<const char *>(zor_fuzz::kKey), socket_key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zor_fuzz::QuietLogs();
  zor_fuzz::Store();
  zor_fuzz::Input in(data, size);
  const uint8_t head = in.Byte();
  const char socket_key = static_cast<char>(1 + (head >> 1) % 3);
  if ((head & 1) == 0) {
    zor_fuzz::Exact answer(in.Bytes(1024));
    char key[16];
    if (OpenKeyAnswer(answer.chars(), answer.len(), key)) CheckOpened(answer, key);
  } else {
    Exchange(socket_key, in.Bytes(4096));
  }
  return 0;
}
