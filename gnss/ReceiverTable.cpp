/*
 * Keeps the board's receiver models as fixed 164-byte records in a board table file.
 * CGNSSReceiverRecord turns a record into its little-endian bytes and back, and ParseEntry turns
 * one block of the board's list text into those bytes. Lookups and iteration go to the
 * CGNSSBoardTable base, which is built from the shape below. User edits go through SetUser with a
 * callback that copies only the selected bias block. A single manager is reached through
 * GetReceiverTable and released by DestroyReceiverTable.
 */
#include "gnss/ReceiverTable.h"

#include <cstring>

namespace {

// The base table receives the record size, the byte offsets of the name and origin fields, the
// file name, the board query, and the strings it uses in its messages.
constexpr CGNSSBoardTable::Shape kReceiverShape = {
    CGNSSReceiverRecord::kSize,
    4,  // name
    0,  // origin
    "RECEIVERS.RAW",
    "$PQRVQ,RCP\r\n",
    "CGNSSReceiverManager",
    "Receiver",
    "Receiver File is OK ...... Nothing to ask\n",
    "Delete Receiver File\n",
    "CGNSSReceiverManager: ReLoad Receiver Table asked \r\n",
    "Receiver Size",
};

// Byte layout of an encoded record: origin at 0, name from 4, 16 L1 biases from 36 and 16 L2
// biases from 100, so 100 + 4 * 16 = 164 fills kSize exactly.
constexpr uint32_t kL1Bias = 36;
constexpr uint32_t kL2Bias = 100;
constexpr uint32_t kBiasBytes = 4 * CGNSSReceiverRecord::kBiases;

// "<tag> <15 values>\r\n" into thousandths.
bool ReadBiases(CGNSSEntryCursor& cursor, const char* tag, int32_t* biases) {
  // Only the 15 values the board sends are read, so the 16th slot of each array keeps its prior
  // value (zero in a fresh record). If ScaleToInt32 rejects any one value, the whole line fails.
  double values[CGNSSReceiverRecord::kBoardBiases];
  if (!cursor.SkipPast(tag) || !cursor.Numbers(values, CGNSSReceiverRecord::kBoardBiases) || !cursor.LineEnd()) {
    return false;
  }
  for (uint32_t i = 0; i < CGNSSReceiverRecord::kBoardBiases; ++i) {
    if (!ScaleToInt32(values[i], CGNSSReceiverRecord::kBiasScale, &biases[i])) return false;
  }
  return true;
}

// Works on encoded bytes: selector 2 copies the 64-byte L1 block from values into record, and 3
// copies the L2 block. Any other selector copies nothing.
void ApplyReceiverValues(uint8_t* record, const uint8_t* values, uint32_t selector) {
  if (selector == CGNSSReceiverManager::kSetL1Bias) std::memcpy(record + kL1Bias, values + kL1Bias, kBiasBytes);
  if (selector == CGNSSReceiverManager::kSetL2Bias) std::memcpy(record + kL2Bias, values + kL2Bias, kBiasBytes);
}

}  // namespace

void CGNSSReceiverRecord::Encode(uint8_t out[kSize]) const {
  PutLe32(out, origin);
  std::memcpy(out + 4, name, sizeof name);
  for (uint32_t i = 0; i < kBiases; ++i) {
    PutLe32(out + kL1Bias + 4 * i, static_cast<uint32_t>(l1Bias[i]));
    PutLe32(out + kL2Bias + 4 * i, static_cast<uint32_t>(l2Bias[i]));
  }
}

void CGNSSReceiverRecord::Decode(const uint8_t in[kSize]) {
  origin = GetLe32(in);
  std::memcpy(name, in + 4, sizeof name);
  // The last byte is forced to a terminator so a name read from a damaged file still ends inside
  // the array.
  name[sizeof name - 1] = '\0';
  for (uint32_t i = 0; i < kBiases; ++i) {
    l1Bias[i] = static_cast<int32_t>(GetLe32(in + kL1Bias + 4 * i));
    l2Bias[i] = static_cast<int32_t>(GetLe32(in + kL2Bias + 4 * i));
  }
}

CGNSSReceiverManager::CGNSSReceiverManager() : CGNSSBoardTable(kReceiverShape) {}

const char* CGNSSReceiverManager::ParseEntry(std::string_view text, uint32_t mode, uint8_t* record) const {
  // The name runs from the end of the first line to the next ":\r\n".
  const size_t first = text.find("\r\n");
  if (first == std::string_view::npos) return "no name line";
  // For "BEGIN RECEIVER\r\nABC:\r\n", first is 14, the name starts at 16, end is 19, and the name
  // is 19 - 14 - 2 = 3 characters long.
  const size_t end = text.find(":\r\n", first + 2);
  if (end == std::string_view::npos) return "no name line";
  const std::string_view name = text.substr(first + 2, end - first - 2);
  if (!NameFits(name)) return "name empty or longer than 31 characters";

  // The record starts zeroed, so the bytes after the copied name stay zero and a board entry keeps
  // every bias at zero.
  CGNSSReceiverRecord parsed;
  std::memcpy(parsed.name, name.data(), name.size());
  parsed.origin = kOriginBoard;
  if (mode == kModeUser) {
    // The biases follow the name line. L1 must come before L2, and the origin becomes user only
    // after both have parsed.
    CGNSSEntryCursor cursor(text, end + 3);
    if (!ReadBiases(cursor, "L1 BIAS:", parsed.l1Bias)) return "L1 biases missing or out of range";
    if (!ReadBiases(cursor, "L2 BIAS:", parsed.l2Bias)) return "L2 biases missing or out of range";
    parsed.origin = kOriginUser;
  }
  // On success the encoded bytes are written and null is returned. Any failure returns its reason
  // before record is touched.
  parsed.Encode(record);
  return nullptr;
}

int CGNSSReceiverManager::FindReceiver(const char* name, CGNSSReceiverRecord* out) { return FindRecord(name, out); }
int CGNSSReceiverManager::FindFirstGnss(CGNSSReceiverRecord* out) { return StepRecords(true, kOriginBoard, out); }
int CGNSSReceiverManager::FindNextGnss(CGNSSReceiverRecord* out) { return StepRecords(false, kOriginBoard, out); }
int CGNSSReceiverManager::FindFirstUser(CGNSSReceiverRecord* out) { return StepRecords(true, kOriginUser, out); }
int CGNSSReceiverManager::FindNextUser(CGNSSReceiverRecord* out) { return StepRecords(false, kOriginUser, out); }

CGNSSStatus CGNSSReceiverManager::SetUserReceiver(const char* name, const CGNSSReceiverRecord& values,
                                                  uint32_t selector) {
  // ApplyReceiverValues goes to the base as the callback that receives the selector.
  return SetUser(name, values, ApplyReceiverValues, selector);
}

CGNSSReceiverManager* GetReceiverTable() { return CGNSSTableSingleton<CGNSSReceiverManager>::Get(); }

void DestroyReceiverTable() { CGNSSTableSingleton<CGNSSReceiverManager>::Destroy(); }
