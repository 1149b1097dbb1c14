#ifndef ZOR_TESTS_LINKS_TEST_SUPPORT_H
#define ZOR_TESTS_LINKS_TEST_SUPPORT_H

// Small helpers of the queue, link and uplink tests.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "asynchronous_send_queue.h"
#include "zor_lora/capture_output.h"

namespace links_test {

using zor_test::CaptureStdout;

inline size_t CountOf(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
  return n;
}

// Empties every byte queue of the singleton, so that a case starts clean even
// when the whole binary runs in one process.
inline void DrainQueues() {
  CAsynchronousSendQueue *q = CAsynchronousSendQueue::GetInstance();
  char *frame = nullptr;
  char key = 0;
  while (q->GetSocketDatasQueue(frame, &key) >= 0) delete[] frame;
  CaptureStdout([&] {
    while (q->GetFrontSend(frame) >= 0) delete[] frame;
    while (q->GetFrontSendThrough(frame) >= 0) delete[] frame;
  });
  while (q->ThreadHandleGetFrontSendOuter(frame) >= 0) delete[] frame;
  while (q->ThreadHandleGetFrontSendInner(frame) >= 0) delete[] frame;
}

}  // namespace links_test

#endif
