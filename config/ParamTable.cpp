/*
 * Implements the parameter store's block storage, locking, typed reads and writes, change counters
 * and checksums. Each group owns a current and a saved byte block, and a value is found by group,
 * instance, item and element and converted between CGNSSValue and little-endian bytes. Writers
 * hold the data semaphore and wrap their byte stores in BeginWrite/EndWrite, which move a sequence
 * word to odd and back to even. GetValue copies without a lock when that word is even and
 * unchanged across the copy, and otherwise copies again under the lock. A real change bumps the
 * group's packed counter and, with notification on, calls the virtual OnChanged, which
 * CGNSSParamDefaults turns into mail to the receiver mailbox.
 */
#include "config/ParamTable.h"

#include <array>
#include <atomic>
#include <cstring>
#include <new>

#include "config/ConfigTrace.h"
#include "platform/Clock.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"

CGNSSConfig* gl_Config = nullptr;

namespace {

// The store whose data lock the calling thread holds (one at a time).
thread_local const CGNSSParamTable* t_dataOwner = nullptr;

// Longest text element a read copies (the schema's largest is 256 bytes).
constexpr uint32_t kTextCopySize = 256;

// Per-thread copies handed out by text reads.
struct TextRing {
  // Thirty-two slots of kTextCopySize bytes. A pointer handed out stays untouched until the ring
  // comes back to its slot.
  std::array<std::array<char, kTextCopySize>, 32> copies{};
  unsigned next = 0;
  char* Take() {
    char* slot = copies[next].data();
    // Wraps around, so after slot 31 the next Take returns slot 0 and overwrites the copy handed
    // out 32 takes earlier.
    next = (next + 1) % copies.size();
    return slot;
  }
};
// Thread-local, so text reads on different threads never share a slot and no lock guards the ring.
thread_local TextRing t_textRing;

// Byte access to the current blocks: plain reads under the data lock, atomic
// loads on the lock-free path, and atomic stores for every write so that the
// two never race. A store releases the odd sequence word written before it,
// and a load acquires it: a reader that sees a new byte also sees that a
// write began, and reads again.
uint8_t LoadAcquire(const uint8_t* p) {
  // The const_cast only lets atomic_ref bind to a read-only block; this function never stores
  // through it.
  return std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(p)).load(std::memory_order_acquire);
}


// Bytes a read copies out of an element.
uint32_t ReadSize(const CGNSSParamItem& item) {
  // Text copies the whole element, capped at kTextCopySize. A 300-byte element yields 256 bytes,
  // and GetValue later overwrites the last of them with a terminator.
  if (TypeLetter(item.type) == 's') return item.bytesPerElement < kTextCopySize ? item.bytesPerElement : kTextCopySize;
  // Numbers copy their width in bytes, so a width of 16 gives 2.
  return TypeWidth(item.type) / 8;
}

uint64_t LoadLittleEndian(const uint8_t* bytes, uint32_t count) {
  uint64_t v = 0;
  // Byte i fills bits 8i to 8i+7, so {0x34, 0x12} with count 2 gives 0x1234, and count 0 gives 0.
  for (uint32_t i = 0; i < count; ++i) v |= uint64_t{bytes[i]} << (8 * i);
  return v;
}

// Count in the low half, instance in the high half: Pack(5, 3) is 0x0000000300000005. One 64-bit
// atomic holds both, so they always change together.
constexpr uint64_t Pack(uint32_t count, uint32_t instance) { return count | (uint64_t{instance} << 32); }
constexpr CGNSSChangeCount Unpack(uint64_t v) {
  return CGNSSChangeCount{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

}  // namespace

// Takes the data lock unless the calling thread holds it already.
class ParamDataGuard {
 public:
  // Whether to lock is decided once, here. A thread already recorded as this store's owner takes
  // nothing, so nested guards never wait on their own thread's hold. The const_cast lets const
  // readers such as GetValue and Checksum lock.
  explicit ParamDataGuard(const CGNSSParamTable& table)
      : m_table(const_cast<CGNSSParamTable&>(table)), m_locked(!table.HoldsDataLock()) {
    if (m_locked) m_table.LockData();
  }
  ~ParamDataGuard() {
    // Releases only a lock this guard took, leaving an outer holder's lock in place.
    if (m_locked) m_table.UnlockData();
  }
  ParamDataGuard(const ParamDataGuard&) = delete;
  ParamDataGuard& operator=(const ParamDataGuard&) = delete;

 private:
  CGNSSParamTable& m_table;
  bool m_locked;
};

void CGNSSParamTable::StoreByte(uint8_t* p, uint8_t v) {
  // The release store pairs with the acquire loads in LoadAcquire, which read the same bytes
  // without the lock.
  std::atomic_ref<uint8_t>(*p).store(v, std::memory_order_release);
}

// ---- construction and binding --------------------------------------------

CGNSSParamTable::CGNSSParamTable(uint32_t groupCount) {
  // With no groups nothing is allocated. The value calls then answer out of range until a schema
  // is bound.
  if (groupCount == 0) return;
  // The store's own zeroed group table: no items and no instances. The block pointers start null,
  // so no data blocks exist yet.
  m_ownGroups.reset(new CGNSSParamGroup[groupCount]());
  m_groups = m_ownGroups.get();
  m_counters.reset(new std::atomic<uint64_t>[groupCount]());
  m_current.reset(new uint8_t*[groupCount]());
  m_saved.reset(new uint8_t*[groupCount]());
  m_groupCount = groupCount;
}

CGNSSParamTable::~CGNSSParamTable() { Clear(); }

void CGNSSParamTable::Clear() {
  // Frees per-group blocks before the pointer arrays; delete[] of a null entry does nothing.
  for (uint32_t g = 0; g < m_groupCount; ++g) {
    if (m_current) delete[] m_current[g];
    if (m_saved) delete[] m_saved[g];
  }
  m_current.reset();
  m_saved.reset();
  m_counters.reset();
  // Frees the group table only if this store allocated it. A caller's table is just dropped from
  // m_groups.
  m_ownGroups.reset();
  m_groups = nullptr;
  m_magic = kMagic;
  m_version = kNoVersion;
  m_flags = 0;
  m_groupCount = 0;
  m_checksum = &m_checksumWord;
  m_checksumWord = 0;
}

CGNSSStatus CGNSSParamTable::BindBlocks(uint32_t version, uint32_t groupCount, const CGNSSParamGroup* groups) {
  // nothrow: running out of memory gives null, not an exception. The () zero-fills, so counters
  // start at {0, 0} and block slots not yet allocated read as null.
  std::unique_ptr<std::atomic<uint64_t>[]> counters(new (std::nothrow) std::atomic<uint64_t>[groupCount]());
  std::unique_ptr<uint8_t*[]> current(new (std::nothrow) uint8_t*[groupCount]());
  std::unique_ptr<uint8_t*[]> saved(new (std::nothrow) uint8_t*[groupCount]());
  bool ok = counters && current && saved;
  for (uint32_t g = 0; ok && g < groupCount; ++g) {
    const size_t size = size_t{groups[g].instances} * groups[g].bytesPerInstance;
    current[g] = new (std::nothrow) uint8_t[size]();
    saved[g] = new (std::nothrow) uint8_t[size]();
    // The loop stops at the first group that fails, leaving later entries null.
    ok = current[g] != nullptr && saved[g] != nullptr;
  }
  if (!ok) {
    // Frees the blocks made so far. The unique_ptrs free the pointer arrays when the function
    // returns.
    for (uint32_t g = 0; current && saved && g < groupCount; ++g) {
      delete[] current[g];
      delete[] saved[g];
    }
    return CGNSSStatusOutOfMemory;
  }
  // Members are replaced only after every allocation succeeded.
  m_counters = std::move(counters);
  m_current = std::move(current);
  m_saved = std::move(saved);
  m_groups = groups;
  m_groupCount = groupCount;
  m_flags = kFlagCallerTable;
  m_version = version;
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSParamTable::Attach(uint32_t version, uint32_t groupCount, const CGNSSParamGroup* groups) {
  // Rebinding in place needs the same table pointer, the same count and existing blocks. Any other
  // call frees everything and allocates again.
  if (groupCount != 0 && groups != nullptr && groups == m_groups && groupCount == m_groupCount && m_current) {
    // Bound to this schema already: clear the blocks where they are, so that
    // tasks reading the store never meet freed memory.
    WriteRun run(*this);
    for (uint32_t g = 0; g < groupCount; ++g) {
      const size_t size = size_t{groups[g].instances} * groups[g].bytesPerInstance;
      // Current bytes go through StoreByte inside the WriteRun, so lock-free readers see an odd
      // sequence and retry. Saved blocks are never read lock-free, so memset is used for them.
      for (size_t i = 0; i < size; ++i) StoreByte(&m_current[g][i], 0);
      std::memset(m_saved[g], 0, size);
      // A task whose copy is still {0, 0} then sees no change from GetIfChanged.
      m_counters[g].store(0, std::memory_order_relaxed);
    }
    m_magic = kMagic;
    m_flags = kFlagCallerTable;
    m_checksumWord = 0;
    m_version = version;
    return CGNSSStatusOk;
  }
  // Clear runs before the argument check, so a refused Attach leaves the store empty.
  Clear();
  if (groupCount == 0 || groups == nullptr) return CGNSSStatusRefused;
  return BindBlocks(version, groupCount, groups);
}

CGNSSStatus AttachConfigSchema(CGNSSParamTable& table) {
  return table.Attach(kConfigSchemaVersion, kConfigGroupCount, ConfigSchema);
}

// ---- locks -----------------------------------------------------------------

CGNSSStatus CGNSSParamTable::LockData() {
  // The owner is recorded only after the wait, so HoldsDataLock is true only on the thread that
  // got the semaphore.
  m_dataSemaphore.Wait(CGNSSWaitInfinite);
  t_dataOwner = this;
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSParamTable::UnlockData() {
  // Clears ownership only if it names this store, then releases.
  if (t_dataOwner == this) t_dataOwner = nullptr;
  m_dataSemaphore.Release();
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSParamTable::LockFile() {
  m_fileSemaphore.Wait(CGNSSWaitInfinite);
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSParamTable::UnlockFile() {
  m_fileSemaphore.Release();
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSParamTable::SyncData() {
  // A holder returns at once instead of waiting on its own hold. Any other thread waits and then
  // releases, so it returns only after the current holder, such as a WriteRun, lets go.
  if (HoldsDataLock()) return CGNSSStatusOk;
  m_dataSemaphore.Wait(CGNSSWaitInfinite);
  m_dataSemaphore.Release();
  return CGNSSStatusOk;
}

bool CGNSSParamTable::HoldsDataLock() const { return t_dataOwner == this; }

void CGNSSParamTable::BeginWrite() {
  // Only the outermost write moves the sequence. Callers hold the data lock, so the plain depth
  // counter is never touched by two threads at once.
  if (m_runDepth++ == 0) {
    m_sequence.store(m_sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
}

void CGNSSParamTable::EndWrite() {
  if (--m_runDepth == 0) {
    // Trace: a run begins 0→1, a nested write leaves it at 1, and the run ends 1→2. A reader that
    // sampled 0 then sees 2 and retries.
    m_sequence.store(m_sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
}

CGNSSParamTable::WriteRun::WriteRun(CGNSSParamTable& table) : m_table(table), m_locked(!table.HoldsDataLock()) {
  // The lock comes before the odd sequence, so a reader that sees it odd falls back to the guard
  // and blocks until this run ends.
  if (m_locked) m_table.LockData();
  m_table.BeginWrite();
}

CGNSSParamTable::WriteRun::~WriteRun() {
  // Reverse order: the sequence is even again before the lock is released.
  m_table.EndWrite();
  if (m_locked) m_table.UnlockData();
}

// ---- virtual defaults --------------------------------------------------------

void CGNSSParamTable::SetDefaults() {}

CGNSSStatus CGNSSParamTable::OnChanged() { return CGNSSStatusNotImplemented; }

CGNSSStatus CGNSSParamTable::FindItem(uint32_t group, uint32_t itemId, CGNSSParamItem* out) const {
  // Linear search in which the first item with a matching id wins, so later duplicates are never
  // found.
  if (group >= m_groupCount || m_groups == nullptr) return CGNSSStatusOutOfRange;
  const CGNSSParamGroup& g = m_groups[group];
  if (g.itemCount == 0 || g.items == nullptr) return CGNSSStatusOutOfRange;
  for (uint32_t i = 0; i < g.itemCount; ++i) {
    if (g.items[i].id == itemId) {
      *out = g.items[i];
      return CGNSSStatusOk;
    }
  }
  return CGNSSStatusOutOfRange;
}

// ---- values ------------------------------------------------------------------

uint8_t* CGNSSParamTable::ElementAt(uint32_t group, uint32_t instance, const CGNSSParamItem& item,
                                    uint32_t element) const {
  // Offset = instance × bytesPerInstance + item.offset + element × bytesPerElement. For instance 2
  // of 40 bytes, offset 8 and element 1 of 4 bytes, that is 80 + 8 + 4 = 92. No bounds check here;
  // callers validate first.
  return m_current[group] + size_t{instance} * m_groups[group].bytesPerInstance + item.offset +
         size_t{element} * item.bytesPerElement;
}

void CGNSSParamTable::ReadElement(CGNSSValue* out, const CGNSSParamItem& item, const uint8_t* bytes) const {
  CGNSSValue::Payload payload{.f = 0.0};
  // Text is not decoded as a number; the case below points at its bytes instead.
  const uint64_t raw = TypeLetter(item.type) == 's' ? 0 : LoadLittleEndian(bytes, TypeWidth(item.type) / 8);
  switch (item.type) {
    case kTypeC8: payload.c = static_cast<char>(raw); break;
    case kTypeI8: payload.i = static_cast<int8_t>(raw); break;
    case kTypeI16: payload.i = static_cast<int16_t>(raw); break;
    case kTypeI32:
    case kTypeU8:
    case kTypeU16:
    case kTypeU32: payload.u = static_cast<uint32_t>(raw); break;
    case kTypeF64: std::memcpy(&payload.f, &raw, sizeof payload.f); break;
    // `bytes` is GetValue's ring copy, never the block itself.
    case kTypeS8: payload.s = reinterpret_cast<const char*>(bytes); break;
    default: break;
  }
  *out = CGNSSValue::Typed(item.type, payload);
}

CGNSSStatus CGNSSParamTable::GetValue(CGNSSValue* out, uint32_t group, uint32_t instance, uint32_t itemId,
                                      uint32_t element) const {
  *out = CGNSSValue{};
  // Each early return leaves this status in `out`.
  out->status = static_cast<uint8_t>(CGNSSStatusOutOfRange);
  CGNSSParamItem item;
  // Short-circuit order matters: the group is range-checked before m_groups[group] is read, and
  // FindItem fills item before item.elements is used.
  if (group >= m_groupCount || m_current == nullptr || instance >= m_groups[group].instances ||
      FindItem(group, itemId, &item) != CGNSSStatusOk || element >= item.elements) {
    return CGNSSStatusOutOfRange;
  }
  if (!IsStoreType(item.type)) {
    out->status = static_cast<uint8_t>(CGNSSStatusBadHeader);
    return CGNSSStatusBadHeader;
  }
  const uint8_t* source = ElementAt(group, instance, item, element);
  const uint32_t size = ReadSize(item);
  uint8_t number[8];
  uint8_t* copy = TypeLetter(item.type) == 's' ? reinterpret_cast<uint8_t*>(t_textRing.Take()) : number;

  bool consistent = false;
  if (HoldsDataLock()) {
    std::memcpy(copy, source, size);
    consistent = true;
  } else {
    const uint32_t before = m_sequence.load(std::memory_order_acquire);
    if ((before & 1u) == 0) {
      for (uint32_t i = 0; i < size; ++i) copy[i] = LoadAcquire(source + i);
      // Equal before and after means no write began or ended during the copy. Any change forces
      // the locked read.
      consistent = m_sequence.load(std::memory_order_relaxed) == before;
    }
  }
  if (!consistent) {
    // A write is in progress: wait for it and read under the lock.
    ParamDataGuard guard(*this);
    std::memcpy(copy, source, size);
  }
  // Forces a terminator, even for text that fills its element or was cut to 256 bytes.
  if (TypeLetter(item.type) == 's' && size > 0) copy[size - 1] = '\0';
  ReadElement(out, item, copy);
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSParamTable::SetValue(uint32_t group, uint32_t instance, uint32_t itemId, uint32_t element,
                                      const CGNSSValue& value, bool check) {
  if (value.status != CGNSSStatusOk) return value.status;
  CGNSSParamItem item;
  if (group >= m_groupCount || m_current == nullptr || instance >= m_groups[group].instances ||
      FindItem(group, itemId, &item) != CGNSSStatusOk || element >= item.elements) {
    return CGNSSStatusOutOfRange;
  }
  // The lookup runs without the lock. Conversion, comparison and the store run under the guard.
  ParamDataGuard guard(*this);
  return WriteLocked(group, instance, item, element, value, check);
}

CGNSSStatus CGNSSParamTable::TestValue(uint32_t group, uint32_t instance, uint32_t itemId, uint32_t element,
                                       const CGNSSValue& value, bool check) const {
  if (value.status != CGNSSStatusOk) return value.status;
  CGNSSParamItem item;
  if (group >= m_groupCount || m_current == nullptr || instance >= m_groups[group].instances ||
      FindItem(group, itemId, &item) != CGNSSStatusOk || element >= item.elements) {
    return CGNSSStatusOutOfRange;
  }
  CGNSSValue canonical;
  // Converts and range-checks only: no lock, no comparison with the stored bytes, nothing written.
  return Canonical(item, value, check, &canonical);
}

CGNSSStatus CGNSSParamTable::Canonical(const CGNSSParamItem& item, const CGNSSValue& value, bool check,
                                       CGNSSValue* canonical) {
  switch (TypeLetter(item.type)) {
    case 'u': {
      uint32_t u = 0;
      if (!value.GetUnsigned(&u)) return CGNSSStatusBadHeader;
      *canonical = CGNSSValue::UInt(u);
      break;
    }
    case 'i': {
      int32_t i = 0;
      if (!value.GetSigned(&i)) return CGNSSStatusBadHeader;
      *canonical = CGNSSValue::Int(i);
      break;
    }
    case 'f': {
      double f = 0;
      if (!value.GetDouble(&f)) return CGNSSStatusBadHeader;
      *canonical = CGNSSValue::Double(f);
      break;
    }
    case 'c': {
      char c = 0;
      if (!value.GetChar(&c)) return CGNSSStatusBadHeader;
      *canonical = CGNSSValue::Char(c);
      break;
    }
    case 's': {
      const char* s = nullptr;
      if (!value.GetString(&s)) return CGNSSStatusBadHeader;
      if (s == nullptr) s = "";
      // Leaves room for the terminator: with bytesPerElement 8, seven characters pass and eight
      // are refused. A zero-size element refuses everything.
      if (item.bytesPerElement == 0 || std::strlen(s) > item.bytesPerElement - 1) return CGNSSStatusRefused;
      *canonical = CGNSSValue::String(s);
      break;
    }
    default: return CGNSSStatusBadHeader;
  }
  // A range failure answers Failed, not the range check's own status.
  if (check && item.range != nullptr && canonical->CheckRange(item.range) != CGNSSStatusOk) {
    return CGNSSStatusFailed;
  }
  if (!IsStoreType(item.type)) return CGNSSStatusBadHeader;
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSParamTable::WriteLocked(uint32_t group, uint32_t instance, const CGNSSParamItem& item,
                                         uint32_t element, const CGNSSValue& value, bool check) {
  // Convert to the item's letter.
  CGNSSValue canonical;
  if (const CGNSSStatus status = Canonical(item, value, check, &canonical); status != CGNSSStatusOk) return status;

  // The new bytes, then write them only when they differ from what is stored.
  uint8_t* target = ElementAt(group, instance, item, element);
  uint8_t bytes[8];
  const uint8_t* newBytes = bytes;
  uint32_t count = 0;
  bool changed = false;
  if (item.type == kTypeS8) {
    const char* text = canonical.value.s;
    // Writes the characters plus the terminator. Bytes past the terminator keep their old
    // contents.
    count = static_cast<uint32_t>(std::strlen(text)) + 1;
    newBytes = reinterpret_cast<const uint8_t*>(text);
    changed = std::memcmp(target, newBytes, count) != 0;
  } else {
    uint64_t raw = 0;
    switch (TypeLetter(item.type)) {
      case 'f': std::memcpy(&raw, &canonical.value.f, sizeof raw); break;
      case 'c': raw = static_cast<uint8_t>(canonical.value.c); break;
      default: raw = canonical.value.u; break;
    }
    count = TypeWidth(item.type) / 8;
    // Little-endian split: 0x1234 in a 16-bit item becomes {0x34, 0x12}, matching
    // LoadLittleEndian.
    for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(raw >> (8 * i));
    changed = std::memcmp(target, bytes, count) != 0;
  }
  // Identical bytes mean no store, no counter bump and no notification.
  if (!changed) return CGNSSStatusOk;

  BeginWrite();
  for (uint32_t i = 0; i < count; ++i) StoreByte(target + i, newBytes[i]);
  EndWrite();
  MarkChanged(group, instance);  // also races with MarkChanged of other tasks
  // Notification comes after the counter moved and while the data lock is still held.
  if (NotifyEnabled()) OnChanged();
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSParamTable::SetValueByName(const char* groupName, uint32_t instance, const char* itemName,
                                            uint32_t element, const CGNSSValue& value) {
  for (uint32_t g = 0; m_groups != nullptr && g < m_groupCount; ++g) {
    const CGNSSParamGroup& group = m_groups[g];
    if (group.name == nullptr || std::strcmp(group.name, groupName) != 0) continue;
    for (uint32_t i = 0; i < group.itemCount; ++i) {
      const CGNSSParamItem& item = group.items[i];
      if (item.name == nullptr || std::strcmp(item.name, itemName) != 0) continue;
      // The value's status is checked only once a name pair matches, so an error value for an
      // unknown pair still answers Ok.
      if (value.status != CGNSSStatusOk) return value.status;
      if (instance >= group.instances || element >= item.elements || m_current == nullptr) {
        return CGNSSStatusOutOfRange;
      }
      ParamDataGuard guard(*this);
      return WriteLocked(g, instance, item, element, value, true);
    }
  }
  ConsolePrintf("Key %s index %d,variable %s index %d disappeared\n", groupName, static_cast<int>(instance),
                itemName, static_cast<int>(element));
  return CGNSSStatusOk;
}

// ---- change counters ---------------------------------------------------------

int CGNSSParamTable::GetIfChanged(uint32_t group, CGNSSChangeCount* inout) const {
  // Only counts are compared, so a new lastInstance with the same count reports nothing. The copy
  // is updated, so the next call returns 0 until another mark.
  if (group >= m_groupCount || !m_counters) return 0;
  const CGNSSChangeCount now = Unpack(m_counters[group].load(std::memory_order_acquire));
  if (now.count == inout->count) return 0;
  *inout = now;
  return 1;
}

CGNSSChangeCount CGNSSParamTable::GetChangeCount(uint32_t group) const {
  if (group >= m_groupCount || !m_counters) return {};
  return Unpack(m_counters[group].load(std::memory_order_acquire));
}

CGNSSStatus CGNSSParamTable::MarkChanged(uint32_t group, uint32_t instance) {
  if (group >= m_groupCount || !m_counters) return CGNSSStatusOutOfRange;
  uint64_t old = m_counters[group].load(std::memory_order_relaxed);
  // On failure, old is reloaded and the count goes up from the latest value. Example: {4, 1}
  // marked for instance 3 becomes {5, 3}, and a count of 0xFFFFFFFF wraps to 0.
  while (!m_counters[group].compare_exchange_weak(old, Pack(Unpack(old).count + 1, instance),
                                                  std::memory_order_acq_rel)) {
  }
  return CGNSSStatusOk;
}

void CGNSSParamTable::ResetChangeCounters(bool bump) {
  for (uint32_t g = 0; g < m_groupCount && m_counters; ++g) {
    if (bump) {
      // Every copy held by a task then differs in count, whatever its value was.
      MarkChanged(g, 0);
    } else {
      m_counters[g].store(0, std::memory_order_release);
    }
  }
}

// ---- checksums and blocks ----------------------------------------------------

uint32_t CGNSSParamTable::Checksum() const {
  // Sums under the data lock. The uint32 sum wraps modulo 2^32.
  ParamDataGuard guard(*this);
  uint32_t sum = 0;
  for (uint32_t g = 0; g < m_groupCount && m_current; ++g) {
    const size_t size = size_t{m_groups[g].instances} * m_groups[g].bytesPerInstance;
    for (size_t i = 0; i < size; ++i) sum += m_current[g][i];
  }
  return sum;
}

uint32_t CGNSSParamTable::SavedChecksum() const {
  uint32_t sum = 0;
  for (uint32_t g = 0; g < m_groupCount && m_saved; ++g) {
    const size_t size = size_t{m_groups[g].instances} * m_groups[g].bytesPerInstance;
    for (size_t i = 0; i < size; ++i) sum += m_saved[g][i];
  }
  return sum;
}

uint32_t CGNSSParamTable::UpdateChecksum() {
  const uint32_t sum = Checksum();
  *m_checksum = sum;
  return sum;
}

bool CGNSSParamTable::IsChecksumValid() const { return Checksum() == *m_checksum; }

void CGNSSParamTable::ResetData() {
  {
    // The run keeps the sequence odd for the whole zeroing, so readers see all the old bytes or
    // all zeros. The scope ends before the checksum is computed.
    WriteRun run(*this);
    for (uint32_t g = 0; g < m_groupCount && m_current; ++g) {
      const size_t size = size_t{m_groups[g].instances} * m_groups[g].bytesPerInstance;
      for (size_t i = 0; i < size; ++i) StoreByte(&m_current[g][i], 0);
    }
  }
  UpdateChecksum();
}

void CGNSSParamTable::Snapshot() {
  // Copies under the lock, so the saved image never mixes bytes from before and after a write.
  ParamDataGuard guard(*this);
  for (uint32_t g = 0; g < m_groupCount && m_current; ++g) {
    std::memcpy(m_saved[g], m_current[g], size_t{m_groups[g].instances} * m_groups[g].bytesPerInstance);
  }
}

void CGNSSParamTable::YieldBeforeGroup() const {
  if (!NoYield()) platform::SleepMs(1);
}

// ---- the classes of the chain ------------------------------------------------

CGNSSConfigTable::~CGNSSConfigTable() = default;

void CGNSSParamDefaults::SetDefaults() {}

CGNSSStatus CGNSSParamDefaults::OnChanged() {
  // Any thread changes the store: the post goes by id, safe while the
  // shutdown deletes the mailbox (33 when there is none).
  return SendMailTo(CGNSSMailBoxReceiver, CGNSSMailConfigChanged, 0, 0, nullptr);
}
