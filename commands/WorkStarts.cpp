#include "commands/WorkStarts.h"

#include <cstring>

namespace {

constexpr int kStartsNothing = -1;

// Field i of the line is `text` (an empty field is "").
bool WorkField(const CommandRecord& record, int i, const char* text) {
  if (i >= record.fieldCount) return false;
  const char* field = record.fields[i] != nullptr ? record.fields[i] : "";
  return std::strcmp(field, text) == 0;
}

bool IsSetLine(const CommandRecord& record) { return record.mode == kCommandModeSet; }

// A set line whose first field is `word`: named by it.
int SetLineWith(const CommandRecord& record, const char* word) {
  return IsSetLine(record) && WorkField(record, 0, word) ? 1 : kStartsNothing;
}

}  // namespace

namespace workstarts {

int NTR(const CommandRecord& record) {
  if (IsSetLine(record) && (WorkField(record, 0, "MTP") || WorkField(record, 0, "LOD"))) return 1;
  // The source table is fetched from the caster: a link's work.
  if (record.mode == kCommandModeQuery && WorkField(record, 0, "TBL")) return 1;
  return kStartsNothing;
}

int DIP(const CommandRecord& record) {
  return IsSetLine(record) && record.fieldCount <= 2 ? SetLineWith(record, "ON") : kStartsNothing;
}

int DDN(const CommandRecord& record) { return record.fieldCount == 1 ? SetLineWith(record, "SET") : kStartsNothing; }

int ETH(const CommandRecord& record) { return record.fieldCount == 1 ? SetLineWith(record, "ON") : kStartsNothing; }

int MDM(const CommandRecord& record) {
  if (!IsSetLine(record)) return kStartsNothing;
  if (record.fieldCount == 1 && (WorkField(record, 0, "ON") || WorkField(record, 0, "INI") || WorkField(record, 0, "RST"))) {
    return 1;
  }
  if (record.fieldCount == 2 && WorkField(record, 0, "DAL") && WorkField(record, 1, "1")) return 2;
  return kStartsNothing;
}

int REC(const CommandRecord& record) {
  if (!IsSetLine(record) || record.fieldCount != 1) return kStartsNothing;
  return WorkField(record, 0, "Y") || WorkField(record, 0, "R") ? 1 : kStartsNothing;
}

int ATL(const CommandRecord& record) {
  if (!IsSetLine(record)) return kStartsNothing;
  return WorkField(record, 0, "ON") || WorkField(record, 0, "AUT") ? 1 : kStartsNothing;
}

int NRC(const CommandRecord& record) { return SetLineWith(record, "ON"); }

int CMD(const CommandRecord& record) { return SetLineWith(record, "LOD"); }

int PWR(const CommandRecord& record) { return SetLineWith(record, "SLP"); }

int HDB(const CommandRecord& record) { return SetLineWith(record, "ON"); }

int ECP(const CommandRecord& record) { return SetLineWith(record, "ON"); }

int CAN(const CommandRecord& record) { return SetLineWith(record, "ON"); }

int RDP(const CommandRecord& record) {
  if (!IsSetLine(record)) return kStartsNothing;
  if (record.fieldCount == 1) return SetLineWith(record, "ON");
  // A driver made for a type would power and talk to a radio.
  if (WorkField(record, 0, "TYP") && !WorkField(record, 2, "NONE")) return 1;
  if (WorkField(record, 0, "CMD")) return 1;
  return kStartsNothing;
}

int INI(const CommandRecord& record) { return IsSetLine(record) ? 1 : kStartsNothing; }

int PAR(const CommandRecord& record) { return SetLineWith(record, "LOD"); }

int DEBUG(const CommandRecord& record) {
  if (!IsSetLine(record)) return kStartsNothing;
  // The deletion's reboot; a part number's reboot.
  if (WorkField(record, 0, "CONFIG") && WorkField(record, 1, "DEL")) return 2;
  if (WorkField(record, 0, "PART") && record.fieldCount == 2) return 1;
  // An event or a mail to a task starts what that task does for it (a copy
  // of every file to the stick among them).
  if (WorkField(record, 0, "EVT") || WorkField(record, 0, "MAIL")) return 1;
  // The board's lines (a power cycle, boot, wake-up), but for its power off.
  if (WorkField(record, 0, "GNSS") && record.fieldCount == 3 &&
      !(WorkField(record, 1, "POWER") && WorkField(record, 2, "OFF"))) {
    return 2;
  }
  // The periodic board reset and initialisation tests.
  if ((WorkField(record, 0, "CPDRST") || WorkField(record, 0, "GNSSINI0")) && record.fieldCount >= 2 &&
      !WorkField(record, 1, "OFF")) {
    return 1;
  }
  if (WorkField(record, 0, "GSM") && WorkField(record, 1, "IPCONFIG") && record.fieldCount == 4) return 2;
  if (WorkField(record, 0, "ETH") && WorkField(record, 1, "INIT")) return 2;
  if (WorkField(record, 0, "SPI") && record.fieldCount == 4) return 1;
  return kStartsNothing;
}

}  // namespace workstarts
