/*
 * Keeps the receiver configuration in two slot files used in turn, with a one-byte save index file
 * naming the current one. Every saved slot ends in an 11-byte trailer: the byte sum of the content
 * as 4 little-endian bytes, then the 7-byte marker. LoadConfiguration builds a new gl_Config and
 * tries the current slot, then the other, then defaults, which it saves at once. SaveConfiguration
 * writes the slot the index does not name, checks it, appends the trailer and only then rewrites
 * the index, all under the table's file lock. DeleteConfiguration holds further saves and removes
 * both slots.
 */
#include "config/ConfigFiles.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "config/ConfigTrace.h"
#include "config/Defaults.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "platform/Files.h"
#include "runtime/Directory.h"
#include "runtime/File.h"
#include "runtime/Trace.h"

namespace {

// The trailer's marker; its terminating zero is included in every compare.
constexpr char kMarker[7] = {'V', 'O', 'R', 'L', 'A', 'N', '\0'};
constexpr uint32_t kTrailerSize = 4 + sizeof kMarker;
constexpr uint32_t kChecksumPiece = 500;
// The largest file a configuration load reads.
constexpr uint64_t kMaxConfigFileSize = 8u << 20;

// Folder of every slot and of the index file; SetConfigFolder changes it for every later path.
std::string g_folder = kDefaultConfigFolder;

std::string PathOf(const char* folder, const char* name) { return std::string(folder) + "/" + name; }
std::string PathOf(const char* name) { return PathOf(ConfigFolder(), name); }

// The size of a file and whether it ends in the trailer's marker.
bool EndsInMarker(CGNSSFile& file, uint64_t size) {
  // A file shorter than a whole trailer counts as unmarked.
  if (size < kTrailerSize) return false;
  char tail[sizeof kMarker];
  if (file.Seek(static_cast<int32_t>(size - sizeof kMarker), 0) < 0) return false;
  if (file.Read(tail, sizeof tail) != static_cast<int32_t>(sizeof tail)) return false;
  return std::memcmp(tail, kMarker, sizeof kMarker) == 0;
}

// The slot's byte sum without its trailer must equal the sum stored in the trailer; a missing slot
// fails.
bool SlotPassesTrailerTest(const CGNSSConfigFiles& files, const char* name) {
  uint32_t sum = 0;
  const int exists = ConfigFileChecksum(ConfigFolder(), name, &sum, 1);
  return exists != 0 && files.ReadConfigChecksum(name) == sum;
}

void DeleteSlot(const char* name) { platform::FileDelete(PathOf(name)); }

// Writes the save index byte where it stands (one byte rewritten in place,
// never an empty file) and out to the medium: true when it is there.
enum class IndexWrite { kOk, kOpenFailed, kWriteFailed };
IndexWrite WriteSaveIndex(uint8_t index) {
  const std::string path = PathOf(kConfigIndexFile);
  CGNSSFile file;
  if (file.Open(path.c_str(), "r+b") != CGNSSStatusOk && file.Open(path.c_str(), "wb") != CGNSSStatusOk) {
    return IndexWrite::kOpenFailed;
  }
  bool ok = file.Write(&index, 1) == 1;
  // Flush and Close are called before ok is tested, so they run even after a failed write.
  ok = file.Flush() != 0 && ok;
  ok = file.Close() == CGNSSStatusOk && ok;
  return ok ? IndexWrite::kOk : IndexWrite::kWriteFailed;
}

CGNSSStatus LoadSlot(const char* name) {
  return gl_Config->LoadFile(PathOf(name).c_str(), kConfigSchemaVersion, kConfigGroupCount, ConfigSchema,
                             CGNSSParamTable::kFlagNames | CGNSSParamTable::kFlagCallerTable);
}

void LoadDefaults() {
  AttachConfigSchema(*gl_Config);
  gl_Config->SetDefaults();
}

}  // namespace

void SetConfigFolder(const char* folder) { g_folder = folder; }

CGNSSStatus WriteConfigSaveIndex(uint8_t index) {
  return WriteSaveIndex(index) == IndexWrite::kOk ? CGNSSStatusOk : CGNSSStatusFailed;
}

// Tests a file anywhere without touching gl_Config: more than 11 bytes and at most 8 MiB, marker
// present, stored sum equal to the content's byte sum, then a full load into a scratch table whose
// own checksum must hold.
bool CheckConfigurationFile(const char* path) {
  CGNSSFile file;
  if (file.Open(path, "rb") != CGNSSStatusOk) return false;
  const uint64_t size = file.GetSize();
  bool ok = size > kTrailerSize && size <= kMaxConfigFileSize && EndsInMarker(file, size);
  uint32_t stored = 0;
  if (ok) {
    ok = file.Seek(static_cast<int32_t>(size - kTrailerSize), 0) >= 0 && file.Read(&stored, 4) == 4;
  }
  // Closed before ConfigFileChecksum opens the file again by folder and name.
  file.Close();
  if (!ok) return false;
  // The sum of every byte before the trailer.
  const std::string text(path);
  // /data/cfg.bin splits into /data and cfg.bin; cfg.bin alone gets the folder "."; /cfg.bin gets
  // an empty folder, and PathOf rebuilds /cfg.bin from it.
  const size_t slash = text.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : text.substr(0, slash);
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  uint32_t sum = 0;
  if (ConfigFileChecksum(folder.c_str(), name.c_str(), &sum, 1) == 0 || sum != stored) return false;
  CGNSSParamTable scratch(0);
  scratch.SetNotify(false);
  scratch.SetNoYield(true);
  if (scratch.LoadFile(path, kConfigSchemaVersion, kConfigGroupCount, ConfigSchema,
                       CGNSSParamTable::kFlagNames | CGNSSParamTable::kFlagCallerTable) != CGNSSStatusOk) {
    return false;
  }
  return scratch.IsChecksumValid();
}

const char* ConfigFolder() { return g_folder.c_str(); }

// ---- slots and the save index -------------------------------------------------

void CGNSSConfigFiles::ReadSaveIndex(bool missingGivesOne) {
  CGNSSFile file;
  uint8_t index = 0;
  // An index file that exists but is empty gives 1; a missing one gives 1 only when
  // missingGivesOne is set, otherwise the index stays 0.
  if (file.Open(PathOf(kConfigIndexFile).c_str(), "rb") == CGNSSStatusOk) {
    if (file.Read(&index, 1) != 1) index = 1;
    file.Close();
  } else if (missingGivesOne) {
    index = 1;
  }
  // Index 3 marks an upgrade: slot 1 is used, and LoadConfiguration applies ApplyModelChanges
  // after loading.
  if (index == 3) {
    index = 1;
    m_upgrade = true;
  }
  SetSaveIndex(index);
}

int CGNSSConfigFiles::GetCurrentConfigFile(char name[kConfigNameSize]) {
  if (SaveIndex() == 0) ReadSaveIndex(true);
  // Index 1 gives slot 1; any other value gives slot 2.
  const int slot = SaveIndex() == 1 ? 1 : 2;
  std::snprintf(name, kConfigNameSize, "%s", slot == 1 ? kConfigSlot1 : kConfigSlot2);
  return slot;
}

int CGNSSConfigFiles::GetNextConfigFile(char name[kConfigNameSize]) {
  if (SaveIndex() == 0) ReadSaveIndex(false);
  // Index 2 gives slot 1; any other value gives slot 2. With a missing index file the index stays
  // 0, so slot 2 is next and the file is read again on the next call.
  const int slot = SaveIndex() == 2 ? 1 : 2;
  std::snprintf(name, kConfigNameSize, "%s", slot == 1 ? kConfigSlot1 : kConfigSlot2);
  return slot;
}

uint32_t CGNSSConfigFiles::ReadConfigChecksum(const char* fileName) const {
  CGNSSFile file;
  if (file.Open(PathOf(fileName).c_str(), "rb") != CGNSSStatusOk) return 0;
  const uint64_t size = file.GetSize();
  // Without the marker, the last 4 bytes are taken as the sum.
  const uint64_t at = EndsInMarker(file, size) ? size - kTrailerSize : size - 4;
  uint8_t word[4];
  // size < 4 is tested first, so the wrapped offset of a shorter file is never used; any failure
  // gives 0.
  if (size < 4 || file.Seek(static_cast<int32_t>(at), 0) < 0 || file.Read(word, 4) != 4) return 0;
  // Little-endian: the bytes 10 27 00 00 (hex) give 10000.
  return uint32_t{word[0]} | (uint32_t{word[1]} << 8) | (uint32_t{word[2]} << 16) | (uint32_t{word[3]} << 24);
}

// Appends the trailer, sum then marker, to the end of the slot; returns 1 only when both writes,
// the flush and the close succeed.
int CGNSSConfigFiles::WriteConfigChecksum(uint32_t sum, const char* fileName) const {
  CGNSSFile file;
  if (file.Open(PathOf(fileName).c_str(), "ab") != CGNSSStatusOk) return 0;
  const uint8_t trailer[kTrailerSize] = {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8),
                                         static_cast<uint8_t>(sum >> 16), static_cast<uint8_t>(sum >> 24),
                                         'V', 'O', 'R', 'L', 'A', 'N', '\0'};
  bool ok = file.Write(trailer, 4) == 4;
  ok = ok && file.Write(trailer + 4, sizeof kMarker) == static_cast<int32_t>(sizeof kMarker);
  ok = file.Flush() != 0 && ok;
  ok = file.Close() == CGNSSStatusOk && ok;
  return ok ? 1 : 0;
}

// Sums every byte into a wrapping 32-bit total and keeps the last 11 bytes read. With trailerFlag
// set it subtracts the whole trailer when the marker is there, else the last 4 bytes. Returns 0
// only when the file cannot be opened or read.
int ConfigFileChecksum(const char* folder, const char* fileName, uint32_t* sum, int trailerFlag) {
  *sum = 0;
  CGNSSFile file;
  if (file.Open(PathOf(folder, fileName).c_str(), "rb") != CGNSSStatusOk) return 0;
  uint8_t piece[kChecksumPiece];
  uint32_t total = 0;
  uint8_t tail[kTrailerSize] = {};  // the last bytes read, for the trailer flag
  uint64_t length = 0;
  for (;;) {
    const int32_t n = file.Read(piece, sizeof piece);
    if (n < 0) return 0;
    if (n == 0) break;
    for (int32_t i = 0; i < n; ++i) total += piece[i];
    // Keep the last kTrailerSize bytes of the file.
    const uint32_t keep = static_cast<uint32_t>(n) >= kTrailerSize ? kTrailerSize : static_cast<uint32_t>(n);
    std::memmove(tail, tail + keep, kTrailerSize - keep);
    std::memcpy(tail + kTrailerSize - keep, piece + n - keep, keep);
    length += static_cast<uint64_t>(n);
  }
  if (trailerFlag != 0) {
    const bool marked = length >= kTrailerSize && std::memcmp(tail + 4, kMarker, sizeof kMarker) == 0;
    const uint32_t drop = marked ? kTrailerSize : 4;
    // Only bytes actually read are subtracted: for a 2-byte file without the marker, the first
    // test at i = 7 already fails, so nothing is taken off.
    for (uint32_t i = kTrailerSize - drop; i < kTrailerSize && length >= kTrailerSize - i; ++i) total -= tail[i];
  }
  *sum = total;
  return 1;
}

// ---- load and save -----------------------------------------------------------------

void ApplyModelChanges(CGNSSParamTable& table) {
  // Runs on a load flagged as an upgrade and rewrites model-dependent settings in the loaded
  // table.
  ConsolePrintf("***** Changes after Config uploaded ***** \r\n");
  for (uint32_t k = 0; k < 4; ++k) {
    table.SetValue(kGroupConfigTD, k, 103, 0, CGNSSValue::Int(0), true);             // validity
    table.SetValue(kGroupChannelsTD, k, 120, 0, CGNSSValue::String("NONE"), true);   // typeTableTD
  }
  const uint32_t model = config::ReceiverModelCode();
  const char* name = ReceiverModelName(model, config::ReceiverIsBoardTypeIn(config::kBoardTypeMask800));
  if (name != nullptr) {
    table.SetValue(kGroupReceiverName, 0, 8, 0, CGNSSValue::String(name), true);
    if (model == 2) table.SetValue(kGroupCasterInfo, 0, 162, 0, CGNSSValue::String(name), false);
  }
  // KLP output of instance 1 moves to instance 7.
  for (uint32_t e = 0; e < 20; ++e) {
    // Only entries that are ON in instance 1 move; the other instance 7 entries keep their values.
    CGNSSValue enable;
    table.GetValue(&enable, kGroupKelpOutputMessage, 1, 12, e);
    if (std::strcmp(enable.AsString(), "ON") != 0) continue;
    table.SetValue(kGroupKelpOutputMessage, 1, 12, e, CGNSSValue::String("OFF"), true);
    table.SetValue(kGroupKelpOutputMessage, 7, 12, e, CGNSSValue::String("ON"), true);
  }
}

void LoadConfiguration(CGNSSConfigFiles& receiver) {
  // Every load starts from a new table; the old one is destroyed here.
  delete gl_Config;
  gl_Config = new CGNSSConfig;
  receiver.m_loadStatus = 0;
  uint32_t& status = receiver.m_loadStatus;

  char current[kConfigNameSize];
  // Reading the current slot also reads the index, which sets m_upgrade, so upgrade is read after
  // this call.
  const int currentSlot = receiver.GetCurrentConfigFile(current);
  const bool upgrade = receiver.m_upgrade;
  if (SlotPassesTrailerTest(receiver, current)) {
    const CGNSSStatus loaded = LoadSlot(current);
    if (loaded != CGNSSStatusOk) {
      ConfigLog("Bad Configuration (%s)", current);
      status |= kLoadCurrentBad;
    } else if (gl_Config->IsChecksumValid()) {
      ConfigLog("Current configuration loaded (%s)", current);
      status |= kLoadCurrentSlot;
      // Writing the slot number back replaces an index of 3, or an odd value, with 1 or 2 in
      // memory; the index file keeps its byte until the next save.
      receiver.SetSaveIndex(static_cast<uint8_t>(currentSlot));
      if (upgrade) {
        receiver.SetNewConfiguration(true);
        ApplyModelChanges(*gl_Config);
      }
      return;
    } else {
      ConfigLog("Bad Configuration Integrity (%s)", current);
      status |= kLoadCurrentBad;
    }
    // A slot that fails any test goes, so that a later save rewrites it
    // (unless memory ran short: the file may well be good).
    if (loaded != CGNSSStatusOutOfMemory) DeleteSlot(current);
  } else {
    ConfigLog("Bad Checksum on Current Configuration (%s)", current);
    DeleteSlot(current);
    status |= kLoadCurrentBadChecksum;
  }

  char other[kConfigNameSize];
  const int otherSlot = receiver.GetNextConfigFile(other);
  if (SlotPassesTrailerTest(receiver, other)) {
    if (LoadSlot(other) == CGNSSStatusOk) {
      if (gl_Config->IsChecksumValid()) {
        ConfigLog("Old Configuration Loaded (%s)", other);
        status |= kLoadOtherSlot;
        receiver.SetSaveIndex(static_cast<uint8_t>(otherSlot));
      } else {
        // The other slot loads but fails its integrity test: defaults are saved and marked as new.
        ConfigLog("Bad Configuration Integrity (%s)", other);
        status |= kLoadOtherSlotBadIntegrity | kLoadDefaults | kLoadCurrentSlot;
        gl_Config->SetDefaults();
        status |= kLoadDefaults;
        ConfigLog("Default Configuration Loaded");
        SaveConfiguration(receiver);
        receiver.SetNewConfiguration(true);
      }
      if (upgrade) {
        receiver.SetNewConfiguration(true);
        ApplyModelChanges(*gl_Config);
      }
      return;
    }
    // The other slot passed its trailer test but failed to load.
    DeleteSlot(other);
    LoadDefaults();
    status |= kLoadDefaults;
  } else {
    ConfigLog("Bad Checksum on Old Configuration (%s)", other);
    status |= kLoadOtherBadChecksum;
    DeleteSlot(other);
    LoadDefaults();
    status |= kLoadDefaults;
  }

  // Defaults are saved at once so that the next start can find a saved slot.
  ConfigLog("Default Configuration Loaded");
  SaveConfiguration(receiver);
  receiver.SetNewConfiguration(true);
  // The upgrade changes come after the save, so the file just written holds the plain defaults
  // until the next save.
  if (upgrade) ApplyModelChanges(*gl_Config);
}

CGNSSStatus SaveConfiguration(CGNSSConfigFiles& receiver) {
  CGNSSParamTable* config = gl_Config;
  if (config == nullptr) return CGNSSStatusFailed;
  // Set for the whole save and cleared on every return below; the return for a null table comes
  // before it.
  receiver.m_saveInProgress.store(1, std::memory_order_release);
  // The file lock covers the whole save, trailer and index included, so
  // that two saves never write one slot at once.
  config->LockFile();
  // With saves held, nothing is written and Ok is returned.
  if (receiver.SavesHeld()) {
    if (receiver.SavesHeldForLoadedFile()) {
      ConfigLog("Config save skipped: a loaded configuration waits for the next start");
    } else {
      ConfigTrace("config save skipped: the configuration was deleted\r\n");
    }
    config->UnlockFile();
    receiver.m_saveInProgress.store(0, std::memory_order_release);
    return CGNSSStatusOk;
  }
  CGNSSStatus result = CGNSSStatusOk;
  char name[kConfigNameSize];
  // The slot the index does not name is written, so the current one stays whole until the index
  // moves.
  const int slot = receiver.GetNextConfigFile(name);
  const std::string path = PathOf(name);
  uint32_t sum = 0;
  // The file is read back, and its byte sum, taken with no trailer yet, must match the sum the
  // table wrote.
  const bool written = config->SaveFileLocked(path.c_str(), CGNSSParamTable::kFlagNames) == CGNSSStatusOk &&
                       ConfigFileChecksum(ConfigFolder(), name, &sum, 0) != 0 && sum == config->WrittenSum();
  if (!written) {
    ConfigLog("Config %s file save error", name);
    result = CGNSSStatusFailed;
  } else {
    ConfigTrace("config %s file saved \r\n", name);
    if (receiver.WriteConfigChecksum(config->WrittenSum(), name) == 0) {
      // Without its trailer the slot is not good: the index keeps naming
      // the previous one.
      ConfigTrace("checksum config %s saved error\r\n", name);
      result = CGNSSStatusFailed;
    } else {
      ConfigTrace("checksum config %s saved\r\n", name);
      // The index names the slot just written (whatever odd value it held).
      const uint8_t index = static_cast<uint8_t>(slot);
      // The in-memory index moves only when the index file was written, so after a failure the
      // next save writes the same slot again.
      switch (WriteSaveIndex(index)) {
        case IndexWrite::kOk:
          receiver.SetSaveIndex(index);
          ConfigTrace("Configuration Index %d saved\r\n", index);
          break;
        case IndexWrite::kWriteFailed:
          ConfigLog("Error to save configuration Index %d !!!!", index);
          result = CGNSSStatusFailed;
          break;
        case IndexWrite::kOpenFailed:
          ConsolePrintf("Error to open configuration Save Index !!!!\r\n");
          result = CGNSSStatusFailed;
          break;
      }
    }
  }
  config->UnlockFile();
  receiver.m_saveInProgress.store(0, std::memory_order_release);
  return result;
}

void DeleteConfiguration(CGNSSConfigFiles& receiver) {
  // Saves are held before the file lock is taken, and the slots are then removed under that lock.
  receiver.m_savesHeld.store(true, std::memory_order_release);
  CGNSSParamTable* config = gl_Config;
  if (config != nullptr) config->LockFile();
  char names[2][kConfigNameSize] = {};
  receiver.GetCurrentConfigFile(names[0]);
  receiver.GetNextConfigFile(names[1]);
  // Both slot files are removed; the index file is left in place.
  for (const char* name : names) RemovePath(PathOf(name).c_str());
  if (config != nullptr) config->UnlockFile();
}
