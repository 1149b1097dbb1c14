#ifndef ZOR_CONFIGURATOR_CONTROL_PARAS_H
#define ZOR_CONFIGURATOR_CONTROL_PARAS_H

#include <list>
#include <utility>

// One request of the older radio-module command set, as the platform codec's
// builders queue it on CAsynchronousSendQueue. The record owns every buffer
// (new char[]) in its lists.
class CControlParas {
 public:
  CControlParas();
  ~CControlParas();
  CControlParas(const CControlParas &) = delete;
  CControlParas &operator=(const CControlParas &) = delete;

  int code;  // a ServerPacketType value
  std::list<std::pair<char *, int>> first_parts;   // records for m_recv_zor_lora_queue
  std::list<std::pair<char *, int>> second_parts;  // records for m_recv_zor_lora_through_queue
  std::list<std::pair<char *, char>> third_parts;  // filled by no builder
};

#endif
