// The parameter store: typed items of a schema (config/Schema.h) laid out in
// one data block per group, read and written by address (group, instance,
// item id, element). `gl_Config` is the receiver's one configuration store.
//
// Concurrency. Writes are serialised by the data semaphore (id 800); whole
// file saves by the file semaphore (id 801). Reads take no lock on their fast
// path: a sequence word moves around every write, and a read that overlaps a
// write (or a whole default set being applied) waits for the data semaphore
// and reads again, so a reader never sees a half-written value or a
// half-applied set of defaults. A text read hands out a copy taken in one
// piece (see GetValue). A task holding the data lock (LockData) reads and
// writes through the usual calls without taking it again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "config/Schema.h"
#include "config/Value.h"
#include "runtime/Semaphore.h"
#include "runtime/Status.h"

class CGNSSFile;

// A group's change counter as tasks keep their copy of it.
struct CGNSSChangeCount {
  uint32_t count = 0;
  uint32_t lastInstance = 0;
};

class CGNSSParamTable {
 public:
  static constexpr uint32_t kMagic = 0xCAFEFADE;
  static constexpr uint32_t kNoVersion = 0x10000;
  static constexpr uint32_t kFlagNames = 0x1;        // names go with the file
  static constexpr uint32_t kFlagCallerTable = 0x2;  // the group table is the caller's
  static constexpr uint32_t kDataSemaphoreId = 800;
  static constexpr uint32_t kFileSemaphoreId = 801;
  // Status of a read that met a file of another layout.
  static constexpr CGNSSStatus kStatusOtherLayout = 50;

  // Allocates a zeroed group table, counters and block arrays for groupCount
  // groups (none for 0: bind a schema later with Attach or a file read).
  explicit CGNSSParamTable(uint32_t groupCount);
  virtual ~CGNSSParamTable();
  CGNSSParamTable(const CGNSSParamTable&) = delete;
  CGNSSParamTable& operator=(const CGNSSParamTable&) = delete;

  // ---- virtual operations, in slot order ---------------------------------
  // Writes every item's default; the base writes nothing.
  virtual void SetDefaults();
  // Copies the first item of `group` with `itemId`: 0, or 24.
  virtual CGNSSStatus FindItem(uint32_t group, uint32_t itemId, CGNSSParamItem* out) const;
  // Wait without limit for / release the data semaphore; both answer 0.
  virtual CGNSSStatus LockData();
  virtual CGNSSStatus UnlockData();
  virtual CGNSSStatus LockFile();
  virtual CGNSSStatus UnlockFile();
  // Returns once no write is in progress.
  virtual CGNSSStatus SyncData();
  // Called (with the data lock held) after a real change; the base answers 23.
  virtual CGNSSStatus OnChanged();

  // ---- binding ---------------------------------------------------------------
  // The first binding allocates the blocks; a store bound to a schema once is
  // bound again (Attach, a file read) in place, so tasks may go on reading
  // it. Clear frees the blocks: only when no other task uses the store.
  // Frees everything (the group table only when it is the store's own) and
  // resets magic, version 0x10000, flags 0 and count 0.
  void Clear();
  // Binds `groups` (the caller's, never freed) with zeroed current and saved
  // blocks: 0; 6 for no groups; 47 (store cleared) when memory runs out.
  CGNSSStatus Attach(uint32_t version, uint32_t groupCount, const CGNSSParamGroup* groups);

  // ---- values ------------------------------------------------------------
  // Fills `out` by the item's own type word (status 0), or leaves status 24
  // (no such group, instance, item or element) or 3 (a type the store does
  // not handle); answers the value's status. A text value points into a
  // per-thread ring of 32 copies: it stays valid until 32 further text reads
  // on the same thread, and a later write never changes it under the reader.
  CGNSSStatus GetValue(CGNSSValue* out, uint32_t group, uint32_t instance, uint32_t itemId,
                       uint32_t element) const;
  // Writes a value converted to the item's type; `check` asks for the range
  // test. In order of the checks: the value's own status, 24, 3, 6 (text too
  // long), 33 (out of range), 3, else 0 (also when nothing changed). A real
  // change bumps the group's counter and, with notification on, OnChanged.
  CGNSSStatus SetValue(uint32_t group, uint32_t instance, uint32_t itemId, uint32_t element,
                       const CGNSSValue& value, bool check);
  // What SetValue would answer for the same arguments, writing nothing.
  CGNSSStatus TestValue(uint32_t group, uint32_t instance, uint32_t itemId, uint32_t element,
                        const CGNSSValue& value, bool check) const;
  // As SetValue on the first group of that name that holds an item of that
  // name, always range-checked. An unknown pair is traced and answers 0.
  CGNSSStatus SetValueByName(const char* groupName, uint32_t instance, const char* itemName,
                             uint32_t element, const CGNSSValue& value);

  // ---- change counters ---------------------------------------------------
  // 1 and the group's pair copied to `inout` when it differs from the copy;
  // 0 when equal or the group is out of range.
  int GetIfChanged(uint32_t group, CGNSSChangeCount* inout) const;
  // Bumps the group's count and records the instance without notifying: 0, or 24.
  CGNSSStatus MarkChanged(uint32_t group, uint32_t instance);
  CGNSSChangeCount GetChangeCount(uint32_t group) const;
  // Sets every group's counter to {0, 0}, or bumps every count with last
  // instance 0 (so every task re-applies every group).
  void ResetChangeCounters(bool bump);

  // ---- checksums and blocks ------------------------------------------------
  uint32_t Checksum() const;       // byte sum of the current blocks
  uint32_t SavedChecksum() const;  // byte sum of the saved blocks
  uint32_t UpdateChecksum();       // stores Checksum() in the checksum word
  bool IsChecksumValid() const;
  void ResetData();                // zeroes the current blocks, then UpdateChecksum
  void Snapshot();                 // current blocks into saved blocks, under the data lock

  // ---- files (config/ParamFile.cpp) ------------------------------------------
  // Writes the store to `path` (flags: kFlagNames for the names section)
  // holding the file lock: 0, 37 (cannot open), 32 (short write), or 33 (the
  // data did not reach the medium).
  CGNSSStatus SaveFile(const char* path, uint32_t flags);
  // The same for a caller that holds the file lock already (LockFile).
  CGNSSStatus SaveFileLocked(const char* path, uint32_t flags);
  CGNSSStatus WriteStream(CGNSSFile& file, uint32_t flags);
  // Reads a file of this layout, or one of another layout by names.
  CGNSSStatus LoadFile(const char* path, uint32_t version, uint32_t groupCount,
                       const CGNSSParamGroup* groups, uint32_t flags);
  CGNSSStatus ReadFile(const char* path, uint32_t version, uint32_t groupCount,
                       const CGNSSParamGroup* groups, uint32_t flags);
  CGNSSStatus ReadStream(CGNSSFile& file, uint32_t version, uint32_t groupCount,
                         const CGNSSParamGroup* groups, uint32_t flags);
  CGNSSStatus MigrateFile(const char* path, uint32_t version, uint32_t groupCount,
                          const CGNSSParamGroup* groups, uint32_t flags);

  // ---- state -------------------------------------------------------------
  uint32_t Magic() const { return m_magic; }
  uint32_t Version() const { return m_version; }
  uint32_t Flags() const { return m_flags; }
  uint32_t GroupCount() const { return m_groupCount; }
  const CGNSSParamGroup* Groups() const { return m_groups; }
  uint32_t ChecksumWord() const { return *m_checksum; }
  uint32_t WrittenSum() const { return m_writtenSum; }
  bool NotifyEnabled() const { return m_notify.load(std::memory_order_relaxed) != 0; }
  void SetNotify(bool on) { m_notify.store(on ? 1 : 0, std::memory_order_relaxed); }
  // With no-yield set the file writer does not pause 1 ms before each group.
  bool NoYield() const { return m_noYield.load(std::memory_order_relaxed) != 0; }
  void SetNoYield(bool on) { m_noYield.store(on ? 1 : 0, std::memory_order_relaxed); }

 protected:
  // Holds the data lock for a whole run of writes (a default set, a migrated
  // file): readers wait until the run ends and never see part of it. The
  // thread that holds the lock reads and writes through the usual calls.
  class WriteRun {
   public:
    explicit WriteRun(CGNSSParamTable& table);
    ~WriteRun();
    WriteRun(const WriteRun&) = delete;
    WriteRun& operator=(const WriteRun&) = delete;

   private:
    CGNSSParamTable& m_table;
    bool m_locked;
  };

  // The file writer's pause before each group (skipped with no-yield).
  void YieldBeforeGroup() const;

 private:
  friend class ParamDataGuard;

  bool HoldsDataLock() const;
  // Stores one byte of a current block so that lock-free readers never race
  // with it (see GetValue).
  static void StoreByte(uint8_t* p, uint8_t v);
  void BeginWrite();
  void EndWrite();
  // Fills `out` from the element's bytes; the caller keeps readers consistent.
  void ReadElement(CGNSSValue* out, const CGNSSParamItem& item, const uint8_t* bytes) const;
  CGNSSStatus WriteLocked(uint32_t group, uint32_t instance, const CGNSSParamItem& item, uint32_t element,
                          const CGNSSValue& value, bool check);
  // The value converted to the item's type and checked as a write checks it;
  // `canonical` holds the converted value when the answer is 0.
  static CGNSSStatus Canonical(const CGNSSParamItem& item, const CGNSSValue& value, bool check,
                               CGNSSValue* canonical);
  CGNSSStatus BindBlocks(uint32_t version, uint32_t groupCount, const CGNSSParamGroup* groups);
  uint8_t* ElementAt(uint32_t group, uint32_t instance, const CGNSSParamItem& item, uint32_t element) const;

  uint32_t m_magic = kMagic;
  uint32_t m_version = kNoVersion;
  uint32_t m_flags = 0;
  uint32_t m_groupCount = 0;
  uint32_t m_checksumWord = 0;
  uint32_t m_writtenSum = 0;
  uint32_t* m_checksum = &m_checksumWord;
  const CGNSSParamGroup* m_groups = nullptr;
  std::unique_ptr<CGNSSParamGroup[]> m_ownGroups;
  std::unique_ptr<std::atomic<uint64_t>[]> m_counters;  // count | last instance << 32
  std::unique_ptr<uint8_t*[]> m_current;
  std::unique_ptr<uint8_t*[]> m_saved;
  std::atomic<uint8_t> m_notify{1};
  cSemaphore m_dataSemaphore{kDataSemaphoreId};
  cSemaphore m_fileSemaphore{kFileSemaphoreId};
  std::atomic<uint8_t> m_noYield{0};
  // Even while no write runs; a reader that sees it odd or moved reads again.
  std::atomic<uint32_t> m_sequence{0};
  uint32_t m_runDepth = 0;  // write runs in progress (data lock held)
};

// Adds nothing but its own destructor.
class CGNSSConfigTable : public CGNSSParamTable {
 public:
  using CGNSSParamTable::CGNSSParamTable;
  ~CGNSSConfigTable() override;
};

// Change notification to the receiver mailbox.
class CGNSSParamDefaults : public CGNSSConfigTable {
 public:
  using CGNSSConfigTable::CGNSSConfigTable;
  // Writes no table of its own: only CGNSSConfig is ever created.
  void SetDefaults() override;
  // Posts mail 37 (no parameter, no payload) to mailbox 19: the post's
  // status, or 33 when the mailbox does not exist.
  CGNSSStatus OnChanged() override;
};

// The configuration store the receiver creates.
class CGNSSConfig : public CGNSSParamDefaults {
 public:
  CGNSSConfig() : CGNSSParamDefaults(0) {}
  // Replaces the whole configuration by the defaults in one run (readers see
  // all of the old or all of the new values), then notifies once.
  void SetDefaults() override;
};

// Mail code of a configuration change, posted to the receiver mailbox.
inline constexpr uint32_t CGNSSMailConfigChanged = 37;
inline constexpr uint32_t CGNSSMailBoxReceiver = 19;

// Binds the configuration schema (version 10, 114 groups).
CGNSSStatus AttachConfigSchema(CGNSSParamTable& table);

extern CGNSSConfig* gl_Config;
