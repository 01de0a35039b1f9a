// The NMEA output settings NME, NMO, NPT and PTT, and the on-demand sentence
// queries ($PQRVQ,GGA and its siblings). The settings live in groups 7, 8 and
// 99 of the configuration store, which the "Pvt out" task watches; a query
// only posts a request to that task.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/Receiver.h"
#include "commands/GnssCommandSupport.h"
#include "commands/OutputSettings.h"
#include "commands/GnssCommands.h"
#include "commands/ReceiverCommands.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "config/WriteBatch.h"
#include "gnss/BoardOutputs.h"
#include "output/OutputMessage.h"
#include "output/PvtOutTask.h"
#include "platform/Clock.h"
#include "record/MassStorage.h"
#include "record/StorageManager.h"
#include "runtime/MailBox.h"

using gnsscmd::Model;

namespace {

constexpr uint32_t kNmeaNoSlot = 23;
constexpr uint32_t kRowPtt = 0;  // rows of group 8
constexpr uint32_t kRowTtt = 1;
constexpr uint32_t kAllModels = 0;

// Model gates: a bit per model type 1, 2 and 3; kAllModels accepts every type.
constexpr uint32_t M1 = 1u << 1, M2 = 1u << 2, M3 = 1u << 3;

// A gate of 0 accepts any model, even one outside 1..3; otherwise the model must be 1..3 with its
// bit set. Example: gate M1|M2 is 6; model 2 tests 1<<2 = 4 and passes, model 3 tests 8 and fails,
// and model 0 fails.
bool ModelAccepts(uint32_t gate, uint32_t model) {
  if (gate == kAllModels) return true;
  return model >= 1 && model <= 3 && (gate & (1u << model)) != 0;
}


// ---------------------------------------------------------------------------
// Rows and slots

enum class RowTable : uint8_t { kSentences, kEvents };

// One NME keyword: table picks the store group that holds its switch (sentence enables or event
// enables), row is its row in that group, and gate lists the model types that accept it.
struct NmeaRow {
  const char* keyword;
  RowTable table;
  uint32_t row;
  uint32_t gate;
};

// The keywords NME accepts, with their rows and model gates.
constexpr NmeaRow kNmeaRows[] = {
    {"ALM", RowTable::kSentences, kOutAlm, kAllModels}, {"DTM", RowTable::kSentences, kOutDtm, kAllModels},
    {"GGA", RowTable::kSentences, kOutGga, kAllModels}, {"GLL", RowTable::kSentences, kOutGll, kAllModels},
    {"GNS", RowTable::kSentences, kOutGns, kAllModels}, {"GRS", RowTable::kSentences, kOutGrs, kAllModels},
    {"GSA", RowTable::kSentences, kOutGsa, kAllModels}, {"GST", RowTable::kSentences, kOutGst, kAllModels},
    {"GSV", RowTable::kSentences, kOutGsv, kAllModels}, {"HDT", RowTable::kSentences, kOutHdt, kAllModels},
    {"RMC", RowTable::kSentences, kOutRmc, kAllModels}, {"VTG", RowTable::kSentences, kOutVtg, kAllModels},
    {"XDR", RowTable::kSentences, kOutXdr, kAllModels}, {"ZDA", RowTable::kSentences, kOutZda, kAllModels},
    {"A2D", RowTable::kSentences, kOutA2d, M3},         {"ATT", RowTable::kSentences, kOutAtt, kAllModels},
    {"CRT", RowTable::kSentences, kOutCrt, kAllModels}, {"DCR", RowTable::kSentences, kOutDcr, kAllModels},
    {"DDS", RowTable::kSentences, kOutDds, kAllModels}, {"DPO", RowTable::kSentences, kOutDpo, kAllModels},
    {"OBI", RowTable::kSentences, kOutObi, M3},         {"POS", RowTable::kSentences, kOutPos, kAllModels},
    {"RRE", RowTable::kSentences, kOutRre, kAllModels}, {"SAT", RowTable::kSentences, kOutSat, kAllModels},
    {"SGA", RowTable::kSentences, kOutSga, M1 | M2},    {"SGL", RowTable::kSentences, kOutSgl, kAllModels},
    {"SGP", RowTable::kSentences, kOutSgp, kAllModels}, {"VEC", RowTable::kSentences, kOutVec, kAllModels},
    {"WTI", RowTable::kSentences, kOutWti, M3},         {"LTN", RowTable::kSentences, kOutLtn, kAllModels},
    {"LT2", RowTable::kSentences, kOutLt2, kAllModels}, {"PTT", RowTable::kEvents, kRowPtt, M1 | M2},
    {"TTT", RowTable::kEvents, kRowTtt, M2},
};

// Stops at the first keyword match, so a keyword that exists but is gated off for this model
// returns null, and NME refuses it as if it were unknown.
const NmeaRow* FindRow(const char* keyword, uint32_t model) {
  if (keyword == nullptr) return nullptr;
  for (const NmeaRow& row : kNmeaRows) {
    if (std::strcmp(row.keyword, keyword) == 0) return ModelAccepts(row.gate, model) ? &row : nullptr;
  }
  return nullptr;
}

// A one-letter port name, its output slot and the model types that accept it; no letter in the
// table maps to slot 3.
struct SlotLetter {
  const char* letter;
  uint32_t slot;
  uint32_t gate;
};

constexpr SlotLetter kNmeaSlots[] = {
    {"A", 0, kAllModels}, {"B", 1, M2 | M3}, {"C", 2, kAllModels}, {"E", 4, kAllModels}, {"F", 5, M2 | M3},
    {"I", 6, M2 | M3},    {"M", 7, kAllModels}, {"O", 8, M3},      {"P", 9, M2},          {"Q", 10, M2},
    {"S", 11, M3},        {"U", 12, kAllModels}, {"R", 13, M1 | M2},
};

// The output slot of a port letter ("A", "I3"), or 23 when the model does
// not accept it.
uint32_t NmeaPortLetterToSlot(const char* letter, uint32_t model) {
  if (letter == nullptr) return kNmeaNoSlot;
  for (const SlotLetter& s : kNmeaSlots) {
    if (std::strcmp(s.letter, letter) == 0) {
      // Other model types accept only the letters of every model.
      return ModelAccepts(s.gate, model) || (model == 0 || model > 3 ? s.gate == kAllModels : false) ? s.slot : kNmeaNoSlot;
    }
  }
  // Clients I1..I9 of the server port exist only on model type 2 and take slots 14..22, just below
  // kNmeaNoSlot: "I3" gives 13 + 3 = 16.
  if (letter[0] == 'I' && letter[1] >= '1' && letter[1] <= '9' && letter[2] == '\0' && model == 2) {
    return 13 + static_cast<uint32_t>(letter[1] - '0');
  }
  return kNmeaNoSlot;
}

// ---------------------------------------------------------------------------
// Periods

bool NoPeriod(const NmeaRow& row) {
  // Event rows (PTT, TTT) and XDR carry no period, so NmeSwitch stores only their switch.
  return row.table == RowTable::kEvents || (row.table == RowTable::kSentences && row.row == kOutXdr);
}
// WTI and DDS take no period below one second: NmeSwitch refuses such a period, and
// NmeCommonPeriod skips these rows when the common period is under 1.
bool WholeSecondsOnly(const NmeaRow& row) { return row.table == RowTable::kSentences && (row.row == kOutWti || row.row == kOutDds); }

// Any store failure becomes CGNSSStatusRefused. For ALM, a failure on one slot ends the loop, and
// the slots before it keep the new period.
CGNSSStatus WritePeriod(const NmeaRow& row, uint32_t slot, double period) {
  if (row.row == kOutAlm) {
    // ALM keeps one period for all slots.
    for (uint32_t e = 0; e < kNmeaOutputSlots; ++e) {
      if (cfg::Set(cfg::outputNMEAMsg::outputRate, period, kOutAlm, e, false) != CGNSSStatusOk) return CGNSSStatusRefused;
    }
    return CGNSSStatusOk;
  }
  return cfg::Set(cfg::outputNMEAMsg::outputRate, period, row.row, slot, false) == CGNSSStatusOk ? CGNSSStatusOk
                                                                                                : CGNSSStatusRefused;
}

// Event rows are addressed by kRowPtt/kRowTtt and sentence rows by the kOut rows; both store the
// ON/OFF text as given.
CGNSSStatus WriteSwitch(const NmeaRow& row, uint32_t slot, const char* onOff) {
  const CGNSSStatus status = row.table == RowTable::kEvents
                                 ? cfg::Set(cfg::outputEVENTMsg::enable, onOff, row.row, slot)
                                 : cfg::Set(cfg::outputNMEAMsg::enable, onOff, row.row, slot);
  return status == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
}

// Exact, case-sensitive match, so "on" is refused.
bool IsSwitch(const char* text) { return std::strcmp(text, "ON") == 0 || std::strcmp(text, "OFF") == 0; }

// ---------------------------------------------------------------------------
// NME

CommandStatus NmeAllOff(const CGNSSValue& port, uint32_t model) {
  // $PQRVS,NME,ALL,<port>,OFF. Every sentence row except kOutPbn is switched off on the port's
  // slot, then the event rows the model has. Store results are ignored, so one refused row does
  // not stop the rest, and the answer is Ok.
  const uint32_t slot = NmeaPortLetterToSlot(port.AsString(), model);
  if (slot == kNmeaNoSlot) return CGNSSStatusRefused;
  for (uint32_t row = 0; row < kOutputKinds; ++row) {
    if (row != kOutPbn) (void)cfg::Set(cfg::outputNMEAMsg::enable, "OFF", row, slot);
  }
  // PTT exists on model types 1 and 2 and TTT only on 2, as in the gates of kNmeaRows.
  if (model == 1 || model == 2) (void)cfg::Set(cfg::outputEVENTMsg::enable, "OFF", kRowPtt, slot);
  if (model == 2) (void)cfg::Set(cfg::outputEVENTMsg::enable, "OFF", kRowTtt, slot);
  return CGNSSStatusOk;
}

// The common period is stored first and then copied into each slot's rows. A failure part way
// returns Refused, and the common value and the rows already written stay changed.
CommandStatus NmeCommonPeriod(double period) {
  if (!OutputPeriodAccepted(period)) return CGNSSStatusRefused;
  if (cfg::Set(cfg::per_output_message::nme_per, period) != CGNSSStatusOk) return CGNSSStatusRefused;
  for (uint32_t slot = 0; slot < kNmeaOutputSlots; ++slot) {
    for (uint32_t row = 0; row < kOutputKinds; ++row) {
      // PBN never gets a period. WTI and DDS keep their own period when the common one is under a
      // second: 0.5 skips them, while 2 sets them too.
      if (row == kOutPbn || (period < 1.0 && (row == kOutWti || row == kOutDds))) continue;
      if (cfg::Set(cfg::outputNMEAMsg::outputRate, period, row, slot, false) != CGNSSStatusOk) return CGNSSStatusRefused;
    }
  }
  return CGNSSStatusOk;
}

// $PQRVS,NME,<keyword>,<port>[,ON|OFF[,period]]. values[0] is the keyword, values[1] the port
// letter, values[2] the switch and values[3] the period.
CommandStatus NmeSwitch(const CommandRecord& record, uint32_t model) {
  CGNSSValue values[4];
  if (ParseArgs(record, "%s08,%s08,%s08,%f64", values) != CGNSSStatusOk) return CGNSSStatusRefused;
  const NmeaRow* row = FindRow(values[0].AsString(), model);
  const uint32_t slot = NmeaPortLetterToSlot(values[1].AsString(), model);
  if (row == nullptr || slot == kNmeaNoSlot) return CGNSSStatusRefused;
  const bool switchGiven = values[2].status == CGNSSStatusOk;
  // The switch word is checked before the period is stored: a refused
  // command leaves the period as it was. An empty period at the end is not
  // given.
  if (switchGiven && !IsSwitch(values[2].AsString())) return CGNSSStatusRefused;
  // With three fields there is no period field, and the row gets one of the defaults below. With
  // four fields, an empty fourth field stores nothing.
  const bool fourFields = record.fieldCount == 4;
  const bool periodGiven = fourFields && values[3].status == CGNSSStatusOk;

  // Read before any write: whether ALM was ON with period 0 on this slot. The last step uses it to
  // decide whether to ask the board for the almanac again.
  bool almWasOnAtZero = false;
  if (row->row == kOutAlm && row->table == RowTable::kSentences) {
    almWasOnAtZero = cfg::Is(cfg::outputNMEAMsg::enable, "ON", kOutAlm, slot) &&
                     cfg::Get(cfg::outputNMEAMsg::outputRate, kOutAlm, slot) == 0.0;
  }
  if (!NoPeriod(*row)) {
    if (fourFields) {
      const double period = values[3].AsDouble();
      // Example: DDS with 0.5 is refused by the whole-seconds rule. GGA with 0.5 passes, because
      // OutputPeriodAccepted takes 0.5*100 = 50, a multiple of 10.
      if (periodGiven && ((WholeSecondsOnly(*row) && period < 1.0) || !OutputPeriodAccepted(period))) {
        return CGNSSStatusRefused;
      }
      if (periodGiven && WritePeriod(*row, slot, period) != CGNSSStatusOk) return CGNSSStatusRefused;
    } else if (row->row == kOutAlm) {
      if (switchGiven && std::strcmp(values[2].AsString(), "ON") == 0 && WritePeriod(*row, slot, 0.0) != CGNSSStatusOk) {
        return CGNSSStatusRefused;
      }
    } else {
      // Other rows with no period field take the common NME period. A whole-seconds row keeps its
      // own period while the common one is below 1.
      const double common = cfg::Get(cfg::per_output_message::nme_per);
      if ((common >= 1.0 || !WholeSecondsOnly(*row)) && WritePeriod(*row, slot, common) != CGNSSStatusOk) {
        return CGNSSStatusRefused;
      }
    }
  }
  // A bare keyword and port, or an empty switch field, changes only the period.
  if (!switchGiven) return CGNSSStatusOk;
  if (!IsSwitch(values[2].AsString()) || WriteSwitch(*row, slot, values[2].AsString()) != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  // Only the three-field ON form of ALM, on a slot where ALM was already ON at period 0, asks the
  // board again; switching ALM ON from OFF skips this call.
  if (!fourFields && row->table == RowTable::kSentences && row->row == kOutAlm && almWasOnAtZero &&
      std::strcmp(values[2].AsString(), "ON") == 0) {
    EnableGnssAlmanacOutput();  // ask the board for the almanac again
  }
  return CGNSSStatusOk;
}

// ---------------------------------------------------------------------------
// NMO

bool ListedInNmo(uint32_t row, uint32_t model) {
  // MSG, PBN and LT2 are never listed. A2D, OBI and WTI are listed only on model 3, and SGA on
  // every model but 3.
  if (row == kOutMsg || row == kOutPbn || row == kOutLt2) return false;
  if ((row == kOutA2d || row == kOutObi || row == kOutWti) && model != 3) return false;
  if (row == kOutSga && model == 3) return false;
  return true;
}

const char* NmoKeyword(uint32_t row) { return OutputSentenceName(row); }

// $PQRVQ,NMO,<port> answers one line: the letter, its OutputPortState, the common period (%06.2f,
// e.g. 001.00), the entry count, then keyword,period pairs and the event switches.
CommandStatus NmoList(CGNSSPortStream& port, const CommandRecord& record, uint32_t model) {
  CGNSSValue values[1];
  if (ParseArgs(record, "%s08", values) != CGNSSStatusOk || values[0].status != CGNSSStatusOk) return CGNSSStatusRefused;
  const char* letter = values[0].AsString();
  const uint32_t slot = NmeaPortLetterToSlot(letter, model);
  if (slot == kNmeaNoSlot) return CGNSSStatusRefused;
  // The announced count is fixed per model type and is not counted from the rows the loop writes.
  const int entries = model == 1 ? 28 : (model == 2 || model == 3) ? 29 : 27;
  char head[96];
  std::snprintf(head, sizeof head, "$PQRVR,NMO,%s,%d,%06.2f,%d", letter, OutputPortState(letter),
                cfg::Get(cfg::per_output_message::nme_per), entries);
  std::string text = head;
  // Rows 0..kOutLtn are walked in store row order, so the pairs follow row numbers.
  for (uint32_t row = 0; row <= kOutLtn; ++row) {
    if (!ListedInNmo(row, model)) continue;
    // XDR reports 1 for any stored value but OFF. The other rows need exactly ON to show a period;
    // any other value shows 0.00.
    const bool on = !cfg::Is(cfg::outputNMEAMsg::enable, "OFF", row, slot);
    char entry[48];
    if (row == kOutXdr) {
      std::snprintf(entry, sizeof entry, ",XDR,%d", on ? 1 : 0);
    } else if (!cfg::Is(cfg::outputNMEAMsg::enable, "ON", row, slot)) {
      std::snprintf(entry, sizeof entry, ",%s,0.00", NmoKeyword(row));
    } else if (row == kOutAlm) {
      // While ON, ALM always shows 3600, whatever period is stored.
      std::snprintf(entry, sizeof entry, ",ALM,3600");
    } else {
      std::snprintf(entry, sizeof entry, ",%s,%.2f", NmoKeyword(row), cfg::Get(cfg::outputNMEAMsg::outputRate, row, slot));
    }
    text += entry;
  }
  // An event reports 0 only when it is stored as OFF.
  auto eventOn = [slot](uint32_t row) { return cfg::Is(cfg::outputEVENTMsg::enable, "OFF", row, slot) ? 0 : 1; };
  if (model == 1 || model == 2) text += ",PTT," + std::to_string(eventOn(kRowPtt));
  if (model == 2) text += ",TTT," + std::to_string(eventOn(kRowTtt));
  return port.SendAnswer(text.c_str(), 1);
}

// ---------------------------------------------------------------------------
// PTT

constexpr uint8_t kBoardPort = 'G';

// $PQRVQ,PTT[,<port>]. Without a field, the asking port's own letter picks the slot through
// kAsking; with one field, the named port gives the slot, and its first character gives the
// letter.
CommandStatus PttQuery(CGNSSPortStream& port, const CommandRecord& record, uint32_t model) {
  uint8_t letter = port.Letter();
  uint32_t slot = kNmeaNoSlot;
  if (record.fieldCount == 0) {
    static constexpr char kAsking[] = "ABCEFIMPQUR";
    // kAskingSlots[i] is the slot of kAsking[i]: "I" at index 5 gives slot 6, the same slot
    // kNmeaSlots gives.
    static constexpr uint32_t kAskingSlots[] = {0, 1, 2, 4, 5, 6, 7, 9, 10, 12, 13};
    const char* at = std::strchr(kAsking, letter);
    // Letter 0 is tested first because strchr with 0 finds the string's terminator, and index 11
    // would fall past kAskingSlots.
    if (letter == 0 || at == nullptr) return CGNSSStatusRefused;
    slot = kAskingSlots[at - kAsking];
  } else {
    CGNSSValue values[1];
    if (ParseArgs(record, "%s08", values) != CGNSSStatusOk || values[0].status != CGNSSStatusOk) return CGNSSStatusRefused;
    slot = NmeaPortLetterToSlot(values[0].AsString(), model);
    if (slot == kNmeaNoSlot) return CGNSSStatusRefused;
    // Only the first character is kept, so "I3" is passed on as 'I' and the client is found
    // through the slot.
    letter = static_cast<uint8_t>(values[0].AsString()[0]);
  }
  CGNSSStream* board = GetStreamByPort(kBoardPort);
  auto* boardPort = dynamic_cast<CGNSSPortStream*>(board);
  // The board port is armed with the slot, letter and client bit only while PTT is OFF on that
  // slot.
  if (boardPort != nullptr && cfg::Is(cfg::outputEVENTMsg::enable, "OFF", kRowPtt, slot)) {
    // A client of the server port is selected by its number, the digit that
    // names its slot ("I3": client 3, bit 3), as every output writes it.
    const uint32_t client =
        slot >= kNmeaFirstClientSlot ? OutputClientNumber(cfg::Get(cfg::outputEVENTMsg::ident_port, kRowPtt, slot, '\0')) : 0;
    const uint32_t clientBit = OutputClientBit(client);
    boardPort->ArmEventAnswer(0, slot, letter, clientBit);
  }
  bool anyOn = false;
  // Stops at the first slot that has PTT stored ON.
  for (uint32_t s = 0; s < kNmeaOutputSlots && !anyOn; ++s) anyOn = cfg::Is(cfg::outputEVENTMsg::enable, "ON", kRowPtt, s);
  // While some slot has PTT on, the board sends it already.
  if (!anyOn && board != nullptr) board->WriteString("$PQRVQ,PTT\r\n", 0, CGNSSStream::kMirrorB);
  // The handler sends no answer line itself and returns CGNSSStatusAnswered in every case, even
  // when no board port exists.
  return CGNSSStatusAnswered;
}

// ---------------------------------------------------------------------------
// On-demand queries

enum class QueryPattern : uint8_t { kQ, kS, kP };

// pattern picks the forms OnQuery accepts: kQ and kP also accept a reply-mode record without
// acting on it, kS takes only a bare query, and kP may name a port.
struct QueryRow {
  const char* keyword;
  uint32_t kind;
  QueryPattern pattern;
  uint32_t gate;  // models on which the keyword exists
};

// Every keyword here is registered to OnQuery, which looks the record's keyword up again in this
// table.
constexpr QueryRow kQueries[] = {
    {"DTM", kOutDtm, QueryPattern::kS, kAllModels}, {"GGA", kOutGga, QueryPattern::kQ, kAllModels},
    {"GLL", kOutGll, QueryPattern::kQ, kAllModels}, {"GRS", kOutGrs, QueryPattern::kQ, kAllModels},
    {"GSA", kOutGsa, QueryPattern::kQ, kAllModels}, {"GST", kOutGst, QueryPattern::kQ, kAllModels},
    {"GSV", kOutGsv, QueryPattern::kQ, kAllModels}, {"HDT", kOutHdt, QueryPattern::kS, kAllModels},
    {"RMC", kOutRmc, QueryPattern::kQ, kAllModels}, {"VTG", kOutVtg, QueryPattern::kQ, kAllModels},
    {"ZDA", kOutZda, QueryPattern::kS, kAllModels}, {"A2D", kOutA2d, QueryPattern::kQ, M3},
    {"ATT", kOutAtt, QueryPattern::kS, M1 | M2},    {"CRT", kOutCrt, QueryPattern::kP, kAllModels},
    {"DCR", kOutDcr, QueryPattern::kP, kAllModels}, {"DDS", kOutDds, QueryPattern::kQ, kAllModels},
    {"DPO", kOutDpo, QueryPattern::kQ, kAllModels}, {"RRE", kOutRre, QueryPattern::kQ, kAllModels},
    {"SAT", kOutSat, QueryPattern::kQ, kAllModels}, {"SGA", kOutSga, QueryPattern::kQ, M1 | M2},
    {"SGL", kOutSgl, QueryPattern::kQ, kAllModels}, {"SGP", kOutSgp, QueryPattern::kQ, kAllModels},
    {"VEC", kOutVec, QueryPattern::kS, kAllModels}, {"WTI", kOutWti, QueryPattern::kQ, M3},
    {"ALM", kOutAlm, QueryPattern::kS, kAllModels},
};

// OnQuery sleeps this long between starting the WTI request and posting the query.
constexpr uint32_t kWtiPauseMs = 300;
// OnAlmanacQuery sleeps this long after writing the ALM query to the board.
constexpr uint32_t kAlmanacPauseMs = 50;

// The kind travels as the 4-byte payload, with the letter of the port that is to get the sentence.
void PostOnDemand(uint8_t letter, uint32_t kind) {
  // A full mailbox raises its own alarm; the query is still accepted.
  (void)SendMail(GetMailBox(kPvtOutMailBox), kPvtOutOnDemand, letter, sizeof kind, &kind);
}

// CRT and DCR: the port that gets the sentence, the asking one unless a
// letter A..G is given (D refused on model type 3, B on the others); 0 when
// refused.
uint8_t CartesianPort(const CGNSSPortStream& port, const CommandRecord& record, uint32_t model) {
  // Without a field the asking port gets the sentence; more than one field is refused.
  if (record.fieldCount == 0) return port.Letter();
  CGNSSValue values[1];
  if (record.fieldCount != 1 || ParseArgs(record, "%c08", values) != CGNSSStatusOk) return 0;
  if (values[0].status != CGNSSStatusOk) return port.Letter();  // an empty field
  const char letter = values[0].value.c;
  // Example: "D" gives 0 on model 3 and 'D' on model 1; "H" gives 0 on any model.
  if (letter < 'A' || letter > 'G' || letter == (model == 3 ? 'D' : 'B')) return 0;
  return static_cast<uint8_t>(letter);
}

// $PQRVS,VEC,<TT|FST>: the store's range check decides.
CommandStatus OnVecSet(const CommandRecord& record) {
  CGNSSValue values[1];
  if (record.fieldCount != 1 || ParseArgs(record, "%s08", values) != CGNSSStatusOk ||
      values[0].status != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  // The store's status is returned as it is, so a value out of range answers with whatever status
  // the store gives.
  return cfg::Set(cfg::VEC_mode::state, values[0].AsString());
}

// $PQRVQ,ALM: arms the one-shot relay of the port, then asks the board.
CommandStatus OnAlmanacQuery(const CGNSSPortStream& port) {
  (void)SendMail(GetMailBox(kPvtOutMailBox), kPvtOutAlmanacOnce, port.Letter(), 0, nullptr);
  if (CGNSSStream* board = GetStreamByPort(kBoardPort)) board->WriteString("$PQRVQ,ALM\r\n", 0, CGNSSStream::kMirrorB);
  platform::SleepMs(kAlmanacPauseMs);
  return CGNSSStatusOk;
}

// Scans the whole table. The keywords are distinct, so at most one row matches.
CommandStatus OnQuery(CGNSSPortStream& port, CommandRecord& record) {
  const QueryRow* row = nullptr;
  for (const QueryRow& q : kQueries) {
    if (std::strcmp(q.keyword, record.keyword) == 0) row = &q;
  }
  const uint32_t model = Model();
  if (row == nullptr || !ModelAccepts(row->gate, model)) return CGNSSStatusRefused;
  // ZDA's set form is the user's date and time, VEC's the vector mode.
  if (row->kind == kOutZda && record.mode == kCommandModeSet) return OnZdaSet(port, record);
  if (row->kind == kOutVec && record.mode == kCommandModeSet) return OnVecSet(record);
  uint8_t letter = port.Letter();
  switch (row->pattern) {
    // kQ: a reply is accepted and dropped. Only a query posts, and it must have no fields unless
    // the keyword is A2D.
    case QueryPattern::kQ:
      if (record.mode == kCommandModeReply) return CGNSSStatusOk;
      // A2D does not look at its fields.
      if (record.mode != kCommandModeQuery || (record.fieldCount != 0 && row->kind != kOutA2d)) {
        return CGNSSStatusRefused;
      }
      break;
    // kS: only a query with no fields; reply mode is refused.
    case QueryPattern::kS:
      if (record.mode != kCommandModeQuery || record.fieldCount != 0) return CGNSSStatusRefused;
      break;
    // kP: a reply is accepted and dropped; a query may name the port that gets the sentence.
    case QueryPattern::kP:
      if (record.mode == kCommandModeReply) return CGNSSStatusOk;
      if (record.mode != kCommandModeQuery) return CGNSSStatusRefused;
      letter = CartesianPort(port, record, model);
      if (letter == 0) return CGNSSStatusRefused;
      break;
  }
  // ALM takes the relay path and posts no on-demand request.
  if (row->kind == kOutAlm) return OnAlmanacQuery(port);
  // The WTI request is started and the pause taken before the on-demand request is posted.
  if (row->kind == kOutWti) {
    if (gl_Receiver != nullptr) gl_Receiver->StartWtiRequest();
    platform::SleepMs(kWtiPauseMs);
  }
  PostOnDemand(letter, row->kind);
  return CGNSSStatusOk;
}

}  // namespace

// ---------------------------------------------------------------------------
// Handlers

CommandStatus OnCommandNME(CGNSSPortStream& /*port*/, CommandRecord& record) {
  // Only set mode is accepted.
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  const uint32_t model = Model();
  CGNSSValue values[4];
  // The field count picks the form: 2 is PER,<period>; 3 is ALL,<port>,OFF or
  // <keyword>,<port>,<switch>; 4 adds a period.
  switch (record.fieldCount) {
    case 2:
      if (ParseArgs(record, "PER,%f64", values) != CGNSSStatusOk || values[1].status != CGNSSStatusOk) {
        return CGNSSStatusRefused;
      }
      return NmeCommonPeriod(values[1].AsDouble());
    case 3:
      // When the ALL pattern does not match, the same three fields are tried as keyword, port and
      // switch. ALL is not in kNmeaRows, so an ALL form that fails here is refused.
      if (ParseArgs(record, "ALL,%s08,OFF", values) == CGNSSStatusOk && values[1].status == CGNSSStatusOk) {
        return NmeAllOff(values[1], model);
      }
      return NmeSwitch(record, model);
    case 4: return NmeSwitch(record, model);
    default: return CGNSSStatusRefused;
  }
}

CommandStatus OnCommandNMO(CGNSSPortStream& port, CommandRecord& record) {
  // Only $PQRVQ,NMO,<port>.
  if (record.mode != kCommandModeQuery || record.fieldCount != 1) return CGNSSStatusRefused;
  return NmoList(port, record, Model());
}

CommandStatus OnCommandNPT(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeSet) {
    CGNSSValue values[2];
    if (record.fieldCount != 2 || ParseArgs(record, "%u32,%u32", values) != CGNSSStatusOk ||
        values[0].status != CGNSSStatusOk || values[1].status != CGNSSStatusOk) {
      return CGNSSStatusRefused;
    }
    const uint32_t a = values[0].AsUInt32(), b = values[1].AsUInt32();
    // Values up to 255 fit the uint8_t items. A larger value passes the parser but returns
    // CGNSSStatusFailed, and nothing is written.
    if (a > 255 || b > 255) return CGNSSStatusFailed;  // outside the items' range
    // Both items go into one batch. The two Set results are not checked; the status of Commit is
    // the answer.
    cfg::WriteBatch batch;
    (void)batch.Set(cfg::npt::nmea_like_mode, static_cast<uint8_t>(a));
    (void)batch.Set(cfg::npt::nmea_mode, static_cast<uint8_t>(b));
    return batch.Commit();
  }
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) {
    char text[48];
    std::snprintf(text, sizeof text, "$PQRVR,NPT,%d,%d", cfg::Get(cfg::npt::nmea_like_mode), cfg::Get(cfg::npt::nmea_mode));
    return port.SendAnswer(text, 1);
  }
  return CGNSSStatusRefused;
}

CommandStatus OnCommandPTT(CGNSSPortStream& port, CommandRecord& record) {
  const uint32_t model = Model();
  // PTT is refused on model 3, for any mode but query and for more than one field.
  if (model == 3 || record.mode != kCommandModeQuery || record.fieldCount > 1) return CGNSSStatusRefused;
  return PttQuery(port, record, model);
}

void RegisterNmeaOutputCommands() {
  RegisterCommandHandler(kCommandClassProprietary, "NME", OnCommandNME);
  RegisterCommandHandler(kCommandClassProprietary, "NMO", OnCommandNMO);
  RegisterCommandHandler(kCommandClassProprietary, "NPT", OnCommandNPT);
  RegisterCommandHandler(kCommandClassProprietary, "PTT", OnCommandPTT);
  // Every query keyword shares the one handler OnQuery.
  for (const QueryRow& row : kQueries) RegisterCommandHandler(kCommandClassProprietary, row.keyword, OnQuery);
}
