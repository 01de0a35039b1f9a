// The parameter file: header, group records, item records with their range
// texts, data blocks and names, written from the store and read back either
// in the store's own layout or, for a file of another layout, by names.
//
// Every size, offset, count and text read from a file is checked against the
// bytes the file holds before it is used.
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "config/ConfigTrace.h"
#include "config/ParamTable.h"
#include "runtime/File.h"
#include "runtime/Trace.h"

namespace {

constexpr uint32_t kGroupRecordSize = 20;
constexpr uint32_t kItemRecordSize = 28;
// Largest parameter file read (the configuration's is about 64 KiB).
constexpr uint64_t kMaxFileSize = 8u << 20;

// ---- writing ---------------------------------------------------------------

// Gathers small fields into one buffer so that the file sees few large writes.
class SummedWriter {
 public:
  explicit SummedWriter(CGNSSFile& file) : m_file(file) {}

  void U32(uint32_t v) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
    Bytes(bytes, 4);
  }
  // A text as {u32 length with the NUL, the bytes and the NUL}.
  void Text(const char* text) {
    const uint32_t length = static_cast<uint32_t>(std::strlen(text)) + 1;
    U32(length);
    Bytes(text, length);
  }
  void Bytes(const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
      if (m_used == sizeof m_buffer) Flush();
      const size_t n = count < sizeof m_buffer - m_used ? count : sizeof m_buffer - m_used;
      std::memcpy(m_buffer + m_used, p, n);
      m_used += n;
      p += n;
      count -= n;
    }
  }
  // 0, or 32 when any write fell short.
  CGNSSStatus Finish() {
    Flush();
    return m_short ? CGNSSStatusFull : CGNSSStatusOk;
  }

 private:
  void Flush() {
    if (m_used == 0) return;
    if (m_file.WriteSummed(m_buffer, static_cast<uint32_t>(m_used)) != static_cast<int32_t>(m_used)) m_short = true;
    m_used = 0;
  }

  CGNSSFile& m_file;
  uint8_t m_buffer[8192];
  size_t m_used = 0;
  bool m_short = false;
};

// ---- reading -----------------------------------------------------------------

// A bounded cursor over the bytes of a file.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : m_p(data), m_left(size) {}

  bool U32(uint32_t* v) {
    if (m_left < 4) return false;
    *v = uint32_t{m_p[0]} | (uint32_t{m_p[1]} << 8) | (uint32_t{m_p[2]} << 16) | (uint32_t{m_p[3]} << 24);
    m_p += 4;
    m_left -= 4;
    return true;
  }
  bool Take(uint64_t count, const uint8_t** out) {
    if (count > m_left) return false;
    *out = m_p;
    m_p += count;
    m_left -= count;
    return true;
  }
  bool Skip(uint64_t count) {
    const uint8_t* ignored = nullptr;
    return Take(count, &ignored);
  }
  // A {length, bytes} text whose last byte is its only NUL; nullptr when bad.
  bool Text(const char** out) {
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;
    if (!U32(&length) || length == 0 || !Take(length, &bytes)) return false;
    if (bytes[length - 1] != 0 || std::memchr(bytes, 0, length) != bytes + length - 1) return false;
    *out = reinterpret_cast<const char*>(bytes);
    return true;
  }
  size_t Left() const { return m_left; }

 private:
  const uint8_t* m_p;
  size_t m_left;
};

// Reads the whole open file: 0, 31 (short or unreadable), 33 (too large for a
// parameter file) or 47.
CGNSSStatus ReadWhole(CGNSSFile& file, std::vector<uint8_t>* out) {
  const uint64_t size = file.GetSize();
  if (size > kMaxFileSize) return CGNSSStatusFailed;
  try {
    out->resize(size);
  } catch (const std::bad_alloc&) {
    return CGNSSStatusOutOfMemory;
  }
  size_t done = 0;
  while (done < out->size()) {
    const int32_t n = file.Read(out->data() + done, static_cast<uint32_t>(out->size() - done));
    if (n <= 0) return CGNSSStatusShortRead;
    done += static_cast<size_t>(n);
  }
  return CGNSSStatusOk;
}

struct Header {
  uint32_t magic = 0;
  uint32_t version = 0;
  uint32_t flags = 0;
  uint32_t groupCount = 0;
  uint32_t savedChecksum = 0;
};

bool ReadHeader(Cursor& in, Header* h) {
  return in.U32(&h->magic) && in.U32(&h->version) && in.U32(&h->flags) && in.U32(&h->groupCount) &&
         in.U32(&h->savedChecksum);
}

// A group of a file of another layout, with its items, data and names.
struct FileItem {
  uint32_t id = 0;
  uint32_t elements = 0;
  uint32_t bytesPerElement = 0;
  uint32_t offset = 0;
  uint32_t type = 0;
  uint32_t nameWord = 0;
  const char* name = nullptr;
};

struct FileGroup {
  uint32_t instances = 0;
  uint32_t bytesPerInstance = 0;
  uint32_t nameWord = 0;
  uint32_t itemCount = 0;
  const char* name = nullptr;
  const uint8_t* data = nullptr;
  std::vector<FileItem> items;
};

bool ReadGroupRecord(Cursor& in, FileGroup* g) {
  uint32_t itemListWord = 0;
  return in.U32(&g->instances) && in.U32(&g->bytesPerInstance) && in.U32(&g->nameWord) && in.U32(&g->itemCount) &&
         in.U32(&itemListWord);
}

bool ReadItemRecord(Cursor& in, FileItem* item, uint32_t* rangeWord) {
  return in.U32(&item->id) && in.U32(&item->elements) && in.U32(&item->bytesPerElement) && in.U32(&item->offset) &&
         in.U32(&item->type) && in.U32(&item->nameWord) && in.U32(rangeWord);
}

// The value an element of a file holds, by the file's type word; status 6
// when the element holds no usable value (an unterminated text).
CGNSSValue ValueFromFile(const FileItem& item, const uint8_t* bytes) {
  uint64_t raw = 0;
  if (TypeLetter(item.type) != 's') {
    for (uint32_t i = 0; i < TypeWidth(item.type) / 8; ++i) raw |= uint64_t{bytes[i]} << (8 * i);
  }
  switch (item.type) {
    case kTypeC8: return CGNSSValue::Char(static_cast<char>(raw));
    case kTypeI8: return CGNSSValue::Int(static_cast<int8_t>(raw));
    case kTypeI16: return CGNSSValue::Int(static_cast<int16_t>(raw));
    case kTypeI32: return CGNSSValue::Int(static_cast<int32_t>(static_cast<uint32_t>(raw)));
    case kTypeU8:
    case kTypeU16:
    case kTypeU32: return CGNSSValue::UInt(static_cast<uint32_t>(raw));
    case kTypeF64: {
      double f = 0;
      std::memcpy(&f, &raw, sizeof f);
      return CGNSSValue::Double(f);
    }
    case kTypeS8:
      if (std::memchr(bytes, 0, item.bytesPerElement) == nullptr) return CGNSSValue{};
      return CGNSSValue::String(reinterpret_cast<const char*>(bytes));
    default: return CGNSSValue{};
  }
}

// Parses a whole file of another layout into `groups`: 0, 31 (short), 33 (no
// groups, no names, or descriptors that do not fit their records: a group's
// items together take at most its instance), 47.
CGNSSStatus ParseForeign(Cursor& in, const Header& header, std::vector<FileGroup>* groups) {
  if (header.groupCount > in.Left() / kGroupRecordSize) return CGNSSStatusShortRead;
  try {
    groups->resize(header.groupCount);
  } catch (const std::bad_alloc&) {
    return CGNSSStatusOutOfMemory;
  }
  for (FileGroup& g : *groups) {
    if (!ReadGroupRecord(in, &g)) return CGNSSStatusShortRead;
  }
  for (FileGroup& g : *groups) {
    if (g.itemCount > in.Left() / kItemRecordSize) return CGNSSStatusShortRead;
    g.items.resize(g.itemCount);
    std::vector<uint32_t> rangeWords(g.itemCount);
    uint64_t used = 0;  // the bytes of an instance that the items so far take
    for (uint32_t i = 0; i < g.itemCount; ++i) {
      FileItem& item = g.items[i];
      if (!ReadItemRecord(in, &item, &rangeWords[i])) return CGNSSStatusShortRead;
      // The item's elements must lie inside the instance, beside those of
      // the items before it, and a number inside its element.
      const uint64_t bytes = uint64_t{item.elements} * item.bytesPerElement;
      used += bytes;
      if (uint64_t{item.offset} + bytes > g.bytesPerInstance || used > g.bytesPerInstance) return CGNSSStatusFailed;
      if (IsStoreType(item.type) && TypeLetter(item.type) != 's' && TypeWidth(item.type) / 8 > item.bytesPerElement) {
        return CGNSSStatusFailed;
      }
    }
    for (uint32_t i = 0; i < g.itemCount; ++i) {
      const char* range = nullptr;
      if (rangeWords[i] != 0 && !in.Text(&range)) return CGNSSStatusShortRead;
    }
  }
  for (FileGroup& g : *groups) {
    if (!in.Take(uint64_t{g.instances} * g.bytesPerInstance, &g.data)) return CGNSSStatusShortRead;
  }
  for (FileGroup& g : *groups) {
    if (g.nameWord != 0 && !in.Text(&g.name)) return CGNSSStatusShortRead;
    for (FileItem& item : g.items) {
      if (item.nameWord != 0 && !in.Text(&item.name)) return CGNSSStatusShortRead;
    }
  }
  return CGNSSStatusOk;
}

}  // namespace

// ---- writing -----------------------------------------------------------------

CGNSSStatus CGNSSParamTable::WriteStream(CGNSSFile& file, uint32_t flags) {
  if (m_groupCount != 0 && m_groups == nullptr) return CGNSSStatusOutOfMemory;
  SummedWriter out(file);
  out.U32(kMagic);
  out.U32(m_version);
  out.U32(m_flags | flags);
  out.U32(m_groupCount);
  out.U32(SavedChecksum());
  for (uint32_t g = 0; g < m_groupCount; ++g) {
    const CGNSSParamGroup& group = m_groups[g];
    out.U32(group.instances);
    out.U32(group.bytesPerInstance);
    out.U32(group.name != nullptr ? 1 : 0);
    out.U32(group.itemCount);
    out.U32(0);  // item-list word: no meaning in a file
  }
  for (uint32_t g = 0; g < m_groupCount; ++g) {
    YieldBeforeGroup();
    const CGNSSParamGroup& group = m_groups[g];
    for (uint32_t i = 0; i < group.itemCount; ++i) {
      const CGNSSParamItem& item = group.items[i];
      out.U32(item.id);
      out.U32(item.elements);
      out.U32(item.bytesPerElement);
      out.U32(item.offset);
      out.U32(item.type);
      out.U32(item.name != nullptr ? 1 : 0);
      out.U32(item.range != nullptr ? 1 : 0);
    }
    for (uint32_t i = 0; i < group.itemCount; ++i) {
      if (group.items[i].range != nullptr) out.Text(group.items[i].range);
    }
  }
  for (uint32_t g = 0; g < m_groupCount; ++g) {
    YieldBeforeGroup();
    out.Bytes(m_saved[g], size_t{m_groups[g].instances} * m_groups[g].bytesPerInstance);
  }
  if ((flags & kFlagNames) != 0) {
    for (uint32_t g = 0; g < m_groupCount; ++g) {
      const CGNSSParamGroup& group = m_groups[g];
      if (group.name != nullptr) out.Text(group.name);
      for (uint32_t i = 0; i < group.itemCount; ++i) {
        if (group.items[i].name != nullptr) out.Text(group.items[i].name);
      }
    }
  }
  return out.Finish();
}

CGNSSStatus CGNSSParamTable::SaveFileLocked(const char* path, uint32_t flags) {
  Snapshot();
  CGNSSFile file;
  if (file.Open(path, "wb") != CGNSSStatusOk) {
    ConsolePrintf("Erreur ouverture fichier de sauvegarde : %s \n", path);
    return CGNSSStatusOpenFailed;
  }
  CGNSSStatus status = WriteStream(file, flags);
  m_writtenSum = file.ByteSum();
  // The data must be on the medium before a trailer or an index names it.
  if (file.Flush() == 0 && status == CGNSSStatusOk) status = CGNSSStatusFailed;
  if (file.Close() != CGNSSStatusOk && status == CGNSSStatusOk) status = CGNSSStatusCloseFailed;
  return status;
}

CGNSSStatus CGNSSParamTable::SaveFile(const char* path, uint32_t flags) {
  LockFile();
  const CGNSSStatus status = SaveFileLocked(path, flags);
  UnlockFile();
  return status;
}

// ---- reading -----------------------------------------------------------------

CGNSSStatus CGNSSParamTable::ReadStream(CGNSSFile& file, uint32_t version, uint32_t groupCount,
                                        const CGNSSParamGroup* groups, uint32_t flags) {
  std::vector<uint8_t> bytes;
  const CGNSSStatus read = ReadWhole(file, &bytes);
  if (read != CGNSSStatusOk) return read;
  Cursor in(bytes.data(), bytes.size());
  Header header;
  if (!ReadHeader(in, &header)) return CGNSSStatusShortRead;
  if (header.magic != kMagic) return CGNSSStatusBadSignature;
  if (header.groupCount == 0) return CGNSSStatusFailed;
  if (header.groupCount != groupCount || header.version != version || header.version == kNoVersion ||
      groups == nullptr) {
    return kStatusOtherLayout;
  }
  // The file's descriptors must be the schema's; a file that says it has this
  // layout but differs is read by names instead.
  for (uint32_t g = 0; g < groupCount; ++g) {
    FileGroup record;
    if (!ReadGroupRecord(in, &record)) return CGNSSStatusShortRead;
    if (record.instances != groups[g].instances || record.bytesPerInstance != groups[g].bytesPerInstance ||
        record.itemCount != groups[g].itemCount) {
      return kStatusOtherLayout;
    }
  }
  for (uint32_t g = 0; g < groupCount; ++g) {
    uint32_t rangeWords = 0;
    for (uint32_t i = 0; i < groups[g].itemCount; ++i) {
      const CGNSSParamItem& item = groups[g].items[i];
      FileItem record;
      uint32_t rangeWord = 0;
      if (!ReadItemRecord(in, &record, &rangeWord)) return CGNSSStatusShortRead;
      if (record.id != item.id || record.elements != item.elements || record.bytesPerElement != item.bytesPerElement ||
          record.offset != item.offset || record.type != item.type) {
        return kStatusOtherLayout;
      }
      if (rangeWord != 0) ++rangeWords;
    }
    for (uint32_t i = 0; i < rangeWords; ++i) {
      const char* range = nullptr;
      if (!in.Text(&range)) return CGNSSStatusShortRead;
    }
  }
  std::vector<const uint8_t*> data(groupCount);
  for (uint32_t g = 0; g < groupCount; ++g) {
    if (!in.Take(uint64_t{groups[g].instances} * groups[g].bytesPerInstance, &data[g])) return CGNSSStatusShortRead;
  }

  // Read well: replace the store's content.
  if (!(m_groups == groups && m_groupCount == groupCount && m_current)) {
    Clear();
    const CGNSSStatus bound = BindBlocks(version, groupCount, groups);
    if (bound != CGNSSStatusOk) return bound;
  }
  {
    WriteRun run(*this);
    for (uint32_t g = 0; g < groupCount; ++g) {
      const size_t size = size_t{groups[g].instances} * groups[g].bytesPerInstance;
      for (size_t i = 0; i < size; ++i) StoreByte(&m_current[g][i], data[g][i]);
      std::memset(m_saved[g], 0, size);
      m_counters[g].store(0, std::memory_order_relaxed);
    }
    m_magic = kMagic;
    m_version = header.version;
    m_flags = flags;
    *m_checksum = header.savedChecksum;
  }
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSParamTable::ReadFile(const char* path, uint32_t version, uint32_t groupCount,
                                      const CGNSSParamGroup* groups, uint32_t flags) {
  CGNSSFile file;
  if (file.Open(path, "rb") != CGNSSStatusOk) return CGNSSStatusOpenFailed;
  return ReadStream(file, version, groupCount, groups, flags);
}

CGNSSStatus CGNSSParamTable::LoadFile(const char* path, uint32_t version, uint32_t groupCount,
                                      const CGNSSParamGroup* groups, uint32_t flags) {
  const CGNSSStatus status = ReadFile(path, version, groupCount, groups, flags);
  if (status != kStatusOtherLayout) return status;
  return MigrateFile(path, version, groupCount, groups, flags);
}

CGNSSStatus CGNSSParamTable::MigrateFile(const char* path, uint32_t version, uint32_t groupCount,
                                         const CGNSSParamGroup* groups, uint32_t /*flags*/) {
  // One run from the defaults to the last migrated value: readers see the old
  // configuration or the new one, nothing between.
  WriteRun run(*this);
  const CGNSSStatus attached = Attach(version, groupCount, groups);
  if (attached != CGNSSStatusOk) return attached;
  SetDefaults();

  CGNSSFile file;
  if (file.Open(path, "rb") != CGNSSStatusOk) return CGNSSStatusOpenFailed;
  std::vector<uint8_t> bytes;
  const CGNSSStatus read = ReadWhole(file, &bytes);
  file.Close();
  if (read != CGNSSStatusOk) return read;
  Cursor in(bytes.data(), bytes.size());
  Header header;
  if (!ReadHeader(in, &header)) return CGNSSStatusShortRead;
  if (header.magic != kMagic) return CGNSSStatusBadSignature;
  if (header.groupCount == 0 || (header.flags & kFlagNames) == 0) return CGNSSStatusFailed;
  std::vector<FileGroup> fileGroups;
  const CGNSSStatus parsed = ParseForeign(in, header, &fileGroups);
  if (parsed != CGNSSStatusOk) return parsed;

  for (const FileGroup& g : fileGroups) {
    if (g.name == nullptr) continue;
    // The items that can hold values: named, of a store type, with elements
    // of at least one byte (a text keeps its NUL there, a number its width).
    // They fit in an instance together, so the loops below take no more
    // steps than the group has data bytes, whatever counts the file gives.
    std::vector<const FileItem*> stored;
    for (const FileItem& item : g.items) {
      if (item.name != nullptr && IsStoreType(item.type) && item.elements != 0 && item.bytesPerElement != 0) {
        stored.push_back(&item);
      }
    }
    if (stored.empty()) continue;
    for (uint32_t k = 0; k < g.instances; ++k) {
      const uint8_t* instance = g.data + size_t{k} * g.bytesPerInstance;
      for (const FileItem* itemOfFile : stored) {
        const FileItem& item = *itemOfFile;
        for (uint32_t e = 0; e < item.elements; ++e) {
          const CGNSSValue value = ValueFromFile(item, instance + item.offset + size_t{e} * item.bytesPerElement);
          if (value.status != CGNSSStatusOk) continue;
          SetValueByName(g.name, k, item.name, e, value);
        }
      }
    }
  }
  m_version = version;
  UpdateChecksum();
  return CGNSSStatusOk;
}
