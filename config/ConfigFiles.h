// The configuration files: two alternating slot files, each a parameter file
// followed by a trailer (byte sum and the "VORLAN" marker), and the one-byte
// save index "ConfigVersion" naming the newest good slot; the start-up load
// with its fall-backs (current slot, other slot, defaults) and the save.
//
// A save writes the slot the index does not name, checks it, appends the
// trailer and only then moves the index, each step written out to the medium
// before the next: a save that fails or is cut short anywhere leaves the
// previous slot and the index as they were, and reports the failure.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/Status.h"

class CGNSSParamTable;

// The configuration folder ("%s/GNSS Ostrel/Config" under Program Files),
// which also holds "SavedSystemSettings". Set it once, before the load.
inline constexpr const char* kDefaultConfigFolder = "/Program Files/GNSS Ostrel/Config";
void SetConfigFolder(const char* folder);
const char* ConfigFolder();

inline constexpr const char* kConfigSlot1 = "CURRENT.UCF";
inline constexpr const char* kConfigSlot2 = "CURRENT1.UCF";
inline constexpr const char* kConfigIndexFile = "ConfigVersion";
// A loaded saved configuration's name in the configuration folder until it
// replaces slot 1.
inline constexpr const char* kConfigLoadedFile = "PARLOAD.UCF";
inline constexpr size_t kConfigNameSize = 1024;

// Bits of the configuration load status word.
enum : uint32_t {
  kLoadOtherSlotBadIntegrity = 1,  // with 2 and 4
  kLoadDefaults = 2,
  kLoadCurrentSlot = 4,
  kLoadCurrentBadChecksum = 8,
  kLoadCurrentBad = 16,
  kLoadOtherSlot = 32,
  kLoadOtherBadChecksum = 64,
};

// The configuration save state that the receiver object keeps: the save
// index, the slot names, the load status word, the save-in-progress byte, the
// upgrade flag and the new-configuration byte.
class CGNSSConfigFiles {
 public:
  CGNSSConfigFiles() = default;

  // The slot the index names: 1 with "CURRENT.UCF" for index 1, else 2 with
  // "CURRENT1.UCF". Reads the index file first while the index is 0 (missing
  // or short: 1; 3 becomes 1 and sets the upgrade flag).
  int GetCurrentConfigFile(char name[kConfigNameSize]);
  // The slot the next save writes: 1 with "CURRENT.UCF" for index 2, else 2
  // with "CURRENT1.UCF". A missing index file leaves the index 0.
  int GetNextConfigFile(char name[kConfigNameSize]);
  // The trailer's u32 (before "VORLAN" and NUL when present, else the last
  // four bytes); 0 when the file cannot be read.
  uint32_t ReadConfigChecksum(const char* fileName) const;
  // Appends the u32 sum and "VORLAN" with its NUL and writes them out: 1 when
  // complete, else 0.
  int WriteConfigChecksum(uint32_t sum, const char* fileName) const;

  uint8_t SaveIndex() const { return m_saveIndex.load(std::memory_order_acquire); }
  void SetSaveIndex(uint8_t index) { m_saveIndex.store(index, std::memory_order_release); }
  uint32_t LoadStatus() const { return m_loadStatus; }
  bool SaveInProgress() const { return m_saveInProgress.load(std::memory_order_acquire) != 0; }
  bool UpgradeFlag() const { return m_upgrade; }
  bool NewConfiguration() const { return m_newConfiguration.load(std::memory_order_acquire) != 0; }
  void SetNewConfiguration(bool on) { m_newConfiguration.store(on ? 1 : 0, std::memory_order_release); }
  // Set once the slots were deleted for a restart on the defaults: no save
  // of this run writes them again.
  bool SavesHeld() const { return m_savesHeld.load(std::memory_order_acquire); }
  // Set once a loaded file replaced the slots for the next start (model 3):
  // no save of this run writes them again, so the next start takes it.
  void HoldSavesForLoadedFile() {
    m_heldForLoad.store(true, std::memory_order_release);
    m_savesHeld.store(true, std::memory_order_release);
  }
  bool SavesHeldForLoadedFile() const { return m_heldForLoad.load(std::memory_order_acquire); }

 private:
  friend void LoadConfiguration(CGNSSConfigFiles& receiver);
  friend CGNSSStatus SaveConfiguration(CGNSSConfigFiles& receiver);
  friend void DeleteConfiguration(CGNSSConfigFiles& receiver);
  void ReadSaveIndex(bool missingGivesOne);

  std::atomic<uint8_t> m_saveIndex{0};  // 0: not read yet
  uint32_t m_loadStatus = 0;
  std::atomic<uint8_t> m_saveInProgress{0};
  bool m_upgrade = false;
  std::atomic<uint8_t> m_newConfiguration{0};
  std::atomic<bool> m_savesHeld{false};
  std::atomic<bool> m_heldForLoad{false};
};

// 1 and the 32-bit byte sum of "%s/%s" (with trailerFlag, without the bytes
// of its trailer), or 0 and sum 0 when it cannot be opened or read.
int ConfigFileChecksum(const char* folder, const char* fileName, uint32_t* sum, int trailerFlag);

// The start-up load into gl_Config (created here, replacing any earlier one:
// run it before tasks use the store): the current slot, else the other slot,
// else the defaults, saved at once. Each step is logged.
void LoadConfiguration(CGNSSConfigFiles& receiver);

// Saves gl_Config to the next slot: 0, or 33 when any step failed (the
// previous slot and the index then stay as they were). After
// DeleteConfiguration it writes nothing and gives 0.
CGNSSStatus SaveConfiguration(CGNSSConfigFiles& receiver);

// Removes both slot files so that the next start loads the defaults, and
// holds every later save of this run: a delayed save still due, or one asked
// for while the service stops, would otherwise write the settings back. A
// save already running ends first (the file lock).
void DeleteConfiguration(CGNSSConfigFiles& receiver);

// Writes the save index file ("ConfigVersion", one byte) and flushes it to
// the medium: 0, or 33.
CGNSSStatus WriteConfigSaveIndex(uint8_t index);

// Whether the file at `path` would load as a configuration: its size within
// the store's limit, a trailer ("VORLAN" and NUL) whose sum matches the
// bytes before it, and a trial read of its groups into a scratch table.
bool CheckConfigurationFile(const char* path);

// The model changes due after a configuration upload (save index 3).
void ApplyModelChanges(CGNSSParamTable& table);
