/*
 * Starts a request record with code 0 and, on destruction, frees every buffer still in its three
 * lists.
 */
#include "configurator/control_paras.h"

CControlParas::CControlParas() : code(0) {}

CControlParas::~CControlParas() {
  // The buffer is freed before its entry is popped, since popping drops only the pointer.
  while (!first_parts.empty()) {
    delete[] first_parts.front().first;
    first_parts.pop_front();
  }
  while (!second_parts.empty()) {
    delete[] second_parts.front().first;
    second_parts.pop_front();
  }
  while (!third_parts.empty()) {
    delete[] third_parts.front().first;
    third_parts.pop_front();
  }
}
