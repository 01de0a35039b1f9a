/*
 * Keeps one fixed table of keywords per command class and lets handlers and their work-start
 * functions be installed into those tables at run time. Each table holds one atomic handler slot
 * and one atomic work-start slot per keyword, plus an index of packed keywords sorted for binary
 * search. The three tables are built on first use. Registration only fills slots of keywords
 * already listed, and lookups return null for an unknown class, an unknown keyword or a slot still
 * empty. In the proprietary table the interpreter's own handlers are preset by keyword.
 */
#include "IO/command/KeywordTable.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "IO/command/Handlers.h"

namespace {

constexpr CommandTableEntry kMaintenance[] = {{"IDENT", nullptr}, {"DEBUG", nullptr}};

constexpr CommandTableEntry kNmea[] = {
    {"ALM", nullptr},
    {"MSK", nullptr},
    {"GST", OnNmeaAccepted},
    {"GGA", OnNmeaAccepted},
    {"UID", OnNmeaAccepted},
};

// The proprietary keywords in table order; the interpreter's own handlers are
// set below.
constexpr const char* kProprietary[] = {
    "A2D", "ACK", "AGB", "ALM", "ANH", "ANP", "ANR", "ANT", "ATD", "ATL", "KLP",  "ATO",  "ATT",     "BAS", "BDS",
    "BLA", "BRD", "BTH", "BEEP", "CAN", "CFG", "CMR", "CMD", "CP2", "CPD", "CRT", "CST", "CTS",     "DBN", "DCR",
    "DDN", "DDS", "DIP", "DPO", "DRD", "DRI", "DST", "DSY", "DTM", "DYN", "ECP", "EFT", "ELM",     "EML", "ETH",
    "EXM", "FIL", "FLS", "FPI", "FST", "FTP", "GAL", "GGA", "GLL", "GLO", "GNS", "GPS", "GRS",     "GSA", "GST",
    "GSV", "HDB", "HDT", "INI", "KPI", "LCS", "LOG", "LTN", "LTZ", "MDM", "MDP", "MWD", "MEM",     "MSM", "MET",
    "NAK", "NME", "NMO", "NPT", "NRC", "NTR", "OBI", "OCC", "OUT", "PAR", "PEM", "PGN", "PGS",     "PHE", "PMU",
    "POP", "POS", "PPS", "PRI", "PRT", "PTT", "PWR", "RAW", "RCP", "REC", "REF", "RFB", "RFM",     "RFT", "RWO",
    "RDP", "RID", "RRE", "RMC", "RNX", "RST", "RTC", "RXC", "SAT", "SBA", "SBO", "SES", "SGA",     "SGL", "SGP",
    "SIT", "SNM", "SOM", "SPD", "SPY", "STI", "SVM", "TCP", "TEST", "TLT", "UDP", "UNI", "UNT",    "UPI", "UPL",
    "USB", "UTS", "VEC", "VERSION", "VTG", "WAK", "WARN", "WEB", "WTI", "XDR", "ZDA",
};
// Any added or removed proprietary keyword must update this count.
static_assert(std::size(kProprietary) == 146);

constexpr const char* kReplyOnly[] = {"BLA", "FPI", "FST", "LTN", "PRI", "UNI", "UPI"};
constexpr const char* kRefused[] = {"CST", "DST", "EFT", "EML", "EXM", "FTP", "RXC",
                                    "SBO", "SES", "SPD", "UPL", "USB", "WEB"};

// No packed keyword of 1 to 7 characters can equal this value, because the top byte of a real key
// is always zero.
constexpr uint64_t kNoKey = ~uint64_t{0};

// A keyword of 1 to 7 characters packed into one word; kNoKey otherwise.
uint64_t PackKeyword(const char* keyword) {
  if (keyword == nullptr || keyword[0] == '\0') return kNoKey;
  uint64_t key = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    const auto c = static_cast<uint8_t>(keyword[i]);
    if (c == 0) return key;
    key |= uint64_t{c} << (8 * i);
  }
  return kNoKey;
}

class KeywordTable {
 public:
  // m_count is declared before the arrays, so it is set before it sizes them.
  explicit KeywordTable(const std::vector<CommandTableEntry>& entries)
      : m_count(static_cast<uint32_t>(entries.size())),
        m_handlers(new std::atomic<CommandHandler>[m_count]),
        m_starts(new std::atomic<CommandWorkStart>[m_count]) {
    for (uint32_t i = 0; i < m_count; ++i) {
      m_handlers[i].store(entries[i].handler, std::memory_order_relaxed);
      m_starts[i].store(nullptr, std::memory_order_relaxed);
      // The index pairs each packed key with its table position. Sorting orders the pairs by key,
      // which is not alphabetical order but is all the binary search needs.
      m_index.push_back({PackKeyword(entries[i].keyword), i});
    }
    // Keywords are unique, so the first equal entry of the table is the only one.
    std::sort(m_index.begin(), m_index.end());
  }

  std::atomic<CommandHandler>* Find(const char* keyword) const {
    const int32_t at = IndexOf(keyword);
    return at >= 0 ? &m_handlers[at] : nullptr;
  }

  std::atomic<CommandWorkStart>* FindStarts(const char* keyword) const {
    const int32_t at = IndexOf(keyword);
    return at >= 0 ? &m_starts[at] : nullptr;
  }

 private:
  int32_t IndexOf(const char* keyword) const {
    const uint64_t key = PackKeyword(keyword);
    if (key == kNoKey) return -1;
    // Searching for {key, 0} lands on the first pair with that key, since every position is at
    // least 0.
    const auto it = std::lower_bound(m_index.begin(), m_index.end(), std::pair<uint64_t, uint32_t>{key, 0});
    return it != m_index.end() && it->first == key ? static_cast<int32_t>(it->second) : -1;
  }

  uint32_t m_count;
  std::unique_ptr<std::atomic<CommandHandler>[]> m_handlers;
  std::unique_ptr<std::atomic<CommandWorkStart>[]> m_starts;
  std::vector<std::pair<uint64_t, uint32_t>> m_index;
};

std::vector<CommandTableEntry> ProprietaryEntries() {
  std::vector<CommandTableEntry> entries;
  for (const char* keyword : kProprietary) {
    CommandHandler handler = nullptr;
    if (std::string_view(keyword) == "ACK") handler = OnCommandAck;
    if (std::string_view(keyword) == "NAK") handler = OnCommandNak;
    for (const char* k : kReplyOnly) {
      if (std::string_view(keyword) == k) handler = OnCommandReplyOnly;
    }
    // This loop runs after the reply-only loop, so a keyword listed in both would end up refused.
    for (const char* k : kRefused) {
      if (std::string_view(keyword) == k) handler = OnCommandRefused;
    }
    entries.push_back({keyword, handler});
  }
  return entries;
}

// The tables are function-local statics, built once on the first call with thread-safe
// initialisation.
const KeywordTable* TableOf(int32_t commandClass) {
  static const KeywordTable maintenance({std::begin(kMaintenance), std::end(kMaintenance)});
  static const KeywordTable nmea({std::begin(kNmea), std::end(kNmea)});
  static const KeywordTable proprietary(ProprietaryEntries());
  switch (commandClass) {
    case kCommandClassMaintenance: return &maintenance;
    case kCommandClassNmea: return &nmea;
    case kCommandClassProprietary: return &proprietary;
    default: return nullptr;
  }
}

}  // namespace

// RefusedAsStartingWork treats any count of 0 or more as starting work and shows that many
// argument fields. This function therefore marks every line of its keyword while naming none of
// its arguments.
int StartsWorkAlways(const CommandRecord& /*record*/) { return 0; }

bool RegisterCommandHandler(int32_t commandClass, const char* keyword, CommandHandler handler) {
  return RegisterCommandHandler(commandClass, keyword, handler, nullptr);
}

bool RegisterCommandHandler(int32_t commandClass, const char* keyword, CommandHandler handler,
                            CommandWorkStart starts) {
  const KeywordTable* table = TableOf(commandClass);
  std::atomic<CommandHandler>* slot = table != nullptr ? table->Find(keyword) : nullptr;
  if (slot == nullptr) return false;
  // What the lines start is in place before the handler that starts it.
  table->FindStarts(keyword)->store(handler != nullptr ? starts : nullptr, std::memory_order_release);
  slot->store(handler, std::memory_order_release);
  return true;
}

CommandWorkStart FindCommandWorkStart(int32_t commandClass, const char* keyword) {
  const KeywordTable* table = TableOf(commandClass);
  std::atomic<CommandWorkStart>* slot = table != nullptr ? table->FindStarts(keyword) : nullptr;
  return slot != nullptr ? slot->load(std::memory_order_acquire) : nullptr;
}

// Returns null also for a listed keyword without a handler, such as the NMEA "ALM"; the dispatcher
// treats that like an unknown keyword.
CommandHandler FindCommandHandler(int32_t commandClass, const char* keyword) {
  const KeywordTable* table = TableOf(commandClass);
  std::atomic<CommandHandler>* slot = table != nullptr ? table->Find(keyword) : nullptr;
  return slot != nullptr ? slot->load(std::memory_order_acquire) : nullptr;
}
