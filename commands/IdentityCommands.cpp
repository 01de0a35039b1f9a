// RID, VERSION, WARN, WAK and "$ZUDO,IDENT".
#include <cstdio>
#include <cstring>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/command/Dispatch.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/AlarmManager.h"
#include "commands/GnssCommandSupport.h"
#include "config/ConfigKeys.h"
#include "app/Receiver.h"
#include "commands/ModemCommands.h"
#include "commands/ReceiverCommands.h"
#include "config/ReceiverHooks.h"
#include "gnss/BoardControl.h"
#include "runtime/Trace.h"

using gnsscmd::Model;
using gnsscmd::kPmuPeerKind;

namespace {


// A copy of the name field of a port's peer identification (absent when
// there is none).
CGNSSIdentName IdentName(uint8_t letter) {
  // A letter with no stream gives the default name, which the callers below test as false; only
  // the first identification (index 0) is read.
  const CGNSSStream* stream = GetStreamByPort(letter);
  return stream != nullptr ? stream->GetIdentName(0) : CGNSSIdentName();
}

// Empty when there is no receiver object. The callers pass board 0 for the main part and board 1
// for the text after HeadingPart's slash.
std::string BoardText(bool serial, int board) {
  if (gl_Receiver == nullptr) return {};
  return serial ? gl_Receiver->BoardSerial(board) : gl_Receiver->BoardOptions(board);
}

// Builds one line from the model tag, the firmware version, the board names, a model-dependent
// field, the identification text and the serial number. For example, a Vardine with version V,
// board name N and no heading board gives "$PQRVR,RID,VD,30,SVN,FKSZPR,<ident>,<serial>".
CommandStatus RidReply(CGNSSPortStream& port) {
  const uint32_t model = Model();
  std::string text = model == kModelVardine     ? "$PQRVR,RID,VD,30,S"
                     : model == kModelHandheld ? "$PQRVR,RID,LV,30,W"
                                               : "$PQRVR,RID,TQ,30,S";
  text += gl_Receiver != nullptr ? gl_Receiver->GetFirmwareVersion() : kFirmwareVersion;
  const CGNSSIdentName heading = IdentName(kHeadingBoardPort);
  if (GetStreamByPort(kBoardPort) != nullptr) {
    if (const CGNSSIdentName name = IdentName(kBoardPort)) {
      text += name.c_str();
    } else if (config::ReceiverIsBoardTypeIn(config::kBoardTypeMask800) && heading) {
      text += "    ";
    }
  }
  if (heading) text += heading.c_str();
  text += model == kModelHandheld ? ",FKSZGR" : ",FKSZPR";
  text += ",";
  text += gl_Receiver != nullptr ? gl_Receiver->IdentificationText() : "";
  text += ",";
  char serial[16];
  config::ReceiverSerialNumber(serial);
  text += serial;
  port.SendAnswer(text.c_str(), 1);
  return CGNSSStatusOk;
}

// The third field is the board's firmware version: the table checks and the
// registry's "GNSSVersion" read it.
CommandStatus RidStore(CGNSSPortStream& port, const char* type, const char* name, const char* version) {
  TracePrintf("Receive %s RID %s\n", type, name);
  // The shared count rises only when AddIdentification returns 1, and fetch_add keeps the
  // increment atomic when several port tasks store at once.
  if (port.AddIdentification(type, name, version) == 1 && gl_Receiver != nullptr) {
    gl_Receiver->m_identificationCount.fetch_add(1);
  }
  return CGNSSStatusOk;
}

// " / <text>" when the heading board is a GNSS board.
std::string HeadingPart(const std::string& text) {
  return IsPortOfKind(1, kHeadingBoardPort) ? " / " + text : std::string();
}

// Builds multi-line text with each line ending in CR LF. The handheld gets only the receiver,
// system firmware, GNSS firmware, serial and options lines. Other models also get the label lines
// and, when present, the modem, internal radio, CAN and power unit lines.
CommandStatus VersionReply(CGNSSPortStream& port) {
  const uint32_t model = Model();
  const bool handheld = model == kModelHandheld;
  std::string text = "RECEIVER VERSION: 2.0.s\r\n";
  text += std::string("SYS fw: W") + (gl_Receiver != nullptr ? gl_Receiver->GetFirmwareVersion() : kFirmwareVersion) +
          "\r\n";
  text += "GNSS fw: ";
  if (const CGNSSIdentName name = IdentName(kBoardPort)) text += name.c_str();
  if (const CGNSSIdentName name = IdentName(kHeadingBoardPort)) text += std::string(" / ") + name.c_str();
  text += "\r\n";
  if (!handheld) {
    // The platform's version texts are not available here: labels alone.
    for (const char* label : {"KERNEL: ", "RESCUE: ", "BOOT LOADER: ", "PMU: ", "API: ", "BSP: "}) {
      text += std::string(label) + "\r\n";
    }
  }
  text += "GNSS S/N: " + BoardText(true, 0) + HeadingPart(BoardText(true, 1)) + "\r\n";
  text += "GNSS Options: " + BoardText(false, 0) + HeadingPart(BoardText(false, 1)) + "\r\n";
  if (!handheld) {
    if (ModemModule modem; ReadModemModule(modem)) {
      // The modem's IP stack version has no source here: it stays empty.
      TracePrintf("GSM : Get IP stack Version \n");
      const std::string stack;
      text += "GSM " + modem.name + ": " + modem.revision + " IMEI : " + modem.imei + " stack IP : " + stack + "\r\n";
    }
    if (cfg::Get(cfg::configTD::validity, 2) != 0) {
      const std::string type = cfg::Get(cfg::typeTD::typeTD, 2);
      text += "Internal Radio:";
      // Only PDL, KDL and ADL get a name; any other type leaves the line with just the version.
      text += type == "PDL" ? " PDL" : type == "KDL" ? " Q-Wave" : type == "ADL" ? " ADL" : "";
      text += " " + cfg::Get(cfg::configTD::version, 2) + "\r\n";
    }
    if (model == kModelVardine) {
      const CGNSSIdentName can = IdentName('J');
      text += std::string("CAN controller: ") + can.c_str() + "\r\n";
    }
    // The power unit's name is read from port 'T', as the CAN controller's above is read from port
    // 'J'.
    if (HasPortOfKind(kPmuPeerKind)) {
      const CGNSSIdentName pmu = IdentName('T');
      text += std::string("VD_PMU: ") + pmu.c_str() + "\r\n";
    }
  }
  WriteCommandAnswer(port, text.c_str());
  return CGNSSStatusOk;
}

}  // namespace

CommandStatus OnCommandRID(CGNSSPortStream& port, CommandRecord& record) {
  // A query without fields answers with our own identification, and a reply with two or three
  // fields is a peer's identification to be stored. Fields that did not parse become empty
  // strings, and the version is empty for a two-field reply.
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) return RidReply(port);
  if (record.mode == kCommandModeReply && (record.fieldCount == 2 || record.fieldCount == 3)) {
    CGNSSValue values[3];
    if (ParseArgs(record, "%s08,%s08,%s08", values) != CGNSSStatusOk) return CGNSSStatusRefused;
    const char* type = values[0].status == CGNSSStatusOk ? values[0].AsString() : "";
    const char* name = values[1].status == CGNSSStatusOk ? values[1].AsString() : "";
    const char* version = record.fieldCount == 3 && values[2].status == CGNSSStatusOk ? values[2].AsString() : "";
    return RidStore(port, type, name, version);
  }
  return CGNSSStatusRefused;
}

CommandStatus OnCommandVERSION(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode != kCommandModeQuery || record.fieldCount != 0) return CGNSSStatusRefused;
  return VersionReply(port);
}

CommandStatus OnCommandWARN(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode != kCommandModeQuery || record.fieldCount != 0) return CGNSSStatusRefused;
  // The list goes to the asking port, named by its letter.
  SendAlarmList(static_cast<char>(port.Letter()));
  return CGNSSStatusOk;
}

CommandStatus OnCommandWAK(CGNSSPortStream& /*port*/, CommandRecord& record) {
  if (record.mode != kCommandModeSet || record.fieldCount != 0) return CGNSSStatusRefused;
  // Only the set form with no fields clears, and it clears every alarm at once.
  ClearAllAlarms();
  return CGNSSStatusOk;
}

CommandStatus OnZudoIDENT(CGNSSPortStream& port, CommandRecord& record) {
  // Needs at least four fields: the two numbers, the model and the region.
  if (record.fieldCount < 4) return CGNSSStatusRefused;
  CGNSSValue values[5];
  if (ParseArgs(record, "%u32,%u32,%s08,%s08,%s08", values) != CGNSSStatusOk) return CGNSSStatusRefused;
  return ZudoIdentApply(port, values[0], values[1], values[2].AsString(), values[3].AsString());
}

// Takes a radio's identification answer at most once per wait. Under the radio lock it ignores the
// line unless the link is waiting, has a radio and, when both numbers parsed, they match. The
// waiting flag is cleared before the model and region checks, so a malformed answer still ends the
// wait with a refused event.
CommandStatus ZudoIdentApply(CGNSSStream& port, const CGNSSValue& number1, const CGNSSValue& number2,
                             const char* model, const char* region) {
  CGNSSLinkProtocol& link = port.Link();
  auto lock = link.LockRadio();
  CRadio* radio = link.Radio();
  const bool numbersGiven = number1.status == CGNSSStatusOk && number2.status == CGNSSStatusOk;
  if (!link.AwaitingIdentification() || radio == nullptr ||
      (numbersGiven && number1.AsUInt32() != number2.AsUInt32())) {
    return CGNSSStatusOk;
  }
  link.SetAwaitingIdentification(false);
  const size_t modelLength = model != nullptr ? std::strlen(model) : 0;
  const size_t regionLength = region != nullptr ? std::strlen(region) : 0;
  const bool europe = regionLength >= 2 && std::strncmp(region, "EU", 2) == 0;
  const bool russia = regionLength >= 2 && std::strncmp(region, "RU", 2) == 0;
  uint32_t event = CGNSSRadioEventRefused;
  // Accepted only with both numbers, a four-character model and a region of 4 to 12 characters
  // starting with EU or RU. For example, model AB12 with region EU01 stores "AB12-EU01" with flag
  // 1, and an RU region stores flag 0. The longest text, 4+1+12 characters, fits the 24-byte
  // buffer.
  if (numbersGiven && modelLength == 4 && regionLength >= 4 && regionLength <= 12 && (europe || russia)) {
    char text[24];
    std::snprintf(text, sizeof text, "%s-%s", model, region);
    radio->StoreIdentification(text, europe ? 1 : 0);
    event = CGNSSRadioEventAnswer;
  }
  radio->DispatchEvent(event, nullptr, 0);
  return CGNSSStatusOk;
}
