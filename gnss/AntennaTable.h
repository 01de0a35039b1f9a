// The antenna table: the board's antenna models (phase-centre offsets and
// elevation-dependent phase values on L1 and L2) kept in "ANTENNAS.RAW" of
// the configuration folder, and the current antenna that the position
// outputs and corrections use. The file and its reception are told in
// gnss/BoardTable.h.
//
// Entry text of the board's list ("$PQRVQ,ANP"), one model per block:
//   BEGIN ANTENNA\r\n
//   <name>\r\n
//   L1 N:<mm> E:<mm> U:<mm>\r\n
//   L1 PAE: <19 values>\r\n
//   L2 N:<mm> E:<mm> U:<mm>\r\n
//   L2 PAE: <19 values>\r\n
//   END ANTENNA\r\n
#pragma once

#include <cstdint>

#include "gnss/BoardTable.h"

// One record of "ANTENNAS.RAW" (212 bytes).
struct CGNSSAntennaRecord {
  static constexpr uint32_t kSize = 212;
  static constexpr uint32_t kPhaseValues = 19;
  static constexpr double kOffsetScale = 100.0;  // millimetres to 1e-5 m
  static constexpr double kPhaseScale = 10.0;    // board value to tenths

  char name[CGNSSBoardTable::kNameSize] = {};
  uint32_t origin = 0;            // 1 board, 2 user, 0 deleted slot
  int32_t l1Offset[3] = {};       // north, east, up in 1e-5 m
  int32_t l1Phase[kPhaseValues] = {};
  int32_t l2Offset[3] = {};
  int32_t l2Phase[kPhaseValues] = {};

  void Encode(uint8_t out[kSize]) const;
  void Decode(const uint8_t in[kSize]);
};

class CGNSSAntennaManager final : public CGNSSBoardTable {
 public:
  static constexpr const char* kUnknownName = "UNKNOWN";
  // SetUserAntenna selectors.
  static constexpr uint32_t kSetOffsets = 1;
  static constexpr uint32_t kSetL1Phase = 2;
  static constexpr uint32_t kSetL2Phase = 3;

  CGNSSAntennaManager();

  // 1 and the record (out may be null) when the name is in the file, else 0.
  int FindAntenna(const char* name, CGNSSAntennaRecord* out);
  // Iteration over the board's entries or the user's: 1 and the record, 0 at the end.
  int FindFirstGnss(CGNSSAntennaRecord* out);
  int FindNextGnss(CGNSSAntennaRecord* out);
  int FindFirstUser(CGNSSAntennaRecord* out);
  int FindNextUser(CGNSSAntennaRecord* out);

  // Makes the named antenna the current one: 1 when found or current
  // already; 0 (current antenna "UNKNOWN", all zero) when it is not in the file.
  int SelectAntenna(const char* name);
  // SelectAntenna, then the current antenna's L1 offsets in metres; 1 when found.
  int GetAntennaOffsets(const char* name, double* north, double* east, double* up);
  CGNSSAntennaRecord CurrentAntenna() const;

  // Changes the user antenna of that name (selector 1 the L1 and L2 offsets,
  // 2 the L1 phase values, 3 the L2 phase values) or appends `values` under
  // that name: 0; 6 for a board antenna or a name that does not fit; 37 when
  // the file cannot be opened.
  CGNSSStatus SetUserAntenna(const char* name, const CGNSSAntennaRecord& values, uint32_t selector);

 protected:
  const char* ParseEntry(std::string_view text, uint32_t mode, uint8_t* record) const override;
  void OnFileChangedLocked() override;

 private:
  int SelectLocked(const char* name);

  CGNSSAntennaRecord m_current;  // guarded by m_lock
};

// The one antenna table, created and loaded on the first call.
CGNSSAntennaManager* GetAntennaTable();
// Deletes it, closing its file: the service's shutdown and every other
// user call it while the platform is still up. The next GetAntennaTable
// loads a new one.
void DestroyAntennaTable();
