// The board's model tables kept in files: what the antenna table
// (gnss/AntennaTable.h) and the receiver table (gnss/ReceiverTable.h) share.
//
// The GNSS board holds a list of models, predefined entries and entries the
// user added. The service keeps a copy of it in a file of the configuration
// folder: a 32-byte header and fixed-size records, integers little-endian.
// Each time the board identifies itself the copy is checked against the
// board's firmware version; a stale or incomplete copy is deleted and the
// board asked for its list. The list arrives from port G as a size
// announcement per list (predefined, user) and one text entry per model; the
// entries are gathered in memory and the file is written once the announced
// number has arrived.
//
// Bounds. An announcement above kMaxEntries or below 0 is refused; an entry
// whose name does not fit its field (31 characters) or whose values are
// missing is refused; an entry without a running announcement is dropped; a
// list that stops before its announced number is dropped when the next
// announcement comes. Each refusal writes a log line.
//
// Concurrency. Reception runs on port G's read task, the check on the board
// configuration task, look-ups and user entries on the command tasks. One
// lock per table serialises them; the table file is one shared file object,
// and an iteration (FindFirst/FindNext) keeps it open between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/File.h"
#include "runtime/Status.h"
#include "runtime/Trace.h"

// Header of a table file.
struct CGNSSTableHeader {
  static constexpr uint32_t kSize = 32;
  static constexpr uint32_t kVersionSize = 16;

  char version[kVersionSize] = {};  // board firmware version, NUL-padded
  uint32_t boardCount = 0;          // records of origin 1
  uint32_t userCount = 0;           // records of origin 2
  uint32_t announced[2] = {};       // announced size of the predefined (0) and user (1) list

  void Encode(uint8_t out[kSize]) const;
  void Decode(const uint8_t in[kSize]);
};

// Little-endian fields of the table records.
void PutLe32(uint8_t* at, uint32_t value);
uint32_t GetLe32(const uint8_t* at);

class CGNSSBoardTable : public CGNSSListener {
 public:
  static constexpr uint32_t kNameSize = 32;  // name field, NUL included
  static constexpr int32_t kMaxEntries = 1000;
  static constexpr uint32_t kMaxRecordSize = 212;
  static constexpr uint32_t kOriginDeleted = 0;
  static constexpr uint32_t kOriginBoard = 1;
  static constexpr uint32_t kOriginUser = 2;
  static constexpr uint32_t kModePredefined = 0;
  static constexpr uint32_t kModeUser = 1;
  // ReloadTable and DeleteUser wait this often this long for the file.
  static constexpr uint32_t kBusyTries = 10;
  static constexpr uint32_t kBusyWaitMs = 100;

  ~CGNSSBoardTable() override;
  CGNSSBoardTable(const CGNSSBoardTable&) = delete;
  CGNSSBoardTable& operator=(const CGNSSBoardTable&) = delete;

  // Takes the path ("<configuration folder>/<file name>"), clears the checked
  // flag and the mode and reads the header: 0; 6 (header reset) when the
  // file is missing or is not a table file.
  CGNSSStatus LoadTable();
  // After the board identified itself: 0 when the file is kept; 6 when it
  // was deleted and the board asked, or nothing could be checked (no port G,
  // no identification, already checked since the board started).
  CGNSSStatus CheckGNSS();
  void SetChecked(uint32_t value);
  // Asks the board for its list again: 0; 6 when the file stays busy for 1 s
  // or the board is not there.
  CGNSSStatus ReloadTable();

  // The board's size announcement of one list (userList 1: the user list).
  void SetTableMax(int32_t size, uint32_t userList);
  // One entry text of the running list (`length` bytes, NUL-terminated or
  // not): 0 when it was taken, 6 when refused or dropped, 33 when memory
  // ran out, or the failure of the file write that ends the list.
  CGNSSStatus AddGnssRecord(const char* text, uint32_t length);

  // Zeroes the user record of that name, or every user record for null: 0;
  // 6 when a named entry does not exist or the file stays busy; 33 when the
  // header cannot be read; 37 when the file cannot be opened.
  CGNSSStatus DeleteUser(const char* name);

  // What the two tables differ in.
  struct Shape {
    uint32_t recordSize;
    uint32_t nameOffset;
    uint32_t originOffset;
    const char* fileName;       // "ANTENNAS.RAW"
    const char* query;          // "$PQRVQ,ANP\r\n"
    const char* className;      // "CGNSSAntennaManager"
    const char* listName;       // "Antenna" (traces and log lines)
    const char* fileOkTrace;    // "Antennas File is OK ...... Nothing to ask\n"
    const char* deleteTrace;    // "Delete Antennas File\n"
    const char* reloadTrace;    // "CGNSSAntennaManager: ReLoad Antenna Table asked \r\n"
    const char* maxLabel;       // "Antenna Table" of the size trace
  };

  // ---- state --------------------------------------------------------------
  CGNSSTableHeader Header() const;
  bool IsChecked() const;
  std::string Path() const;

 protected:
  explicit CGNSSBoardTable(const Shape& shape);

  // Parses one entry text into `record` (recordSize bytes, zeroed by the
  // caller) for the reception mode: nullptr when parsed, else why not.
  virtual const char* ParseEntry(std::string_view text, uint32_t mode, uint8_t* record) const = 0;
  // The file has changed under the cached records.
  virtual void OnFileChangedLocked() {}

  // Copies the fields a selector names from a values record into a record.
  using ApplyValues = void (*)(uint8_t* record, const uint8_t* values, uint32_t selector);

  // ---- typed look-ups for the derived tables ---------------------------------
  template <class Record>
  int FindRecord(const char* name, Record* out) {
    std::lock_guard<std::mutex> guard(m_lock);
    uint8_t bytes[kMaxRecordSize];
    const int found = FindLocked(name, bytes);
    if (found != 0 && out != nullptr) out->Decode(bytes);
    return found;
  }
  template <class Record>
  int StepRecords(bool first, uint32_t origin, Record* out) {
    std::lock_guard<std::mutex> guard(m_lock);
    uint8_t bytes[kMaxRecordSize];
    const int found = first ? FindFirstLocked(origin, bytes) : FindNextLocked(origin, bytes);
    if (found != 0 && out != nullptr) out->Decode(bytes);
    return found;
  }
  template <class Record>
  CGNSSStatus SetUser(const char* name, const Record& values, ApplyValues apply, uint32_t selector) {
    std::lock_guard<std::mutex> guard(m_lock);
    uint8_t bytes[kMaxRecordSize] = {};
    values.Encode(bytes);
    return SetUserLocked(name, bytes, apply, selector);
  }

  // ---- record helpers; the caller holds m_lock ------------------------------
  // 1 and the record (when out is not null) of that name, else 0. Closes the
  // file in every case.
  int FindLocked(const char* name, uint8_t* out);
  // Iteration over one origin; the file stays open until the end.
  int FindFirstLocked(uint32_t origin, uint8_t* out);
  int FindNextLocked(uint32_t origin, uint8_t* out);
  // Changes the user entry of that name with `apply`, or appends `values`
  // (named `name`, origin 2) when there is none: 0, 6 for a board entry or a
  // name that does not fit, or the open failure.
  CGNSSStatus SetUserLocked(const char* name, const uint8_t* values, ApplyValues apply, uint32_t selector);

  // A name fits its field: 1 to 31 characters, no CR or LF.
  static bool NameFits(std::string_view name);

  uint32_t Origin(const uint8_t* record) const { return GetLe32(record + m_shape.originOffset); }
  const char* Name(const uint8_t* record) const {
    return reinterpret_cast<const char*>(record + m_shape.nameOffset);
  }

  mutable std::mutex m_lock;
  const Shape m_shape;

 private:
  void ResetHeaderLocked();
  // Sends the query to port G and sets the checked flag.
  void AskBoardLocked();
  // Waits (without the lock) while an iteration holds the file: true when free.
  bool WaitFileFree(std::unique_lock<std::mutex>& guard);
  CGNSSStatus WriteReceptionLocked();
  void DropReceptionLocked(const char* why);
  bool ReadHeaderLocked(CGNSSTableHeader* header);
  bool WriteHeaderLocked(const CGNSSTableHeader& header);
  void LogRefusal(const char* what, const char* detail) const;

  std::string m_path;
  CGNSSTableHeader m_header;
  CGNSSFile m_file;
  uint32_t m_checked = 0;
  uint32_t m_mode = kModePredefined;

  // Reception of one list.
  int32_t m_receptionSize = 0;  // announced entries; 0 when none is running
  int32_t m_received = 0;
  std::vector<uint8_t> m_buffer;
};

// The one table of a kind, created and loaded on first use. The table holds
// its file open, so it ends only through Destroy(), which its owner calls
// while the platform's files are still there (the service's shutdown, a
// test's tear-down); a table still alive at exit is left to the process end
// and never closed from a static destructor, after the platform's state has
// gone.
template <class Table>
class CGNSSTableSingleton {
 public:
  static Table* Get() {
    std::lock_guard<std::mutex> guard(s_lock);
    if (s_table == nullptr) {
      s_table = new Table();
      s_table->LoadTable();
    }
    return s_table;
  }
  static void Destroy() {
    std::lock_guard<std::mutex> guard(s_lock);
    delete s_table;
    s_table = nullptr;
  }

 private:
  static inline std::mutex s_lock;
  static inline Table* s_table = nullptr;
};

// Reads an entry text of the board's list from left to right. Blanks are
// spaces and tabs; numbers are read in the "C" form whatever the locale.
class CGNSSEntryCursor {
 public:
  explicit CGNSSEntryCursor(std::string_view text, size_t at = 0) : m_text(text), m_at(at) {}

  // Moves just past the next occurrence of the token: false when there is none.
  bool SkipPast(std::string_view token);
  // Blanks, then the token: false (position kept) when it is not there.
  bool Expect(std::string_view token);
  // Blanks, then one finite number: false when there is none.
  bool Number(double* value);
  // `count` numbers, separated by one or more blanks.
  bool Numbers(double* values, size_t count);
  // Blanks, then CR LF.
  bool LineEnd();

  size_t Position() const { return m_at; }

 private:
  void SkipBlanks();

  std::string_view m_text;
  size_t m_at;
};

// value x scale truncated toward zero into *out: false when it does not fit
// 32 bits.
bool ScaleToInt32(double value, double scale, int32_t* out);
