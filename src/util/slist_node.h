#ifndef ZOR_UTIL_SLIST_NODE_H
#define ZOR_UTIL_SLIST_NODE_H

// Three time-stamped singly linked lists of radio events: device
// registrations, received device data and MAC commands waiting for a device.
// Time stamps are CSyncTimer milliseconds. Nothing here is locked: each list
// belongs to one thread at a time.

#include <cstdint>

constexpr int SLIST_MAX_NODES = 500;  // an insert is refused while more are held
constexpr unsigned SLIST_DATA_MAX = 83;
constexpr uint64_t SLIST_EXPIRY_MARGIN_MS = 2;

struct RegAttribute {
  uint64_t TimeStamp;
  unsigned char MacAddr[4];
  uint32_t FrameCounter;
  uint8_t Type;
};

struct RxDataAttribute {
  unsigned char MacAddr[4];
  uint8_t Type;
  unsigned char Datas[SLIST_DATA_MAX];
  uint32_t DatasLen;
  uint32_t FrameCounter;
  uint64_t TimeStamp;
};

struct MacCMDAttribute {
  uint64_t TimeStamp;
  uint8_t Type;
  unsigned char Datas[SLIST_DATA_MAX];
  uint32_t DatasLen;
};

struct RxLinkNode {
  RegAttribute Attribute;
  RxLinkNode *next;
};

struct RxDataLinkNode {
  RxDataAttribute Attribute;
  RxDataLinkNode *next;
};

struct MacCMDLinkNode {
  MacCMDAttribute Attribute;
  MacCMDLinkNode *next;
};

class CSlistNode {
 public:
  static int RxLinkNodeLen;
  static int RxDataLinkNodeLen;
  static int MacCMDLinkNodeLen;

  static int InitLinkNode();
  static int ClearAllLinkNode();

  static RxLinkNode *GreatEmptyLinkList();
  static RxDataLinkNode *GreatRxDataEmptyLinkList();
  static MacCMDLinkNode *GreatMacCMDEmptyLinkList();

  // Registration list, newest first.
  static int InsertRxLinkNode(const RegAttribute *attr);
  static int CountRxLinkNode();
  static int PollingRxLinkNode(int window_ms, RegAttribute *out);
  static int DeleteRxLinkNode(const RegAttribute *attr);
  static RxLinkNode *DeleteRxAllNode();

  // Received-data list, newest first.
  static int InsertRxDataLinkNode(const RxDataAttribute *attr);
  static int CountRxDataLinkNode();
  static int PollingRxDataLinkNode(const RegAttribute *key, RxDataAttribute *out);
  static int PollingRxDataLinkNodeIsTimeHasGone(int delay_ms);
  static int DeleteRxDataLinkNode(const RxDataAttribute *attr);
  static RxDataLinkNode *DeleteRxDataAllNode();

  // MAC command list, ascending time stamp; equal stamps keep insertion order.
  static int InsertMacCMDLinkNode(const MacCMDAttribute *attr);
  static int CountMacCMDLinkNode();
  static int PollingMacCMDLinkNode(int window_ms, MacCMDAttribute *out);
  static int DeleteMacCMDLinkNode(const MacCMDAttribute *attr);
  static MacCMDLinkNode *DeleteMacCMDAllNode();

 private:
  static RxLinkNode *m_rx_head;
  static RxDataLinkNode *m_rx_data_head;
  static MacCMDLinkNode *m_mac_cmd_head;
};

#endif
