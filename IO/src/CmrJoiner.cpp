#include "IO/src/CmrJoiner.h"

#include <cstring>

namespace {

constexpr uint8_t kCmrStx = 0x02;
constexpr uint8_t kCmrEtx = 0x03;
constexpr uint8_t kJoinedType = 0x95;
constexpr uint32_t kPageHeader = 7;   // STX, status, type, length, id, page, last page
constexpr uint32_t kJoinedHeader = 5;  // STX, status, type, length, id

}  // namespace

void CGNSSCmrJoiner::Reset() {
  complete = 0;
  messageId = 0;
  nextPage = 0;
  lastPage = 0;
  joinedLength = 0;
}

void CGNSSCmrJoiner::AddPage(const uint8_t* packet, uint32_t length) {
  if (length < kPageHeader + 2 || packet[3] < 3 || packet[3] + 6u > length) {
    Reset();
    return;
  }
  const uint8_t id = packet[4];
  const uint8_t page = packet[5];
  const uint8_t last = packet[6];
  const uint32_t pageData = packet[3] - 3u;
  if (page > last) {
    Reset();
    return;
  }
  if (page == 0) {
    // A new message: whatever was being joined is lost.
    Reset();
    messageId = id;
    lastPage = last;
    data[0] = kCmrStx;
    data[1] = 0;
    data[2] = kJoinedType;
    data[3] = 0;
    data[4] = id;
    joinedLength = kJoinedHeader;
  } else if (complete || page != nextPage || id != messageId || last != lastPage || joinedLength == 0) {
    Reset();
    return;
  }
  // Room for the page data, the checksum byte and ETX.
  if (joinedLength + pageData + 2 > kMaxPacket) {
    Reset();
    return;
  }
  std::memcpy(data + joinedLength, packet + kPageHeader, pageData);
  joinedLength = static_cast<uint8_t>(joinedLength + pageData);
  if (page < last) {
    nextPage = static_cast<uint8_t>(page + 1);
    return;
  }
  data[3] = static_cast<uint8_t>(joinedLength - 4);  // message id and data
  data[joinedLength] = 0;
  data[joinedLength + 1] = kCmrEtx;
  joinedLength = static_cast<uint8_t>(joinedLength + 2);
  complete = 1;
}
