// The receiver table: the board's receiver models (code biases on L1 and L2)
// kept in "RECEIVERS.RAW" of the configuration folder. The file and its
// reception are told in gnss/BoardTable.h.
//
// Entry text of the board's list ("$PQRVQ,RCP"), one model per block; the
// predefined list gives only the name, the user list the biases too:
//   BEGIN RECEIVER\r\n
//   <name>:\r\n
//   L1 BIAS: <15 values>\r\n
//   L2 BIAS: <15 values>\r\n
//   END RECEIVER\r\n
#pragma once

#include <cstdint>

#include "gnss/BoardTable.h"

// One record of "RECEIVERS.RAW" (164 bytes).
struct CGNSSReceiverRecord {
  static constexpr uint32_t kSize = 164;
  static constexpr uint32_t kBiases = 16;       // slots per frequency
  static constexpr uint32_t kBoardBiases = 15;  // values the board sends
  static constexpr double kBiasScale = 1000.0;

  uint32_t origin = 0;  // 1 board, 2 user, 0 deleted slot
  char name[CGNSSBoardTable::kNameSize] = {};
  int32_t l1Bias[kBiases] = {};
  int32_t l2Bias[kBiases] = {};

  void Encode(uint8_t out[kSize]) const;
  void Decode(const uint8_t in[kSize]);
};

class CGNSSReceiverManager final : public CGNSSBoardTable {
 public:
  // SetUserReceiver selectors (1 changes nothing).
  static constexpr uint32_t kSetL1Bias = 2;
  static constexpr uint32_t kSetL2Bias = 3;

  CGNSSReceiverManager();

  // 1 and the record (out may be null) when the name is in the file, else 0.
  int FindReceiver(const char* name, CGNSSReceiverRecord* out);
  // Iteration over the board's entries or the user's: 1 and the record, 0 at the end.
  int FindFirstGnss(CGNSSReceiverRecord* out);
  int FindNextGnss(CGNSSReceiverRecord* out);
  int FindFirstUser(CGNSSReceiverRecord* out);
  int FindNextUser(CGNSSReceiverRecord* out);

  // Changes the user receiver of that name (selector 2 the 16 L1 biases, 3
  // the 16 L2 biases) or appends `values` under that name: 0; 6 for a board
  // receiver or a name that does not fit; 37 when the file cannot be opened.
  CGNSSStatus SetUserReceiver(const char* name, const CGNSSReceiverRecord& values, uint32_t selector);

 protected:
  const char* ParseEntry(std::string_view text, uint32_t mode, uint8_t* record) const override;
};

// The one receiver table, created and loaded on the first call.
CGNSSReceiverManager* GetReceiverTable();
// Deletes it, closing its file: the service's shutdown and every other
// user call it while the platform is still up. The next GetReceiverTable
// loads a new one.
void DestroyReceiverTable();
