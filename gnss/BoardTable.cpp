/*
 * Keeps a file copy of the GNSS board's model list and serves look-ups and user edits on it.
 * LoadTable fixes the path and reads the cached header; CheckGNSS, once the board has identified
 * itself, keeps the file or deletes it and sends the board's query. The answer arrives as
 * SetTableMax then AddGnssRecord per entry, gathered in m_buffer and written by
 * WriteReceptionLocked when the announced count is reached. Every method works under m_lock on the
 * one m_file object, and the cached m_header follows each successful write.
 */
#include "gnss/BoardTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigFiles.h"
#include "gnss/BoardChannel.h"
#include "platform/Files.h"
#include "runtime/Hooks.h"
#include "runtime/Task.h"
#include "runtime/Wait.h"

namespace {

constexpr uint8_t kBoardPort = 'G';

// The board's firmware version from its identification on port G; false
// without a port G stream or before the board has identified itself.
bool BoardVersion(std::string* version) {
  const CGNSSStream* board = GetStreamByPort(kBoardPort);
  if (board == nullptr) return false;
  const CGNSSIdentVersion text = board->GetIdentVersion(0);
  if (!text) return false;
  *version = text.c_str();
  return true;
}

void SendToBoard(const char* text) {
  CGNSSStream* board = GetStreamByPort(kBoardPort);
  if (board == nullptr) return;
  const CGNSSBoardTurn turn;
  board->WriteString(text, 0, 20);
}

// The version field holds no NUL when all 16 bytes are used, so its length is bounded by strnlen
// rather than taken from strlen.
std::string_view VersionOf(const CGNSSTableHeader& header) {
  return {header.version, strnlen(header.version, CGNSSTableHeader::kVersionSize)};
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// ---------------------------------------------------------------------------
// Header and fields

void PutLe32(uint8_t* at, uint32_t value) {
  // Byte i takes bits 8i to 8i+7: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// Layout of the 32 bytes: version at 0 to 15, board count at 16, user count at 20, announced
// predefined size at 24, announced user size at 28.
void CGNSSTableHeader::Encode(uint8_t out[kSize]) const {
  std::memcpy(out, version, kVersionSize);
  PutLe32(out + 16, boardCount);
  PutLe32(out + 20, userCount);
  PutLe32(out + 24, announced[0]);
  PutLe32(out + 28, announced[1]);
}

void CGNSSTableHeader::Decode(const uint8_t in[kSize]) {
  std::memcpy(version, in, kVersionSize);
  boardCount = GetLe32(in + 16);
  userCount = GetLe32(in + 20);
  announced[0] = GetLe32(in + 24);
  announced[1] = GetLe32(in + 28);
}

// ---------------------------------------------------------------------------
// Entry texts

void CGNSSEntryCursor::SkipBlanks() {
  while (m_at < m_text.size() && IsBlank(m_text[m_at])) ++m_at;
}

// No blanks are skipped, and the search starts at the present position, not at the text's start.
bool CGNSSEntryCursor::SkipPast(std::string_view token) {
  const size_t found = m_text.find(token, m_at);
  if (found == std::string_view::npos) return false;
  m_at = found + token.size();
  return true;
}

// On failure the position goes back to where it was before the blanks, so a failed Expect consumes
// nothing.
bool CGNSSEntryCursor::Expect(std::string_view token) {
  const size_t start = m_at;
  SkipBlanks();
  if (m_text.substr(m_at, token.size()) != token) {
    m_at = start;
    return false;
  }
  m_at += token.size();
  return true;
}

bool CGNSSEntryCursor::Number(double* value) {
  SkipBlanks();
  size_t at = m_at;
  // "+1.5e3" reads as 1500, but "+-5" is refused; a lone "+" fails in from_chars.
  if (at < m_text.size() && m_text[at] == '+') {
    ++at;  // from_chars takes no '+', and no second sign may follow it
    if (at < m_text.size() && m_text[at] == '-') return false;
  }
  const char* first = m_text.data() + at;
  const char* last = m_text.data() + m_text.size();
  double parsed = 0.0;
  const auto [end, error] = std::from_chars(first, last, parsed);
  // from_chars accepts "inf" and "nan"; isfinite turns them away. A failure leaves the cursor past
  // the blanks already skipped.
  if (error != std::errc() || !std::isfinite(parsed)) return false;
  *value = parsed;
  m_at = static_cast<size_t>(end - m_text.data());
  return true;
}

bool CGNSSEntryCursor::Numbers(double* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // From the second number on, a blank must follow the previous one: "1 2" gives two numbers,
    // "1,2" fails at the second. Values already read stay written on failure.
    if (i > 0 && (m_at >= m_text.size() || !IsBlank(m_text[m_at]))) return false;
    if (!Number(&values[i])) return false;
  }
  return true;
}

// Only CR LF ends a line; a lone LF fails.
bool CGNSSEntryCursor::LineEnd() { return Expect("\r\n"); }

bool ScaleToInt32(double value, double scale, int32_t* out) {
  // Truncation is toward zero: 1.23456 at scale 1000 gives 1234, -0.9999 gives 0. A NaN fails the
  // range test because every comparison with it is false.
  const double scaled = std::trunc(value * scale);
  if (!(scaled >= -2147483648.0 && scaled <= 2147483647.0)) return false;
  *out = static_cast<int32_t>(scaled);
  return true;
}

// ---------------------------------------------------------------------------
// The table

CGNSSBoardTable::CGNSSBoardTable(const Shape& shape) : m_shape(shape) {}

CGNSSBoardTable::~CGNSSBoardTable() = default;

bool CGNSSBoardTable::NameFits(std::string_view name) {
  // kNameSize counts the NUL, so at most 31 characters fit.
  return !name.empty() && name.size() < kNameSize && name.find_first_of("\r\n") == std::string_view::npos;
}

void CGNSSBoardTable::LogRefusal(const char* what, const char* detail) const {
  char line[220];
  std::snprintf(line, sizeof line, "%s table: %s (%s)", m_shape.listName, what, detail);
  runtime::LogLine(line);
}

// Counts and announcements go to zero; the version comes from the board when it has identified
// itself, cut to 16 bytes.
void CGNSSBoardTable::ResetHeaderLocked() {
  m_header = CGNSSTableHeader{};
  std::string version;
  if (BoardVersion(&version)) {
    std::memcpy(m_header.version, version.data(), std::min(version.size(), size_t{CGNSSTableHeader::kVersionSize}));
  }
}

bool CGNSSBoardTable::ReadHeaderLocked(CGNSSTableHeader* header) {
  uint8_t bytes[CGNSSTableHeader::kSize];
  // Leaves the file just after the 32 header bytes; FindFirstLocked seeks from there relative to
  // the present position.
  m_file.Rewind();
  if (m_file.Read(bytes, sizeof bytes) != static_cast<int32_t>(sizeof bytes)) return false;
  header->Decode(bytes);
  return true;
}

bool CGNSSBoardTable::WriteHeaderLocked(const CGNSSTableHeader& header) {
  uint8_t bytes[CGNSSTableHeader::kSize];
  header.Encode(bytes);
  // Writes at offset 0, after which the file stands at byte 32.
  return m_file.Seek(0, platform::kSeekBegin) == 0 &&
         m_file.Write(bytes, sizeof bytes) == static_cast<int32_t>(sizeof bytes);
}

CGNSSStatus CGNSSBoardTable::LoadTable() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_path = std::string(ConfigFolder()) + "/" + m_shape.fileName;
  // Any records the derived table cached must be dropped, as the file may differ now.
  OnFileChangedLocked();
  m_checked = 0;
  m_mode = kModePredefined;
  if (m_file.IsOpen()) m_file.Close();
  // A missing file is refused with a header reset, which CheckGNSS then sees as nothing kept.
  if (m_file.Open(m_path.c_str(), "rb") != CGNSSStatusOk) {
    ResetHeaderLocked();
    return CGNSSStatusRefused;
  }
  CGNSSTableHeader header;
  const bool read = ReadHeaderLocked(&header);
  const uint64_t size = m_file.GetSize();
  m_file.Close();
  // A table file is a header and whole records, and its counts fit them.
  const uint64_t records = size >= CGNSSTableHeader::kSize ? (size - CGNSSTableHeader::kSize) / m_shape.recordSize : 0;
  const bool whole = size >= CGNSSTableHeader::kSize && (size - CGNSSTableHeader::kSize) % m_shape.recordSize == 0;
  if (!read || !whole || uint64_t{header.boardCount} + header.userCount > records) {
    LogRefusal("file is not a table file, ignored", m_shape.fileName);
    ResetHeaderLocked();
    return CGNSSStatusRefused;
  }
  m_header = header;
  const std::string version(VersionOf(m_header));
  TracePrintf("%s Table: GNSS received %s (%d from %d) and User %d \n", m_shape.listName, version.c_str(),
              static_cast<int>(m_header.boardCount), static_cast<int>(m_header.announced[kModePredefined]),
              static_cast<int>(m_header.userCount));
  return CGNSSStatusOk;
}

void CGNSSBoardTable::SetChecked(uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_checked = value;
}

void CGNSSBoardTable::AskBoardLocked() {
  ResetHeaderLocked();
  SendToBoard(m_shape.query);
  const std::string version(VersionOf(m_header));
  TracePrintf("GNSS version : %s\r\n", version.c_str());
  TracePrintf("Send to GNSS : %s", m_shape.query);
  m_checked = 1;
}

CGNSSStatus CGNSSBoardTable::CheckGNSS() {
  std::lock_guard<std::mutex> guard(m_lock);
  std::string board;
  // Only one check per start: once m_checked is set, by a kept file or by the query, it stays
  // refused until SetChecked or LoadTable clears it.
  if (!BoardVersion(&board) || m_checked != 0) return CGNSSStatusRefused;
  TracePrintf("%s: GNSS identified => CheckGNSS : ", m_shape.className);
  const std::string_view kept = VersionOf(m_header);
  // The copy is kept only with a version, a non-empty board list and a board count equal to the
  // announced size; a list with refused entries wrote fewer records than announced and fails this
  // test.
  if (!kept.empty() && m_header.boardCount != 0 && m_header.boardCount == m_header.announced[kModePredefined]) {
    // The board's version is cut to 16 characters, as ResetHeaderLocked stores it.
    if (kept == board.substr(0, CGNSSTableHeader::kVersionSize)) {
      TracePrintf("%s", m_shape.fileOkTrace);
      m_checked = 1;
      return CGNSSStatusOk;
    }
    TracePrintf("%s", m_shape.deleteTrace);
    TracePrintf("%s: GNSS identified => CheckGNSS : ", m_shape.className);
  }
  // A stale or incomplete copy is not kept while the board's list is awaited.
  if (m_file.IsOpen()) m_file.Close();
  // The file is deleted before the query, so look-ups find nothing until the new list has been
  // written.
  platform::FileDelete(m_path);
  OnFileChangedLocked();
  AskBoardLocked();
  return CGNSSStatusRefused;
}

bool CGNSSBoardTable::WaitFileFree(std::unique_lock<std::mutex>& guard) {
  // At most 10 pauses of 100 ms, about 1 s; the lock is released during each so that an
  // iteration's FindNextLocked can run and close the file.
  for (uint32_t i = 0; i < kBusyTries && m_file.IsOpen(); ++i) {
    guard.unlock();
    const bool waited = runtime::Pause(runtime::StopOnlyWork(), kBusyWaitMs) == runtime::cWaitEnd::kTimeout;
    guard.lock();
    // A pause that ends without its timeout is the task's stop.
    if (!waited) break;  // the stop: the file is not waited for
  }
  return !m_file.IsOpen();
}

CGNSSStatus CGNSSBoardTable::ReloadTable() {
  std::unique_lock<std::mutex> guard(m_lock);
  std::string board;
  if (!WaitFileFree(guard) || !BoardVersion(&board)) return CGNSSStatusRefused;
  TracePrintf("%s", m_shape.reloadTrace);
  // The old file stays for look-ups until the board's list replaces it.
  ResetHeaderLocked();
  SendToBoard(m_shape.query);
  return CGNSSStatusOk;
}

// ---------------------------------------------------------------------------
// Reception

void CGNSSBoardTable::DropReceptionLocked(const char* why) {
  char detail[96];
  std::snprintf(detail, sizeof detail, "%d of %d entries", m_received,
                m_receptionSize);
  LogRefusal(why, detail);
  // Releasing the memory also leaves capacity 0, which is what makes AddGnssRecord reserve again
  // for the next list.
  m_buffer.clear();
  m_buffer.shrink_to_fit();
  m_receptionSize = 0;
  m_received = 0;
}

void CGNSSBoardTable::SetTableMax(int32_t size, uint32_t userList) {
  std::lock_guard<std::mutex> guard(m_lock);
  // The mode is switched first, so the entries after this announcement are parsed and written for
  // the new list.
  m_mode = userList != 0 ? kModeUser : kModePredefined;
  TracePrintf("%s MAX: %d (mode = %d)\r\n", m_shape.maxLabel, size, static_cast<int>(m_mode));
  // Entries of an unfinished list never reach the file.
  if (m_receptionSize > 0 && m_received < m_receptionSize) DropReceptionLocked("list cut short, dropped");
  m_buffer.clear();
  m_received = 0;
  // A size of 0 is taken but leaves m_receptionSize 0: no list runs, the file is not rewritten,
  // and any following entry is dropped.
  if (size < 0 || size > kMaxEntries) {
    char detail[64];
    std::snprintf(detail, sizeof detail, "%d entries, at most %d", size,
                  kMaxEntries);
    LogRefusal("list size refused", detail);
    m_receptionSize = 0;
    return;
  }
  // The announcement reaches the file only with the next successful WriteReceptionLocked.
  m_header.announced[m_mode] = static_cast<uint32_t>(size);
  m_receptionSize = size;
}

CGNSSStatus CGNSSBoardTable::AddGnssRecord(const char* text, uint32_t length) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_received >= m_receptionSize) {
    LogRefusal("entry outside an announced list dropped", "no list running");
    return CGNSSStatusRefused;
  }
  // A refused entry still counts, so the list ends after the announced number of entries and the
  // written count can be lower than announced.
  ++m_received;
  if (m_buffer.capacity() == 0) {
    try {
      // One allocation for the whole list: at most 1000 entries of 212 bytes, 212000 bytes.
      m_buffer.reserve(static_cast<size_t>(m_receptionSize) * m_shape.recordSize);
    } catch (const std::bad_alloc&) {
      DropReceptionLocked("no memory for the list");
      return CGNSSStatusFailed;
    }
  }
  // A null text is parsed as an empty entry; the length stops at the first NUL or at `length`.
  const std::string_view entry(text != nullptr ? text : "", text != nullptr ? strnlen(text, length) : 0);
  uint8_t record[kMaxRecordSize] = {};
  const char* why = ParseEntry(entry, m_mode, record);
  if (why == nullptr) {
    m_buffer.insert(m_buffer.end(), record, record + m_shape.recordSize);
  } else {
    char detail[80];
    std::snprintf(detail, sizeof detail, "entry %d: %s", m_received, why);
    LogRefusal("list entry refused", detail);
  }
  CGNSSStatus status = why == nullptr ? CGNSSStatusOk : CGNSSStatusRefused;
  // The last announced entry triggers the write; its failure replaces this entry's status.
  if (m_received == m_receptionSize) {
    const CGNSSStatus written = WriteReceptionLocked();
    if (written != CGNSSStatusOk) status = written;
  }
  return status;
}

CGNSSStatus CGNSSBoardTable::WriteReceptionLocked() {
  const uint32_t parsed = static_cast<uint32_t>(m_buffer.size() / m_shape.recordSize);
  if (m_file.IsOpen()) m_file.Close();
  // The predefined list replaces the whole file; the user list goes after
  // what the file holds.
  const bool predefined = m_mode == kModePredefined;
  // "w+b" empties the file for the predefined list; "a+b" keeps what it holds for the user list.
  CGNSSStatus status = m_file.Open(m_path.c_str(), predefined ? "w+b" : "a+b");
  if (status == CGNSSStatusOk) {
    CGNSSTableHeader header = m_header;
    header.boardCount = predefined ? parsed : 0;
    header.userCount = predefined ? 0 : parsed;
    // The user list counts on top of the records the file holds already.
    CGNSSTableHeader held;
    // The held counts carry over: 40 board and 3 user records plus 5 parsed give 40 and 8. A file
    // shorter than a header counts from zero.
    if (!predefined && m_file.GetSize() >= CGNSSTableHeader::kSize && ReadHeaderLocked(&held)) {
      header.boardCount = held.boardCount;
      header.userCount += held.userCount;
    }
    // When every entry was refused the buffer is empty and only the header is written.
    const bool written = WriteHeaderLocked(header) && m_file.Seek(0, platform::kSeekEnd) >= 0 &&
                         (m_buffer.empty() || m_file.Write(m_buffer.data(), static_cast<uint32_t>(m_buffer.size())) ==
                                                  static_cast<int32_t>(m_buffer.size()));
    if (m_file.Close() != CGNSSStatusOk || !written) {
      status = CGNSSStatusFailed;
    } else {
      // The cached header changes only when the write and the close both succeeded.
      m_header = header;
    }
  }
  if (status != CGNSSStatusOk) LogRefusal("file write failed, list lost", m_shape.fileName);
  // Whatever the outcome, the cache is invalidated and the reception state cleared, so the next
  // announcement starts clean.
  OnFileChangedLocked();
  m_buffer.clear();
  m_buffer.shrink_to_fit();
  m_receptionSize = 0;
  m_received = 0;
  return status;
}

// ---------------------------------------------------------------------------
// Look-ups and user entries

int CGNSSBoardTable::FindLocked(const char* name, uint8_t* out) {
  // Closing here ends any running iteration; its next FindNextLocked returns 0.
  if (m_file.IsOpen()) m_file.Close();
  if (name == nullptr || !NameFits(name) || m_file.Open(m_path.c_str(), "rb") != CGNSSStatusOk) return 0;
  uint8_t record[kMaxRecordSize];
  int found = 0;
  m_file.Seek(CGNSSTableHeader::kSize, platform::kSeekBegin);
  // A linear scan to the first live record of that name, board or user origin alike; zeroed
  // records have origin 0 and are passed over.
  while (found == 0 && m_file.Read(record, m_shape.recordSize) == static_cast<int32_t>(m_shape.recordSize)) {
    if (Origin(record) != kOriginDeleted && std::strncmp(Name(record), name, kNameSize) == 0) found = 1;
  }
  m_file.Close();
  if (found != 0 && out != nullptr) std::memcpy(out, record, m_shape.recordSize);
  return found;
}

int CGNSSBoardTable::FindFirstLocked(uint32_t origin, uint8_t* out) {
  if (m_file.IsOpen()) m_file.Close();
  // A user iteration opens for update because SetUserLocked rewrites the found record where the
  // iteration stands.
  const char* mode = origin == kOriginUser ? "r+b" : "rb";
  if (m_file.Open(m_path.c_str(), mode) != CGNSSStatusOk) return 0;
  CGNSSTableHeader header;
  if (!ReadHeaderLocked(&header)) {
    m_file.Close();
    return 0;
  }
  // Board records come first, so a user iteration skips them: with 40 board records of 100 bytes
  // it starts at byte 4032; a board iteration starts at the first record.
  const uint64_t skip = origin == kOriginUser ? uint64_t{header.boardCount} * m_shape.recordSize : 0;
  if (skip > m_file.GetSize() || m_file.Seek(static_cast<int32_t>(skip), platform::kSeekCurrent) < 0) {
    m_file.Close();
    return 0;
  }
  // The file stays open as long as records are found.
  return FindNextLocked(origin, out);
}

int CGNSSBoardTable::FindNextLocked(uint32_t origin, uint8_t* out) {
  if (!m_file.IsOpen()) return 0;
  uint8_t record[kMaxRecordSize];
  while (m_file.Read(record, m_shape.recordSize) == static_cast<int32_t>(m_shape.recordSize)) {
    // Only records of that origin with a non-empty name are returned.
    if (Origin(record) == origin && Name(record)[0] != '\0') {
      if (out != nullptr) std::memcpy(out, record, m_shape.recordSize);
      return 1;
    }
  }
  // Reaching the end closes the file, which WaitFileFree waits for.
  m_file.Close();
  return 0;
}

CGNSSStatus CGNSSBoardTable::SetUserLocked(const char* name, const uint8_t* values, ApplyValues apply,
                                           uint32_t selector) {
  if (name == nullptr || !NameFits(name)) {
    LogRefusal("user entry refused", "name empty or longer than 31 characters");
    return CGNSSStatusRefused;
  }
  const int32_t size = static_cast<int32_t>(m_shape.recordSize);
  uint8_t record[kMaxRecordSize];
  // A board entry of that name cannot be shadowed by a user entry.
  if (FindLocked(name, record) != 0 && Origin(record) == kOriginBoard) return CGNSSStatusRefused;

  bool found = false;
  // When a match ends the loop the file stays open, standing just after that record.
  for (int more = FindFirstLocked(kOriginUser, record); more != 0 && !found;) {
    found = std::strncmp(Name(record), name, kNameSize) == 0;
    if (!found) more = FindNextLocked(kOriginUser, record);
  }
  bool written = false;
  CGNSSTableHeader header;
  if (found) {
    // The file stands just after the record.
    apply(record, values, selector);
    // One record back, then the changed record over the old one; counts do not change.
    written = m_file.Seek(-size, platform::kSeekCurrent) >= 0 && m_file.Write(record, m_shape.recordSize) == size;
  } else {
    if (m_file.IsOpen()) m_file.Close();
    const CGNSSStatus opened = m_file.Open(m_path.c_str(), "r+b");
    if (opened != CGNSSStatusOk) return opened;
    if (!ReadHeaderLocked(&header)) {
      m_file.Close();
      return CGNSSStatusFailed;
    }
    // The new record is the values with the name field zeroed before the name is copied, so a NUL
    // always follows a name of up to 31 characters.
    std::memcpy(record, values, m_shape.recordSize);
    std::memset(record + m_shape.nameOffset, 0, kNameSize);
    std::memcpy(record + m_shape.nameOffset, name, std::strlen(name));
    PutLe32(record + m_shape.originOffset, kOriginUser);
    header.userCount += 1;
    // Appended at the end, then the header rewritten with one more user record.
    written = m_file.Seek(0, platform::kSeekEnd) >= 0 && m_file.Write(record, m_shape.recordSize) == size &&
              WriteHeaderLocked(header);
  }
  const bool closed = m_file.Close() == CGNSSStatusOk;
  OnFileChangedLocked();
  if (!written || !closed) {
    LogRefusal("user entry not written", name);
    return CGNSSStatusFailed;
  }
  // Only an append changes the cached user count.
  if (!found) m_header.userCount = header.userCount;
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSBoardTable::DeleteUser(const char* name) {
  std::unique_lock<std::mutex> guard(m_lock);
  if (!WaitFileFree(guard)) return CGNSSStatusRefused;
  const CGNSSStatus opened = m_file.Open(m_path.c_str(), "r+b");
  if (opened != CGNSSStatusOk) return opened;
  CGNSSTableHeader header;
  if (!ReadHeaderLocked(&header)) {
    m_file.Close();
    return CGNSSStatusFailed;
  }
  const int32_t size = static_cast<int32_t>(m_shape.recordSize);
  // User records start after the header and all board records.
  const uint64_t skip = uint64_t{CGNSSTableHeader::kSize} + uint64_t{header.boardCount} * m_shape.recordSize;
  bool deleted = false;
  bool failed = skip > m_file.GetSize() || m_file.Seek(static_cast<int32_t>(skip), platform::kSeekBegin) < 0;
  uint8_t record[kMaxRecordSize];
  while (!failed && m_file.Read(record, m_shape.recordSize) == size) {
    if (Origin(record) != kOriginUser || Name(record)[0] == '\0') continue;
    if (name != nullptr && std::strncmp(Name(record), name, kNameSize) != 0) continue;
    // Zeroing sets origin 0 and an empty name, so look-ups and iterations skip the record; the
    // file keeps its size.
    const uint8_t zeros[kMaxRecordSize] = {};
    // After the write the file stands past the zeroed record, so the scan goes on from there.
    failed = m_file.Seek(-size, platform::kSeekCurrent) < 0 || m_file.Write(zeros, m_shape.recordSize) != size;
    if (header.userCount > 0) --header.userCount;
    deleted = true;
    // A named deletion stops at the first match; a null name zeroes every user record.
    if (name != nullptr) break;
  }
  // The header is rewritten only when a record was zeroed.
  if (deleted && !failed) failed = !WriteHeaderLocked(header);
  failed = m_file.Close() != CGNSSStatusOk || failed;
  if (deleted) {
    // The cache follows as soon as any record was zeroed, even when a later step failed.
    OnFileChangedLocked();
    m_header.userCount = header.userCount;
  }
  if (failed) {
    LogRefusal("user entries not deleted", m_shape.fileName);
    return CGNSSStatusFailed;
  }
  // For a null name, no user record to delete is still success.
  return name != nullptr && !deleted ? CGNSSStatusRefused : CGNSSStatusOk;
}

// ---------------------------------------------------------------------------
// State

CGNSSTableHeader CGNSSBoardTable::Header() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_header;
}

bool CGNSSBoardTable::IsChecked() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_checked != 0;
}

std::string CGNSSBoardTable::Path() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_path;
}
