// What PAR's saves and loads read of the receiver, gathered once per command,
// so that the tests give their own (a configuration-files record, a fixed
// clock and serial, a restart they observe).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "IO/command/CommandRecord.h"
#include "commands/ParListing.h"
#include "runtime/GnssTime.h"

class CGNSSConfigFiles;
class CGNSSPortStream;

struct CParFileContext {
  CGNSSConfigFiles* files = nullptr;
  uint32_t model = 3;
  std::string serial;
  CGNSSTime now;
  double leapSeconds = 18.0;
  std::function<void()> restart;  // models 1 and 2 after a load
  std::function<double(const char* folder)> freeSpace;  // bytes free on the medium
};

CommandStatus ParMakeFileName(uint32_t model, const char* serial, const CGNSSTime& now, double leapSeconds,
                              std::string* name);
CommandStatus ParSaveIn(CGNSSPortStream& port, uint32_t memory, const CParFileContext& context);
CommandStatus ParLoadIn(CGNSSPortStream& port, uint32_t memory, const char* name, const CParFileContext& context);
// The handler with the listing's facts and the files' context given (null:
// read from the running receiver).
CommandStatus OnCommandPARWith(CGNSSPortStream& port, CommandRecord& record, const CParListFacts* facts,
                               const CParFileContext* files);

// Steps of a load after its checks, for the tests that cut a load short:
// 0 before the copy, 1 with slot 1 replaced, 2 with the save index written,
// 3 with the other slot deleted. The hook runs at each (null: none).
void SetParLoadStepHook(void (*hook)(int step));
