/*
 * Handles the FIL, FLS and CMD keywords, which RegisterFileCommands enters into the keyword table.
 * Each handler checks the record's mode and fields, turns an optional memory number into a storage
 * volume and a port letter using the configured record target, and then does one of two things. It
 * either answers at once from the volume (the current file, the folder listing) or posts a control
 * request to that port's transport (removals, the raw file list, a script), which does the work.
 * Model 3, the handheld, only gets FIL,CUR and FIL,PTH; the other models get FIL,LST, FIL,D,
 * FIL,DEL and FLS.
 */
#include "commands/FileCommands.h"
#include "commands/WorkStarts.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "IO/command/KeywordTable.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "commands/GnssCommandSupport.h"
#include "config/ConfigKeys.h"
#include "platform/Clock.h"
#include "record/FileRequests.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "record/RecordTask.h"
#include "record/Script.h"
#include "record/StorageManager.h"
#include "runtime/Directory.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

using gnsscmd::Answer;
using gnsscmd::FieldIs;
using gnsscmd::Model;

// The pause after each line of a FIL listing.
constexpr uint32_t kListPauseMs = 50;
// The script CMD,LOD runs without a name.
constexpr const char* kDefaultScript = "autoconfig.cmd";
// The longest pause of CMD,WTI: an hour.
constexpr uint32_t kPauseMaxSeconds = 3600;
// "DEL", the memory, the folder and ten names.
constexpr uint32_t kDeleteFieldsMax = 3 + FileDeleteArgs::kNames;

// Missing and null fields read as "", so callers can test text[0] without checking for null first.
const char* FieldOr(const CommandRecord& record, uint32_t index) {
  return index < record.fieldCount && record.fields[index] != nullptr ? record.fields[index] : "";
}

// A whole decimal number up to `max`; false for anything else.
bool ParseNumber(const char* text, uint32_t max, uint32_t* value) {
  // Requiring a leading digit rejects the sign and leading blanks that strtoull would otherwise
  // accept, so "-1" and " 5" fail. An overflowing number saturates above `max` and fails too.
  if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  // Trailing text fails, so "12x" is refused, and so is "300" against a max of 255.
  if (*end != '\0' || parsed > max) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

// The memory field: omitted -1, else 0..255.
bool ParseMemory(const char* text, int32_t* memory) {
  // An empty field means "omitted", not zero.
  if (text == nullptr || text[0] == '\0') {
    *memory = -1;
    return true;
  }
  uint32_t value = 0;
  if (!ParseNumber(text, 255, &value)) return false;
  *memory = static_cast<int32_t>(value);
  return true;
}

// Slashes around the folder removed.
std::string TrimSlashes(const char* text) {
  std::string folder(text);
  const size_t first = folder.find_first_not_of('/');
  // A field of nothing but slashes trims to "", the volume's root. "//logs/a/" becomes "logs/a".
  if (first == std::string::npos) return {};
  const size_t last = folder.find_last_not_of('/');
  return folder.substr(first, last - first + 1);
}

// Memory 0 is the internal disk (volume 1, port M), 2 the USB stick (volume 2,
// port U); omitted, the current recording memory decides. False otherwise.
bool VolumeOfMemory(int32_t memory, uint32_t* volume, uint8_t* port) {
  // Memory 1 is not mapped here, so FIL,LST and FIL,DEL refuse it.
  if (memory < 0) memory = cfg::Get(cfg::supportSelected::recordTarget) == 2 ? 2 : 0;
  if (memory == 0) {
    *volume = kVolumeInternal;
    *port = 'M';
    return true;
  }
  if (memory == 2) {
    *volume = kVolumeUsb;
    *port = 'U';
    return true;
  }
  return false;
}

// A record target of 1 falls back to the internal disk's port 'M' here, unlike
// CurrentRecordingPort.
uint8_t CurrentMemoryPort() { return cfg::Get(cfg::supportSelected::recordTarget) == 2 ? 'U' : 'M'; }

// The recording port of the current memory for FIL,CUR: 'U' for 2, 'S' for 1.
uint8_t CurrentRecordingPort() {
  switch (cfg::Get(cfg::supportSelected::recordTarget)) {
    case 1: return 'S';
    case 2: return 'U';
    default: return 'M';
  }
}

std::shared_ptr<CGNSSStreamIO> TransportOf(uint8_t port) {
  CGNSSStream* stream = GetStreamByPort(port);
  return stream != nullptr ? stream->Transport() : nullptr;
}

// A removal request at once on the port's transport: its status, 33 without
// a transport or when the port is not open.
CGNSSStatus PostRemoval(uint8_t port, uint32_t code, const CGNSSRemoveRequest& request) {
  const auto io = TransportOf(port);
  // Without a transport the result is a failure status, which callers treat like any other non-Ok
  // result.
  if (!io) return CGNSSStatusFailed;
  const int32_t result = io->PostControl(code, &request);
  return result == -1 ? CGNSSStatusFailed : result;
}

// ---- FIL,CUR --------------------------------------------------------------------

CommandStatus FileCurrentReply(CGNSSPortStream& port) {
  // The cast is empty when the port has no transport or its transport is not a mass-storage one;
  // both answer NONE.
  const auto io = std::dynamic_pointer_cast<CGNSSStreamIOMassStorage>(TransportOf(CurrentRecordingPort()));
  std::string name;
  uint64_t size = 0;
  CGNSSTime start;
  if (!io || !io->CurrentFile(&name, &size, &start)) return Answer(port, "$PQRVR,FIL,CUR,NONE");
  const CGNSSDateTime date = start.ToCalendar();
  // The start time is split into HHMMSS from seconds of the day: 3725 gives 01, 02 and 05, so
  // "010205".
  const auto second = static_cast<int>(date.m_secondsOfDay);
  return Answer(port, "$PQRVR,FIL,CUR,%s,%llu,%02d%02d%04d,%02d%02d%02d,%u", name.c_str(),
                static_cast<unsigned long long>(size), date.m_day, date.m_month, date.m_year, second / 3600,
                second / 60 % 60, second % 60, static_cast<unsigned>(cfg::Get(cfg::supportSelected::recordTarget)));
}

// ---- FIL,LST --------------------------------------------------------------------

uint64_t FileSize(const std::string& path) {
  FileInfo info;
  return GetFileInfo(path.c_str(), &info) == 0 ? info.size : 0;
}

CommandStatus FileListReply(CGNSSPortStream& port, const CommandRecord& record) {
  int32_t memory = -1;
  uint32_t index = 0;
  uint8_t letter = 0;
  if (!ParseMemory(FieldOr(record, 1), &memory) || !VolumeOfMemory(memory, &index, &letter)) {
    return CGNSSStatusRefused;
  }
  const std::string sub = TrimSlashes(FieldOr(record, 2));
  // A subfolder that IsVolumeSubfolder rejects is refused before any path is built from it.
  if (!IsVolumeSubfolder(sub.c_str())) return CGNSSStatusRefused;
  CGNSSMassStorage* volume = GetMassStorage(index);
  std::string folder = volume != nullptr ? volume->GetName() : std::string();
  if (!sub.empty()) folder += "/" + sub;
  uint32_t count = 0;
  // The count covers every "*.*" match in the folder, and each reply line carries it as the total.
  // The place number only counts lines that were actually sent.
  if (volume == nullptr || !volume->IsMounted() || volume->CountFiles("*.*", &count, folder.c_str()) != 0 ||
      count == 0) {
    return Answer(port, "$PQRVR,FIL,LST,0,0");
  }
  DirectoryState* listing = OpenDirectory(folder.c_str());
  if (listing == nullptr) return Answer(port, "$PQRVR,FIL,LST,0,0");
  CommandStatus status = CGNSSStatusOk;
  int place = 0;
  // The listing's pacing gives way to the service's stop, which ends it.
  const runtime::cWork paced(runtime::cOwner::Port(port.Letter()), 0);
  while (const char* entry = ReadDirectory(listing)) {
    FileInfo info;
    // The ".last" half of a ring is skipped because its size is added to the matching ".current"
    // entry. Entries whose info cannot be read are left out too.
    if (std::strstr(entry, "Ring.last") != nullptr || IsPostProcessingFolder(entry) ||
        CurrentEntryInfo(listing, &info) != 0) {
      continue;
    }
    const CGNSSFileDate date = FileDateOf(info.lastWriteTime);
    char when[32];
    std::snprintf(when, sizeof when, ",%02d%02d%04d,%02d%02d%02d", date.day, date.month, date.year, date.hour,
                  date.minute, date.second);
    if (info.kind == kPathKindDirectory) {
      status = Answer(port, "$PQRVR,FIL,LST,%u,%d,%s,%s,D", count, place, entry, when);
    } else {
      std::string name = entry;
      uint64_t size = info.size;
      if (name == "GRing.current" || name == "DRing.current") {
        // "GRing.current".substr(0, 5) is "GRing", so the size of "GRing.last" is added and the
        // pair is shown as one file, "Ring_G-File".
        size += FileSize(folder + "/" + name.substr(0, 5) + ".last");
        name = name[0] == 'G' ? "Ring_G-File" : "Ring_D-File";
      }
      status = Answer(port, "$PQRVR,FIL,LST,%u,%d,%s,%llu%s", count, place, name.c_str(),
                      static_cast<unsigned long long>(size), when);
    }
    ++place;
    // Any wake other than the timeout (the service's stop) ends the listing early. The directory
    // is still closed below.
    if (runtime::Pause(paced, kListPauseMs) != runtime::cWaitEnd::kTimeout) break;
  }
  CloseDirectory(listing);
  // The status is that of the last line sent, or Ok when no entry was listed.
  return status;
}

// ---- FIL,D and FIL,DEL ------------------------------------------------------------

CommandStatus DeleteByIndex(const CommandRecord& record) {
  uint32_t number = 0;
  // The record must hold exactly "D" and the number. Parsing up to 999 and then rejecting 100..998
  // leaves 0..99 for one file and 999 for all files.
  if (record.fieldCount != 2 || !ParseNumber(FieldOr(record, 1), 999, &number)) return CGNSSStatusRefused;
  if (number > 99 && number != 999) return CGNSSStatusRefused;
  CGNSSRemoveRequest request;
  // For 999 the request keeps its default values and the code removes everything on the current
  // memory's port.
  uint32_t code = kStorageRequestRemoveAll;
  if (number != 999) {
    request.index = static_cast<int32_t>(number);
    code = kStorageRequestRemoveFile;
  }
  return PostRemoval(CurrentMemoryPort(), code, request) == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
}

CommandStatus FileDelete(const CommandRecord& record) {
  FileDeleteArgs args;
  if (ParseFileDeleteArgs(record, &args) != CGNSSStatusOk) return CGNSSStatusRefused;
  uint32_t volume = 0;
  uint8_t port = 0;
  if (!VolumeOfMemory(args.memory, &volume, &port)) return CGNSSStatusRefused;
  bool missing = false;
  for (uint32_t i = 0; i < args.nameCount; ++i) {
    FileDeleteTarget target;
    // Names are checked one at a time, so any names before a refused one have already been
    // removed.
    if (!ParseFileDeleteName(args.names[i], &target)) return CGNSSStatusRefused;
    CGNSSRemoveRequest request;
    std::snprintf(request.folder, sizeof request.folder, "%s", args.folder.c_str());
    std::snprintf(request.name, sizeof request.name, "%s", target.name.c_str());
    const CGNSSStatus status =
        PostRemoval(port, target.pattern ? kStorageRequestRemoveAll : kStorageRequestRemoveFile, request);
    // A missing plain name does not stop the loop: the remaining names are still removed, and the
    // command is refused at the end. A pattern that matches nothing fails at once.
    if (status == CGNSSStatusNoSuchFile && !target.pattern) {
      missing = true;
    } else if (status != CGNSSStatusOk) {
      return CGNSSStatusRefused;
    }
  }
  return missing ? CGNSSStatusRefused : CGNSSStatusOk;
}

// ---- FIL,PTH ----------------------------------------------------------------------

CommandStatus SetFilePath(const CommandRecord& record) {
  const char* path = FieldOr(record, 1);
  // The handheld's path moves volume 1: only below a storage medium, and
  // a folder, never a pattern (no '*' or '?', which the listings and
  // deletions in it would read as wildcards).
  if (record.fieldCount != 2 || std::strlen(path) >= 256 || !IsStorageVolumePath(path) ||
      std::strpbrk(path, "*?") != nullptr) {
    return CGNSSStatusRefused;
  }
  // The record task is signalled only after the new path is stored, so its setup reads the new
  // value.
  if (cfg::Set(cfg::fil_path::path_name, path) != CGNSSStatusOk) return CGNSSStatusRefused;
  SignalTask(kRecordTaskId, kRecordEventSetup);
  return CGNSSStatusOk;
}

CommandStatus OnCommandFIL(CGNSSPortStream& port, CommandRecord& record) {
  // Modes other than set and query are accepted without doing anything.
  if (record.mode != kCommandModeSet && record.mode != kCommandModeQuery) return CGNSSStatusOk;
  const bool handheld = Model() == 3;
  if (record.mode == kCommandModeQuery) {
    // A query may carry at most the keyword, a memory and a folder; those last two are used only
    // by LST.
    if (record.fieldCount > 3) return CGNSSStatusRefused;
    if (FieldIs(record, 0, "CUR") && record.fieldCount == 1) return FileCurrentReply(port);
    if (FieldIs(record, 0, "LST") && !handheld) return FileListReply(port, record);
    if (FieldIs(record, 0, "PTH") && record.fieldCount == 1 && handheld) {
      return Answer(port, "$PQRVR,FIL,PTH,%s", cfg::Get(cfg::fil_path::path_name).c_str());
    }
    return CGNSSStatusRefused;
  }
  // Every set form needs the keyword and at least one argument.
  if (record.fieldCount < 2) return CGNSSStatusRefused;
  if (FieldIs(record, 0, "D") && !handheld) return DeleteByIndex(record);
  if (FieldIs(record, 0, "DEL") && !handheld) return FileDelete(record);
  if (FieldIs(record, 0, "PTH") && handheld) return SetFilePath(record);
  return CGNSSStatusRefused;
}

// ---- FLS --------------------------------------------------------------------------

CommandStatus OnCommandFLS(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode != kCommandModeQuery || Model() == 3) return CGNSSStatusRefused;
  uint32_t first = 0;
  // The query carries a single field, the first list index, from 0 to 99.
  if (record.fieldCount != 1 || !ParseNumber(FieldOr(record, 0), 99, &first)) return CGNSSStatusRefused;
  const auto io = TransportOf(CurrentMemoryPort());
  // The transport answers on the asking port, found again by its letter.
  const CGNSSFileListRequest request{first, port.Letter()};
  // Only a return of -1 from PostControl counts as posted here; any other value, or no transport,
  // is a failure.
  if (!io || io->PostControl(kStorageRequestFileList, &request) != -1) return CGNSSStatusFailed;
  return CGNSSStatusOk;
}

// ---- CMD --------------------------------------------------------------------------

// CMD,LOD: a script in the root of the volume of a memory, run by the
// transport of that volume's recording port, which answers the asking port.
CommandStatus LoadScript(CGNSSPortStream& port, const CommandRecord& record) {
  if (record.fieldCount > 3) return CGNSSStatusRefused;
  std::string name = FieldOr(record, 1);
  if (name.empty()) name = kDefaultScript;
  int32_t memory = -1;
  if (!ParseMemory(FieldOr(record, 2), &memory)) return CGNSSStatusFailed;
  uint32_t volumeIndex = 0;
  uint8_t letter = 0;
  // An omitted memory defaults to the USB stick here, not to the record target that VolumeOfMemory
  // uses. Memory 1, the SD card, exists only on the handheld.
  if (memory < 0 || memory == 2) {
    volumeIndex = kVolumeUsb;
    letter = 'U';
  } else if (memory == 0) {
    volumeIndex = kVolumeInternal;
    letter = 'M';
  } else if (memory == 1 && Model() == 3) {
    volumeIndex = kVolumeSdCard;
    letter = 'S';
  } else {
    return CGNSSStatusFailed;
  }
  const auto io = std::dynamic_pointer_cast<CGNSSStreamIOMassStorage>(TransportOf(letter));
  if (!io) return CGNSSStatusFailed;
  // A plain name in the volume's root, whose log is another file.
  if (!IsScriptName(name.c_str())) return CGNSSStatusRefused;
  CGNSSMassStorage* volume = GetMassStorage(volumeIndex);
  if (volume == nullptr) {
    WriteResultData(*io, 1, kScriptErrorNotOpened, nullptr);
    return CGNSSStatusFailed;
  }
  // Each failure past this point writes its error result through the transport before returning,
  // except for a missing SD card.
  if (volumeIndex == kVolumeUsb && (GetUsbManager() == nullptr || !GetUsbManager()->IsPresent())) {
    WriteResultData(*io, 1, kScriptErrorUsbAbsent, nullptr);
    return CGNSSStatusFailed;
  }
  if (volumeIndex == kVolumeSdCard && (GetSdCardManager() == nullptr || !GetSdCardManager()->IsPresent())) {
    return CGNSSStatusFailed;
  }
  if (io->Script().InProgress()) {
    TracePrintf("An another command is in progress\n");
    WriteResultData(*io, 1, kScriptErrorBusy, nullptr);
    return CGNSSStatusFailed;
  }
  if (PathExists(volume->GetName().c_str(), name.c_str()) == 0) {
    WriteResultData(*io, 1, kScriptErrorNoFile, nullptr);
    return CGNSSStatusFailed;
  }
  volume->CountScriptCommands(name.c_str());
  // TryBegin is checked again after the InProgress test, so a script that started in between is
  // also reported as busy.
  if (!io->Script().TryBegin()) {
    WriteResultData(*io, 1, kScriptErrorBusy, nullptr);
    return CGNSSStatusFailed;
  }
  CGNSSScriptRequest request;
  std::snprintf(request.name, sizeof request.name, "%s", name.c_str());
  request.port = port.Letter();
  // When the post is not accepted, the script's begin is undone, so the transport is not left
  // marked as busy.
  if (io->PostControl(kStorageRequestScript, &request) != -1) {
    io->Script().End();
    return CGNSSStatusFailed;
  }
  // Answered, because the transport sends the script's result to the asking port.
  return CGNSSStatusAnswered;
}

CommandStatus OnCommandCMD(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeQuery) return CGNSSStatusRefused;
  if (record.mode != kCommandModeSet) return CGNSSStatusOk;
  if (FieldIs(record, 0, "LOD")) return LoadScript(port, record);
  uint32_t seconds = 0;
  // WTI takes whole seconds from 0 to 3600. The widening keeps the product in range: 3600 seconds
  // gives 3600000 ms.
  if (FieldIs(record, 0, "WTI") && record.fieldCount == 2 && ParseNumber(FieldOr(record, 1), kPauseMaxSeconds, &seconds)) {
    // The pause gives way to the service's stop.
    (void)runtime::Pause(runtime::cWork(runtime::cOwner::Port(port.Letter()), 0),
                         static_cast<uint32_t>(uint64_t{seconds} * 1000));
    return CGNSSStatusOk;
  }
  return CGNSSStatusRefused;
}

}  // namespace

bool IsScriptName(const char* name) {
  if (!IsPlainFileName(name)) return false;
  const char* dot = std::strrchr(name, '.');
  // Only a final ".log" extension is refused: "run.cmd" and "run" pass, "run.log" does not.
  return dot == nullptr || std::strcmp(dot, ".log") != 0;
}

CommandStatus ParseFileDeleteArgs(const CommandRecord& record, FileDeleteArgs* args) {
  // At most 13 fields, that is "DEL", the memory, the folder and ten names, which keeps nameCount
  // within the names array.
  if (!FieldIs(record, 0, "DEL") || record.fieldCount > kDeleteFieldsMax) return CGNSSStatusRefused;
  if (!ParseMemory(FieldOr(record, 1), &args->memory)) return CGNSSStatusRefused;
  args->folder = TrimSlashes(FieldOr(record, 2));
  if (!IsVolumeSubfolder(args->folder.c_str())) return CGNSSStatusRefused;
  // The first name must be given. Empty names after it are skipped, so nameCount can be smaller
  // than the number of fields.
  if (FieldOr(record, 3)[0] == '\0') return CGNSSStatusRefused;
  args->nameCount = 0;
  for (uint32_t i = 3; i < record.fieldCount; ++i) {
    const char* name = FieldOr(record, i);
    if (name[0] != '\0') args->names[args->nameCount++] = name;
  }
  return CGNSSStatusOk;
}

bool ParseFileDeleteName(const std::string& field, FileDeleteTarget* target) {
  if (!field.empty() && (field[0] == '"' || field[0] == '\'')) {
    const char quote = field[0];
    // The shortest pattern has five characters, such as "*.x" in its quotes: the opening quote,
    // '*', '.', 'x' and the closing quote of the same kind.
    if (field.size() < 5 || field.back() != quote || field.compare(1, 2, "*.") != 0) return false;
    target->pattern = true;
    target->name = field.substr(1, field.size() - 2);
    // "*." and a plain extension: nothing that names another folder.
    return target->name.find_first_of("/\\\"'") == std::string::npos;
  }
  if (field.find('*') != std::string::npos) return false;
  target->pattern = false;
  // The listing's ring aliases map back to the ".current" file names that the transport removes.
  target->name = field == "Ring_G-File" ? "GRing.current" : field == "Ring_D-File" ? "DRing.current" : field;
  return IsPlainFileName(target->name.c_str());
}

void RegisterFileCommands() {
  RegisterCommandHandler(kCommandClassProprietary, "FIL", OnCommandFIL);
  RegisterCommandHandler(kCommandClassProprietary, "FLS", OnCommandFLS);
  RegisterCommandHandler(kCommandClassProprietary, "CMD", OnCommandCMD, workstarts::CMD);
}
