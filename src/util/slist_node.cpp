/*
 * Keeps three singly linked lists in class-static storage: registrations, received data and MAC
 * commands. Each hangs from a head node that holds no entry, so insertion and removal work on the
 * predecessor and the first entry needs no special case. InitLinkNode must create the heads first;
 * without its head a list accepts and yields nothing. The length counters are kept beside the
 * links, so both must change together. These methods hold no lock over the lists, so threads
 * sharing them must serialize their calls.
 */
#include "util/slist_node.h"

#include <cinttypes>
#include <cstring>
#include <new>
#include <string>

#include "util/data_convert_util.h"
#include "util/log.h"
#include "util/sync_timer.h"

int CSlistNode::RxLinkNodeLen = 0;
int CSlistNode::RxDataLinkNodeLen = 0;
int CSlistNode::MacCMDLinkNodeLen = 0;
RxLinkNode *CSlistNode::m_rx_head = nullptr;
RxDataLinkNode *CSlistNode::m_rx_data_head = nullptr;
MacCMDLinkNode *CSlistNode::m_mac_cmd_head = nullptr;

namespace {

uint64_t Now() { return CSyncTimer::GetInstance()->GetCurrentTimeStamp(); }

uint32_t ClampLen(uint32_t len) { return len > SLIST_DATA_MAX ? SLIST_DATA_MAX : len; }

// A record copy that never takes more data than the record can hold.
template <typename Attr>
void CopyAttr(Attr *dst, const Attr *src) {
  *dst = *src;
  dst->DatasLen = ClampLen(src->DatasLen);
}

// Overload resolution prefers this ordinary function to the template for an equal match, so
// registrations are copied without the length clamp.
void CopyAttr(RegAttribute *dst, const RegAttribute *src) { *dst = *src; }

// Unlinks and frees the node after prev; returns the node that followed it.
template <typename Node>
Node *RemoveAfter(Node *prev, int *len) {
  // prev->next must not be null; the callers test it first. References into the victim's record
  // are dead after the delete.
  Node *victim = prev->next;
  prev->next = victim->next;
  delete victim;
  --*len;
  return prev->next;
}

// Walks the links instead of reading the stored length; the head is skipped, and a missing head
// gives 0.
template <typename Node>
int Count(const Node *head) {
  int n = 0;
  for (const Node *p = head ? head->next : nullptr; p; p = p->next) ++n;
  return n;
}

// Removes entries from the front until the head stands alone. The head is kept and returned, so
// the list stays usable; a missing head gives null and leaves the counter as it is.
template <typename Node>
Node *DeleteAll(Node *head, int *len) {
  if (head == nullptr) return nullptr;
  while (head->next) RemoveAfter(head, len);
  *len = 0;
  return head;
}

}  // namespace

// Heads are created only where missing, so a repeated call keeps the existing lists. A head that
// cannot be allocated stays null, and its list refuses insertions until a later call succeeds.
int CSlistNode::InitLinkNode() {
  if (!m_rx_head) m_rx_head = GreatEmptyLinkList();
  if (!m_rx_data_head) m_rx_data_head = GreatRxDataEmptyLinkList();
  if (!m_mac_cmd_head) m_mac_cmd_head = GreatMacCMDEmptyLinkList();
  return 0;
}

int CSlistNode::ClearAllLinkNode() {
  // Nodes still linked are freed with their heads rather than leaked.
  DeleteRxAllNode();
  DeleteRxDataAllNode();
  DeleteMacCMDAllNode();
  delete m_rx_head;
  delete m_rx_data_head;
  delete m_mac_cmd_head;
  m_rx_head = nullptr;
  m_rx_data_head = nullptr;
  m_mac_cmd_head = nullptr;
  return 0;
}

// nothrow turns a failed allocation into null, which the insert methods test, and the empty braces
// value-initialize the node.
RxLinkNode *CSlistNode::GreatEmptyLinkList() { return new (std::nothrow) RxLinkNode{}; }
RxDataLinkNode *CSlistNode::GreatRxDataEmptyLinkList() { return new (std::nothrow) RxDataLinkNode{}; }
MacCMDLinkNode *CSlistNode::GreatMacCMDEmptyLinkList() { return new (std::nothrow) MacCMDLinkNode{}; }

// ---------------------------------------------------------------- registrations

int CSlistNode::InsertRxLinkNode(const RegAttribute *attr) {
  if (m_rx_head == nullptr) return 0;
  if (RxLinkNodeLen > SLIST_MAX_NODES) {
    LOG_RAW("<WARN>\t<CSlist Node>\tInsertRxLinkNode Failed!, NodeLen > 500 = %d\n", RxLinkNodeLen);
    return 0;
  }
  RxLinkNode *node = GreatEmptyLinkList();
  if (node == nullptr) return 0;
  CopyAttr(&node->Attribute, attr);
  // New registrations go in front whatever their stamp, so the list is not sorted by time and a
  // poll cannot stop at the first later entry.
  node->next = m_rx_head->next;
  m_rx_head->next = node;
  ++RxLinkNodeLen;
  LOG_RAW("<INFO>\t<CSlist Node>\tInsertRxLinkNode Sucess!, NodeLen = %d\tTimeStamp = %" PRIu64
          "\tMacAddr = %s\tFrameCounter = %" PRIu32 "\n",
          RxLinkNodeLen, attr->TimeStamp, zorlog::HexDump(attr->MacAddr, 4).c_str(), attr->FrameCounter);
  return 1;
}

int CSlistNode::CountRxLinkNode() { return Count(m_rx_head); }

// Takes out the first registration due within the window and deletes expired ones met on the way.
// With now 1000, a margin of 2 and a window of 50, stamps up to 1002 are deleted, 1003 to 1050 are
// handed out with result 1, and later ones stay.
int CSlistNode::PollingRxLinkNode(int window_ms, RegAttribute *out) {
  if (m_rx_head == nullptr) return 0;
  const uint64_t now = Now();
  const uint64_t expired_until = now + SLIST_EXPIRY_MARGIN_MS;
  const uint64_t window_end = now + static_cast<uint64_t>(window_ms < 0 ? 0 : window_ms);
  RxLinkNode *prev = m_rx_head;
  while (prev->next) {
    RxLinkNode *node = prev->next;
    // Copied, because the log line prints it after the node is freed.
    const uint64_t ts = node->Attribute.TimeStamp;
    if (ts <= expired_until) {
      RemoveAfter(prev, &RxLinkNodeLen);
      LOG_RAW("<INFO>\t<CSlist Node>\tIn PollingRxLinkNode Time has gone delete datas!CurrentTime+2 = %" PRIu64
              "\tDevTimeStamp = %" PRIu64 "\tRxLinkNodeLen = %d\n",
              expired_until, ts, RxLinkNodeLen);
      // prev stays where it is: its next is already the following node.
      continue;
    }
    if (ts <= window_end) {
      *out = node->Attribute;
      RemoveAfter(prev, &RxLinkNodeLen);
      return 1;
    }
    prev = node;
  }
  return 0;
}

int CSlistNode::DeleteRxLinkNode(const RegAttribute *attr) {
  if (m_rx_head == nullptr) return 0;
  for (RxLinkNode *prev = m_rx_head; prev->next; prev = prev->next) {
    const RegAttribute &a = prev->next->Attribute;
    if (std::memcmp(a.MacAddr, attr->MacAddr, 4) == 0 || a.Type != attr->Type) {
      RemoveAfter(prev, &RxLinkNodeLen);
      return 1;
    }
  }
  return 0;
}

RxLinkNode *CSlistNode::DeleteRxAllNode() { return DeleteAll(m_rx_head, &RxLinkNodeLen); }

// ---------------------------------------------------------------- received data

int CSlistNode::InsertRxDataLinkNode(const RxDataAttribute *attr) {
  if (m_rx_data_head == nullptr) return 0;
  if (RxDataLinkNodeLen > SLIST_MAX_NODES) {
    LOG_RAW("<WARN>\t<CSlist Node>\tInsertRxDataLinkNodeLen Failed!, NodeLen > 500 = %d\n", RxDataLinkNodeLen);
    return 0;
  }
  RxDataLinkNode *node = GreatRxDataEmptyLinkList();
  if (node == nullptr) return 0;
  CopyAttr(&node->Attribute, attr);
  node->next = m_rx_data_head->next;
  m_rx_data_head->next = node;
  ++RxDataLinkNodeLen;
  LOG_RAW("<INFO>\t<CSlist Node>\tInsertRxDataLinkNode Sucess!, NodeLen = %d\tMacAddr = %s\tTimeStamp = %" PRIu64
          "\tFrameCounter = %" PRIu32 "\n",
          RxDataLinkNodeLen, zorlog::HexDump(attr->MacAddr, 4).c_str(), attr->TimeStamp, attr->FrameCounter);
  return 1;
}

int CSlistNode::CountRxDataLinkNode() { return Count(m_rx_data_head); }

// Takes out the first entry whose address, type and frame counter all equal the key's. Only
// address, type, length and data are written to *out; its other fields keep what the caller had
// there.
int CSlistNode::PollingRxDataLinkNode(const RegAttribute *key, RxDataAttribute *out) {
  if (m_rx_data_head == nullptr) return 0;
  for (RxDataLinkNode *prev = m_rx_data_head; prev->next; prev = prev->next) {
    const RxDataAttribute &a = prev->next->Attribute;
    if (std::memcmp(a.MacAddr, key->MacAddr, 4) == 0 && a.Type == key->Type && a.FrameCounter == key->FrameCounter) {
      std::memcpy(out->MacAddr, a.MacAddr, 4);
      out->Type = a.Type;
      out->DatasLen = a.DatasLen;
      std::memcpy(out->Datas, a.Datas, ClampLen(a.DatasLen));
      RemoveAfter(prev, &RxDataLinkNodeLen);
      return 1;
    }
  }
  return 0;
}

// Deletes at most one outdated entry per call and returns 1 for it, so clearing them all takes
// calls until 0 comes back. A stamp of 1000 with a delay of 500 is outdated from 1500 on.
int CSlistNode::PollingRxDataLinkNodeIsTimeHasGone(int delay_ms) {
  if (m_rx_data_head == nullptr) return 0;
  const uint64_t now = Now();
  for (RxDataLinkNode *prev = m_rx_data_head; prev->next; prev = prev->next) {
    // A copy, not a reference, since the log call reads it after the removal.
    const RxDataAttribute a = prev->next->Attribute;
    // Widening through int64_t keeps the sign, so a negative delay subtracts: 1000 with -200 gives
    // 800.
    if (a.TimeStamp + static_cast<uint64_t>(static_cast<int64_t>(delay_ms)) <= now) {
      RemoveAfter(prev, &RxDataLinkNodeLen);
      LOG_RAW(
          "<INFO>\t<CSlist Node>\tPollingRxDataLinkNodeIsTimeHasGone Delete NodeLen = %d\tMacAddr = %s"
          "\tTimeStamp = %" PRIu64 "\tCurrentTimeStamp = %" PRIu64 "\tRxDelay = %d\tFrameCounter = %" PRIu32
          "\tDatas : %s\n",
          RxDataLinkNodeLen, zorlog::HexDump(a.MacAddr, 4).c_str(), a.TimeStamp, now, delay_ms, a.FrameCounter,
          zorlog::HexDump(a.Datas, ClampLen(a.DatasLen)).c_str());
      return 1;
    }
  }
  return 0;
}

int CSlistNode::DeleteRxDataLinkNode(const RxDataAttribute *attr) {
  if (m_rx_data_head == nullptr) return 0;
  for (RxDataLinkNode *prev = m_rx_data_head; prev->next; prev = prev->next) {
    const RxDataAttribute &a = prev->next->Attribute;
    if (std::memcmp(a.MacAddr, attr->MacAddr, 4) == 0 || a.Type != attr->Type || a.FrameCounter != attr->FrameCounter) {
      RemoveAfter(prev, &RxDataLinkNodeLen);
      return 1;
    }
  }
  return 0;
}

RxDataLinkNode *CSlistNode::DeleteRxDataAllNode() { return DeleteAll(m_rx_data_head, &RxDataLinkNodeLen); }

// ---------------------------------------------------------------- MAC commands

int CSlistNode::InsertMacCMDLinkNode(const MacCMDAttribute *attr) {
  if (m_mac_cmd_head == nullptr) return 0;
  if (MacCMDLinkNodeLen > SLIST_MAX_NODES) {
    LOG_RAW("<WARN>\t<CSlist Node>\tInsertMacCMDLinkNode Failed!, NodeLen > 500 = %d\n", MacCMDLinkNodeLen);
    return 0;
  }
  MacCMDLinkNode *node = GreatMacCMDEmptyLinkList();
  if (node == nullptr) {
    LOG_RAW("<ERROR>\t<CSlist Node>\tInsertMacCMDLinkNode Failed!, new memory failed!!!\n");
    return 0;
  }
  CopyAttr(&node->Attribute, attr);
  const uint64_t ts = attr->TimeStamp;
  // Keeps the list in ascending stamp order. The walk passes entries with an equal stamp, so these
  // stay in order of arrival: a new 20 in 10, 20, 30 lands between 20 and 30.
  MacCMDLinkNode *prev = m_mac_cmd_head;
  while (prev->next && prev->next->Attribute.TimeStamp <= ts) prev = prev->next;
  node->next = prev->next;
  prev->next = node;
  ++MacCMDLinkNodeLen;
  if (prev == m_mac_cmd_head && node->next == nullptr) {
    LOG_RAW("<INFO>\t<CSlist Node>\tHearder InsertMacCMDLinkNode Sucess!, NodeLen = %d\tTimeStamp = %" PRIu64 "\n",
            MacCMDLinkNodeLen, ts);
  } else if (node->next == nullptr) {
    LOG_RAW("<INFO>\t<CSlist Node>\tTail InsertMacCMDLinkNode Sucess!, NodeLen = %d\tTimeStamp = %" PRIu64
            "\tUpNode TimeStamp = %" PRIu64 "\n",
            MacCMDLinkNodeLen, ts, prev->Attribute.TimeStamp);
  } else {
    // In front of the first node the up node is the head, whose stamp is 0.
    LOG_RAW("<INFO>\t<CSlist Node>\tMiddle InsertMacCMDLinkNode Sucess!, NodeLen = %d\tTimeStamp = %" PRIu64
            "\tNextNode TimeStamp = %" PRIu64 "\tUpNode TimeStamp = %" PRIu64 "\n",
            MacCMDLinkNodeLen, ts, node->next->Attribute.TimeStamp, prev->Attribute.TimeStamp);
  }
  return 1;
}

int CSlistNode::CountMacCMDLinkNode() { return Count(m_mac_cmd_head); }

// Returns -1 for an expired command, 1 for one due within the window, 0 for neither; the first two
// fill *out and unlink the entry. With now 1000, a margin of 2 and a window of 50, stamp 1000
// gives -1, 1002 to 1050 give 1, and 1001 stays for a later call.
int CSlistNode::PollingMacCMDLinkNode(int window_ms, MacCMDAttribute *out) {
  if (m_mac_cmd_head == nullptr) return 0;
  const uint64_t now = Now();
  const uint64_t window_end = now + static_cast<uint64_t>(window_ms < 0 ? 0 : window_ms);
  for (MacCMDLinkNode *prev = m_mac_cmd_head; prev->next; prev = prev->next) {
    const uint64_t ts = prev->next->Attribute.TimeStamp;
    if (ts <= now) {
      *out = prev->next->Attribute;
      LOG_RAW("<INFO>\t<CSlist Node>\tPolling Mac CDM Time has gone delete datas! CurrentTime = %" PRIu64
              "\tDevTimeStamp = %" PRIu64 "\tMacCMDLinkNodeLen = %d\n",
              now, ts, MacCMDLinkNodeLen);
      RemoveAfter(prev, &MacCMDLinkNodeLen);
      return -1;
    }
    if (ts >= now + SLIST_EXPIRY_MARGIN_MS && ts <= window_end) {
      *out = prev->next->Attribute;
      RemoveAfter(prev, &MacCMDLinkNodeLen);
      return 1;
    }
  }
  return 0;
}

int CSlistNode::DeleteMacCMDLinkNode(const MacCMDAttribute *attr) {
  if (m_mac_cmd_head == nullptr) return 0;
  // Caps the comparison at SLIST_DATA_MAX bytes, whatever length the caller's record states.
  const uint32_t len = ClampLen(attr->DatasLen);
  for (MacCMDLinkNode *prev = m_mac_cmd_head; prev->next; prev = prev->next) {
    const MacCMDAttribute &a = prev->next->Attribute;
    if (std::memcmp(a.Datas, attr->Datas, len) == 0 || a.Type != attr->Type) {
      RemoveAfter(prev, &MacCMDLinkNodeLen);
      return 1;
    }
  }
  return 0;
}

MacCMDLinkNode *CSlistNode::DeleteMacCMDAllNode() { return DeleteAll(m_mac_cmd_head, &MacCMDLinkNodeLen); }
