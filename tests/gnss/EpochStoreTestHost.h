// A recording stand-in for what the epoch intake asks of the receiver, the
// port streams and the configuration store.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gnss/EpochStoreIntake.h"

namespace gnsstest {

// Each override either returns a field the test sets beforehand or appends to a record of calls,
// so a test arranges the fields, runs the intake, then inspects what was recorded.
struct FakeHost final : CGNSSEpochIntakeHost {
  struct Mail {
    uint32_t box, code, param;
  };
  bool resetPending = false;
  uint8_t model = 1;
  uint8_t boardType = 0x01;
  std::string boardCode = "0100";
  std::vector<uint8_t> statuses;
  int outputAllowed = 0;
  bool hasPortD = true;
  bool writeSafe = false;
  bool outputsChanged = true;
  std::array<bool, 20> pvtOn{};
  char inputPort = 0;
  uint32_t askedFormat = 99;
  std::vector<Mail> mails;

  bool BoardResetPending() override { return resetPending; }
  uint8_t ModelCode() override { return model; }
  // True only when the board type is non-zero and has no bit outside the mask: type 0x01 with mask
  // 0x03 gives true, with mask 0x02 false, and type 0 is in no mask.
  bool IsBoardTypeIn(uint8_t mask) override { return boardType != 0 && (boardType & ~mask) == 0; }
  const char* BoardCode() override { return boardCode.c_str(); }
  void PostBoardStatus(uint8_t status) override { statuses.push_back(status); }
  void SetBoardOutputAllowed() override { ++outputAllowed; }
  // The return value reports whether port D exists; the flag is written either way.
  bool GetWriteSafe(bool& flag) override {
    flag = writeSafe;
    return hasPortD;
  }
  void SetWriteSafe(bool flag) override { writeSafe = flag; }
  // Reports a change once: the first call returns the field and clears it, so later calls return
  // false until the test sets it again.
  bool KelpOutputsChanged() override { return std::exchange(outputsChanged, false); }
  bool KelpPvtOutputOn(uint32_t element) override { return element < pvtOn.size() && pvtOn[element]; }
  char FindInputByFormat(uint32_t format) override {
    askedFormat = format;
    return inputPort;
  }
  void SendMail(uint32_t box, uint32_t code, uint32_t param) override { mails.push_back({box, code, param}); }

  // Counts the recorded mails that match both box and code.
  size_t Count(uint32_t box, uint32_t code) const {
    size_t n = 0;
    for (const Mail& m : mails) n += m.box == box && m.code == code;
    return n;
  }
};

}  // namespace gnsstest
