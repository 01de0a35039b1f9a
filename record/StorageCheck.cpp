#include "record/StorageCheck.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "platform/Files.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "runtime/Directory.h"
#include "runtime/Hooks.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

constexpr uint32_t kRemovePauseMs = 10;
constexpr const char* kStopCommands[] = {"$PQRVS,REC,S\r\n", "$PQRVS,ATL,OFF\r\n", "$PQRVS,NRC,OFF\r\n"};

struct CheckedVolume {
  int32_t index;
  uint8_t port;
};

std::string NormalRecordedPath(const std::string& path) {
  const std::optional<std::string> normal = platform::NormalizeDevicePath(path);
  return normal ? *normal : path;
}

CheckedVolume VolumeOfMemory(uint32_t memory) {
  switch (memory) {
    case 1: return {kVolumeSdCard, 'S'};
    case 2: return {kVolumeUsb, 'U'};
    default: return {kVolumeInternal, 'M'};
  }
}

// The device paths (normal form) of the files that the port is writing: its
// raw-data file, D file and ATL file in the volume's folder, and its NRC file
// (the open ones; none when the port records nothing).
std::vector<std::string> RecordedPaths(uint8_t port) {
  std::vector<std::string> paths;
  CGNSSStream* stream = GetStreamByPort(port);
  const auto io = stream != nullptr ? std::dynamic_pointer_cast<CGNSSStreamIOMassStorage>(stream->Transport())
                                    : nullptr;
  if (!io) return paths;
  const std::string folder = io->Volume() != nullptr ? io->Volume()->GetName() : std::string();
  std::vector<std::string> files;
  for (const std::string& name : {io->RawFileName(), io->DFileName(), io->AtlFileName()}) {
    if (!name.empty()) files.push_back(folder + "/" + name);
  }
  if (std::string nrc = io->NrcFilePath(); !nrc.empty()) files.push_back(std::move(nrc));
  for (const std::string& file : files) paths.push_back(NormalRecordedPath(file));
  return paths;
}

// Removes an entry of the oldest-files table: a file, or an empty folder
// (the search takes those too; removing its files frees nothing of it). The
// entry leaves the table either way. True when it is gone.
bool RemoveOldestEntry(CGNSSMassStorage& volume, const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  bool gone = false;
  if (GetPathKind(path.c_str()) == kPathKindDirectory) {
    gone = platform::DirectoryRemove(path);
  } else {
    gone = volume.Remove(name.c_str(), folder.c_str()) == CGNSSStatusOk && GetPathKind(path.c_str()) == kPathKindMissing;
  }
  volume.SkipOldest(folder.c_str(), name.c_str());
  return gone;
}

void StopRecordings() {
  ConsolePrintf("Stop records but not the sessions\n");
  CGNSSStream* portA = GetStreamByPort('A');
  if (portA == nullptr) return;
  // Without an acknowledgement: no answer reaches the user's port.
  for (const char* command : kStopCommands) portA->ProcessCommand(command, 0);
}

// Nothing left to remove on the volume: memory full.
void ReportVolumeFull(int32_t volumeIndex) {
  cfg::Set(cfg::ses_par::use, 'N');
  runtime::RaiseAlarm(CGNSSAlarmMemoryFull, static_cast<uint32_t>(volumeIndex));
}

}  // namespace

bool RunStoragePass(uint32_t memory) {
  const CheckedVolume checked = VolumeOfMemory(memory);
  CGNSSMassStorage* volume = GetMassStorage(checked.index);
  if (volume == nullptr || !volume->IsMounted()) {
    ConsolePrintf("Memory %d Not Available (%d)\r\n", static_cast<int>(checked.index), 3);
    return false;
  }
  CGNSSOldestFiles* table = volume->GetAttachedObject();
  if (table == nullptr) return false;
  table->count = 0;
  if (volume->GetFree() >= kStorageCheckFreeBytes) return false;
  ClearFileSlots(table);
  if (volume->FindOldestFile() != CGNSSStatusOk || table->count == 0) {
    ReportVolumeFull(checked.index);
    return false;
  }
  const std::vector<std::string> recorded = RecordedPaths(checked.port);
  uint32_t removed = 0;
  // Each round takes one entry of the table off it, removed or passed over.
  for (uint32_t round = 0; round < CGNSSOldestFiles::kSlots && volume->GetFree() < kStorageCheckFreeBytes &&
                           table->count != 0 && removed < kStorageCheckFilesPerPass;
       ++round) {
    const CGNSSOldestFiles::Slot& slot = table->slots[table->oldest];
    const std::string name = slot.name;
    const std::string folder = slot.folder;
    if (name.empty()) {
      volume->SkipOldest(folder.c_str(), name.c_str());
      continue;
    }
    if (std::find(recorded.begin(), recorded.end(), NormalRecordedPath(folder + "/" + name)) != recorded.end()) {
      // Removed now, the whole recording would be lost: it is stopped, and
      // every file it was writing stays out of this check's reach for good
      // (closed, it would be the oldest file of the next pass), also after
      // a restart: the list goes with the medium.
      StopRecordings();
      volume->KeepFromOldest(recorded);
      volume->SkipOldest(folder.c_str(), name.c_str());
      continue;
    }
    ConsolePrintf("Remove oldest file %s %s\n", name.c_str(), folder.c_str());
    // An entry that cannot go (a file open elsewhere in the service, a
    // folder no longer empty) is passed over, and is no removal: a pass that
    // removes nothing ends in memory full rather than in a pass again.
    if (RemoveOldestEntry(*volume, folder, name)) {
      ++removed;
      (void)runtime::Pause(runtime::StopOnlyWork(), kRemovePauseMs);
    }
  }
  if (volume->GetFree() >= kStorageCheckFreeBytes) return false;
  if (removed == 0 && table->count == 0) {
    // Only the recorded files were found: nothing can be freed.
    ReportVolumeFull(checked.index);
    return false;
  }
  return true;
}
