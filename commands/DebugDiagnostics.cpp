// The diagnostic forms of "$ZUDO,DEBUG". A plain answer is written as it is
// (no checksum); the others go through SendAnswer with their checksum.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "IO/command/ArgParser.h"
#include "IO/command/Dispatch.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/AlarmHistory.h"
#include "app/AlarmManager.h"
#include "app/PowerSettings.h"
#include "app/Receiver.h"
#include "app/Service.h"
#include "commands/DebugCommands.h"
#include "commands/GnssCommandSupport.h"
#include "config/ConfigFiles.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "config/XData.h"
#include "gnss/BoardControl.h"
#include "net/GsmLink.h"
#include "net/radio/RadioChannelTable.h"
#include "platform/Clock.h"
#include "record/MassStorage.h"
#include "runtime/Directory.h"
#include "runtime/GnssTime.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace debug {
namespace {

// Factory data offsets of the Ethernet settings and the part number.
constexpr uint32_t kXDataMac = 918;
// The five four-byte addresses sit back to back, each offset 4 past the previous one, and Address
// reads exactly 4 bytes at each; the name server text is read separately with its own size.
constexpr uint32_t kXDataAddress = 642;
constexpr uint32_t kXDataMask = 646;
constexpr uint32_t kXDataGateway = 650;
constexpr uint32_t kXDataDns1 = 654;
constexpr uint32_t kXDataDns2 = 658;
constexpr uint32_t kXDataNameServer = 662;
constexpr uint32_t kNameServerSize = 662;
// PartNumber always writes all kPartNumberSize bytes, zero-padded, so a shorter number reads back
// ending at its first zero byte.
constexpr uint32_t kXDataPartNumber = 935;
constexpr uint32_t kPartNumberSize = 10;

// Line selectors passed to CGNSSPowerLayer::SetBoardLine by BoardLine; RESET has none because it
// goes through a board power cycle instead.
constexpr uint32_t kBoardLineBoot = 0;
constexpr uint32_t kBoardLineWakeUp = 1;
constexpr uint32_t kBoardLinePower = 2;
// Ethernet posts kControlServerOff to the port 'I' stream before the interface restart, and
// signals kTransportEventPower to that stream's transport task after it.
constexpr uint32_t kControlServerOff = 1;
constexpr uint32_t kTransportEventPower = 1;

// A value that did not parse cleanly reads as an empty string, so comparisons such as == "ON"
// simply fail instead of reading an unset value; index must lie within the parsed values.
const char* Text(Values v, uint32_t index) { return v[index].status == CGNSSStatusOk ? v[index].AsString() : ""; }

// The text goes out exactly as given, so each caller puts its own line end in it.
void Plain(CGNSSPortStream& port, const char* text) { WriteCommandAnswer(port, text); }

// Null when no power settings object exists. The board-line and GPIO forms then report success
// without touching any line, while the modem option forms refuse.
CGNSSPowerLayer* Layer() { return gl_PowerSettings != nullptr ? &gl_PowerSettings->Layer() : nullptr; }

// Copying the message into a std::string lets it outlive the local buffer, so callers can use it
// inline in snprintf and string building.
std::string ErrorText(CGNSSStatus status) {
  char text[128];
  GetErrorText(status, text, sizeof text);
  return text;
}

// The period field of a test form: true with the value when it is a number.
bool ReadPeriod(const char* text, uint32_t* period) {
  // A one-field record lets the shared argument parser apply its %u32 rules to a single text.
  // Empty or non-numeric text fails, and *period is written only on success; Update reuses this to
  // read its volume number.
  CommandRecord one;
  InitCommandRecord(one);
  one.fieldCount = 1;
  one.fields[0] = text;
  CGNSSValue value[1];
  if (ParseArgs(one, "%u32", value) != CGNSSStatusOk || value[0].status != CGNSSStatusOk) return false;
  *period = value[0].AsUInt32();
  return true;
}

// A board test form: n = 1 answers the state, n = 2 takes only OFF, n = 3
// switches ON (with a period) or OFF. Switching one test on switches the
// other off.
CommandStatus BoardTest(CGNSSPortStream& port, const CommandRecord& record, Values v, const char* name,
                        std::atomic<bool>& test, std::atomic<uint32_t>& period, std::atomic<bool>& other,
                        bool unparsedPeriodIsZero) {
  // Only the form word is present, so this is the query, answered e.g.
  // "$ZUDO,DEBUG,CPDRST,ON\r\n".
  if (record.fieldCount == 1) {
    char text[48];
    std::snprintf(text, sizeof text, "$ZUDO,DEBUG,%s,%s\r\n", name, test.load() ? "ON" : "OFF");
    Plain(port, text);
    return CGNSSStatusOk;
  }
  const std::string_view state = Text(v, 1);
  // OFF is taken with any field count and leaves the stored period as it was.
  if (state == "OFF") {
    test.store(false);
    return CGNSSStatusOk;
  }
  // ON needs exactly three fields: the form word, ON and the period.
  if (state != "ON" || record.fieldCount != 3) return CGNSSStatusRefused;
  uint32_t seconds = 0;
  // An unparsable period refuses the form for CPDRST; for GNSSINI0 the test goes on with a period
  // of 0.
  if (!ReadPeriod(Text(v, 2), &seconds) && !unparsedPeriodIsZero) return CGNSSStatusRefused;
  period.store(seconds);
  // The other test is switched off before this one goes on, which keeps at most one of the two
  // flags set.
  other.store(false);
  test.store(true);
  return CGNSSStatusOk;
}

// An address of four bytes at `offset`, or "???".
std::string Address(uint32_t offset, uint8_t* bytes = nullptr) {
  uint8_t b[4] = {};
  if (ReadXData(offset, b, sizeof b) != sizeof b) return "???";
  if (bytes != nullptr) std::memcpy(bytes, b, sizeof b);
  char text[20];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace

// v[1] names the line and v[2] its level. For RESET the level only has to be LOW or HIGH; it plays
// no part in the power cycle.
CommandStatus BoardLine(CGNSSPortStream& port, const CommandRecord&, Values v) {
  const std::string_view line = Text(v, 1);
  const std::string_view level = Text(v, 2);
  const bool lowHigh = level == "LOW" || level == "HIGH";
  CGNSSStatus status = CGNSSStatusOk;
  CGNSSPowerLayer* layer = Layer();
  if (line == "RESET" && lowHigh) {
    // Refused once the service's stop has begun or while a reset runs.
    const CGNSSBoardCycle cycle;
    if (!cycle.Claimed()) return CGNSSStatusRefused;
    status = PowerCycleGnssBoard(cycle);
  } else if ((line == "BOOT" || line == "WAKEUP") && lowHigh) {
    // HIGH drives the line true and LOW drives it false; POWER uses ON and OFF instead.
    if (layer != nullptr) status = layer->SetBoardLine(line == "BOOT" ? kBoardLineBoot : kBoardLineWakeUp, level == "HIGH");
  } else if (line == "POWER" && (level == "ON" || level == "OFF")) {
    if (layer != nullptr) status = layer->SetBoardLine(kBoardLinePower, level == "ON");
  } else {
    return CGNSSStatusRefused;
  }
  // A hardware failure is shown in a plain line, but the form still returns success so no refusal
  // follows it. With no power layer, nothing is reported at all.
  if (status != CGNSSStatusOk) {
    char text[160];
    std::snprintf(text, sizeof text, "$ZUDO,DEBUG,GNSS,%s,%s", Text(v, 1), ErrorText(status).c_str());
    Plain(port, text);
  }
  return CGNSSStatusOk;
}

// Answers a checksummed line such as "$ZUDO,DEBUG,GNSS,WAKEUP,HIGH". Without a power layer, all
// three reads stay 0, so the answer shows LOW or OFF.
CommandStatus BoardLineQuery(CGNSSPortStream& port, const CommandRecord&, Values v) {
  const std::string_view line = Text(v, 1);
  if (line != "RESET" && line != "BOOT" && line != "WAKEUP" && line != "POWER") return CGNSSStatusRefused;
  uint32_t boot = 0;
  uint32_t wakeUp = 0;
  uint32_t power = 0;
  CGNSSPowerLayer* layer = Layer();
  const CGNSSStatus status = layer != nullptr ? layer->ReadBoardLines(&boot, &wakeUp, &power) : CGNSSStatusOk;
  char text[160];
  if (status != CGNSSStatusOk) {
    std::snprintf(text, sizeof text, "$ZUDO,DEBUG,GNSS,%s,%s", Text(v, 1), ErrorText(status).c_str());
    Plain(port, text);
    return CGNSSStatusOk;
  }
  const char* shown = nullptr;
  if (line == "POWER") {
    // Only a read value of exactly 1 counts as on; any other value shows OFF.
    shown = power == 1 ? "ON" : "OFF";
  } else {
    // RESET reads the boot line's level, as the board has no reset read-back.
    const uint32_t level = line == "WAKEUP" ? wakeUp : boot;
    shown = level == 1 ? "HIGH" : "LOW";
  }
  std::snprintf(text, sizeof text, "$ZUDO,DEBUG,GNSS,%s,%s", Text(v, 1), shown);
  port.SendAnswer(text, 1);
  return CGNSSStatusOk;
}

CommandStatus Config(CGNSSPortStream&, const CommandRecord&, Values v) {
  // Only CONFIG,DEL is accepted, and the asking port gets no answer line before the reboot.
  if (std::string_view(Text(v, 1)) != "DEL") return CGNSSStatusRefused;
  // The deletion and its reboot would start the receiver on the defaults.
  if (gl_Receiver != nullptr) DeleteConfiguration(gl_Receiver->ConfigFiles());
  // The reboot without a save: the next run starts on the defaults.
  RebootReceiver(false);
  return CGNSSStatusOk;
}

CommandStatus CpdResetTest(CGNSSPortStream& port, const CommandRecord& record, Values v) {
  if (gl_Receiver == nullptr) return CGNSSStatusRefused;
  // CPDRST refuses an ON whose period does not parse; switching it on clears the GNSSINI0 test.
  return BoardTest(port, record, v, "CPDRST", gl_Receiver->m_cpdResetTest, gl_Receiver->m_cpdResetPeriod,
                   gl_Receiver->m_boardIniTest, false);
}

CommandStatus BoardIniTest(CGNSSPortStream& port, const CommandRecord& record, Values v) {
  if (gl_Receiver == nullptr) return CGNSSStatusRefused;
  // GNSSINI0 accepts an ON with an unparsable period as period 0; switching it on clears the
  // CPDRST test.
  return BoardTest(port, record, v, "GNSSINI0", gl_Receiver->m_boardIniTest, gl_Receiver->m_boardIniPeriod,
                   gl_Receiver->m_cpdResetTest, true);
}

CommandStatus ModemIpOptionRead(CGNSSPortStream& port, const CommandRecord&, Values v) {
  // v[2] holds the option number. The answer echoes it with the value read, e.g.
  // "$ZUDO,DEBUG,GSM,IPCONFIG,3,1". A missing power layer refuses the form.
  const uint32_t option = v[2].AsUInt32();
  uint32_t value = 0;
  CGNSSPowerLayer* layer = Layer();
  if (layer == nullptr || layer->ReadModemIpOption(option, &value) != CGNSSStatusOk) return CGNSSStatusRefused;
  TracePrintf("GSM IPCONFIG Read option: %d value: %d\n", static_cast<int>(option), static_cast<int>(value));
  char text[64];
  std::snprintf(text, sizeof text, "$ZUDO,DEBUG,GSM,IPCONFIG,%d,%d\r\n", static_cast<int>(option),
                static_cast<int>(value));
  Plain(port, text);
  return CGNSSStatusOk;
}

CommandStatus ModemIpOptionWrite(CGNSSPortStream&, const CommandRecord&, Values v) {
  const uint32_t option = v[2].AsUInt32();
  const uint32_t value = v[3].AsUInt32();
  // The trace is written before the write, so it appears even when the write is refused; a
  // successful write sends no answer line.
  TracePrintf("GSM IPCONFIG Write option: %d value: %d\n", static_cast<int>(option), static_cast<int>(value));
  CGNSSPowerLayer* layer = Layer();
  if (layer == nullptr || layer->WriteModemIpOption(option, value) != CGNSSStatusOk) return CGNSSStatusRefused;
  return CGNSSStatusOk;
}

// The phone's raw signal strength, or "error" when it cannot be read.
CommandStatus ModemLevel(CGNSSPortStream& port, const CommandRecord&, Values) {
  uint32_t raw = 0;
  if (GetPhoneSignalRaw(&raw) != CGNSSStatusOk) {
    Plain(port, "$ZUDO,GSM,LEVEL,error\r\n");
    return CGNSSStatusOk;
  }
  char text[64];
  // The raw integer is printed through %f, e.g. a raw 17 shows as "17.000000".
  std::snprintf(text, sizeof text, "$ZUDO,GSM,LEVEL,%f\r\n", static_cast<double>(static_cast<float>(raw)));
  Plain(port, text);
  return CGNSSStatusOk;
}

// The phone state record's nine values, or "error" when it cannot be read.
CommandStatus ModemStatus(CGNSSPortStream& port, const CommandRecord&, Values) {
  // Zero-initialized, then indexed 0 to 8 for the nine fields of the answer.
  CGNSSPhoneNetworkState state{};
  if (GetPhoneNetworkState(state) != CGNSSStatusOk) {
    Plain(port, "$ZUDO,GSM,STATUS,error\r\n");
    return CGNSSStatusOk;
  }
  char text[200];
  std::snprintf(text, sizeof text,
                "$ZUDO,GSM,STATUS,GSM: %d, INIT: %d, NETWORK: %d, BAT: %d, SIGNAL: %d, SERVICE: %d, MESSAGE: %d, "
                "CALL: %d, SMS: %d\r\n",
                static_cast<int>(state[0]), static_cast<int>(state[1]), static_cast<int>(state[2]),
                static_cast<int>(state[3]), static_cast<int>(state[4]), static_cast<int>(state[5]),
                static_cast<int>(state[6]), static_cast<int>(state[7]), static_cast<int>(state[8]));
  Plain(port, text);
  return CGNSSStatusOk;
}

CommandStatus AlarmLog(CGNSSPortStream& port, const CommandRecord& record, Values) {
  CGNSSAlarmHistory* history = CGNSSAlarmHistory::Instance();
  if (record.fieldCount == 1) {
    // The port letter goes to SendAll, so the history is sent to the asking port from there; this
    // handler writes nothing itself.
    if (history != nullptr) history->SendAll(static_cast<char>(port.Letter()));
    return CGNSSStatusOk;
  }
  CGNSSValue values[kCommandFieldsMax];
  // The first field must read LOG and every later one must be an integer; any field left unparsed
  // refuses the whole form before anything changes.
  if (ParseArgs(record, "LOG,%i32*", values) != CGNSSStatusOk) return CGNSSStatusRefused;
  for (uint32_t i = 1; i < record.fieldCount; ++i) {
    if (values[i].status != CGNSSStatusOk) return CGNSSStatusRefused;
  }
  // "LOG,0" on its own clears the history. A 0 among several values is passed to SetAlarmLogging
  // like the others.
  if (record.fieldCount == 2 && values[1].AsInt32() == 0) {
    if (history != nullptr) history->Reset();
    return CGNSSStatusOk;
  }
  // Each value goes to SetAlarmLogging in order, e.g. "LOG,5,7" calls it with 5 and then 7.
  for (uint32_t i = 1; i < record.fieldCount; ++i) {
    const CGNSSStatus status = SetAlarmLogging(values[i].AsInt32());
    // The first failure stops the loop, and the values before it stay applied.
    if (status != CGNSSStatusOk) return status;
  }
  return CGNSSStatusOk;
}

CommandStatus RadioTable(CGNSSPortStream&, const CommandRecord& record, Values v) {
  // Exactly three fields with DEL third; the stored file is removed before the table in memory is
  // cleared.
  if (record.fieldCount != 3 || std::string_view(Text(v, 2)) != "DEL") return CGNSSStatusRefused;
  RemovePath(RadioChannelTablePath());
  RadioChannelTable().Clear();
  return CGNSSStatusOk;
}

CommandStatus Ethernet(CGNSSPortStream& port, const CommandRecord& record, Values v) {
  // The configured power state is read once: it gates INIT and also starts the status line, e.g.
  // "...,ETH,I,ON".
  const std::string power = cfg::Get(cfg::ethernet_component::power);
  if (record.fieldCount == 2) {
    if (std::string_view(Text(v, 1)) != "INIT") return CGNSSStatusRefused;
    // INIT with Ethernet not ON is accepted and does nothing.
    if (power != "ON") return CGNSSStatusOk;
    // The port 'I' server is switched off, followed by a pause of 500, before the interface
    // restarts; the pause result is ignored.
    CGNSSStream* server = GetStreamByPort('I');
    if (server != nullptr) {
      const uint32_t argument = 0;
      server->PostControl(kControlServerOff, &argument);
    }
    (void)runtime::Pause(runtime::StopOnlyWork(), 500);
    CGNSSPowerLayer* layer = Layer();
    // A restart failure is only traced. The form still succeeds, and the transport is signalled
    // either way.
    if (const CGNSSStatus status = layer != nullptr ? layer->StartEthernet() : CGNSSStatusOk; status != CGNSSStatusOk) {
      TracePrintf("ETH,ON NOK - %s\n", ErrorText(status).c_str());
    }
    if (server != nullptr) {
      if (const auto transport = server->Transport(); transport && transport->GetTask() != nullptr) {
        transport->GetTask()->Signal(kTransportEventPower);
      }
    }
    return CGNSSStatusOk;
  }
  std::string text = "$ZUDO,DEBUG,ETH,I," + power;
  uint8_t mac[6] = {};
  char piece[32];
  if (ReadXData(kXDataMac, mac, sizeof mac) == sizeof mac) {
    std::snprintf(piece, sizeof piece, ",%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    text += piece;
  } else {
    text += ",00:00:00:00:00:00";
  }
  uint8_t address[4] = {};
  const std::string shownAddress = Address(kXDataAddress, address);
  if (shownAddress == "???") {
    text += ",DHP,0,ADD,???";
  } else {
    const bool dhcp = address[0] == 255 && address[1] == 255 && address[2] == 255 && address[3] == 255;
    text += std::string(dhcp ? ",DHP,1" : ",DHP,0") + ",ADD," + shownAddress;
  }
  text += ",MSK," + Address(kXDataMask) + ",GTW," + Address(kXDataGateway);
  // One byte larger and zeroed, so the text stays terminated even when every byte read is
  // non-zero.
  char nameServer[kNameServerSize + 1] = {};
  if (ReadXData(kXDataNameServer, reinterpret_cast<uint8_t*>(nameServer), kNameServerSize) != kNameServerSize) {
    text += ",NMS,???";
  } else {
    text += std::string(",NMS,") + nameServer;
  }
  text += ",DN1," + Address(kXDataDns1) + ",DN2," + Address(kXDataDns2);
  port.SendAnswer(text.c_str(), 1);
  return CGNSSStatusOk;
}

CommandStatus ObiTest(CGNSSPortStream&, const CommandRecord& record, Values v) {
  // Every form of OBI is refused except on the handheld model with a receiver present.
  if (config::ReceiverModelCode() != kModelHandheld || gl_Receiver == nullptr) return CGNSSStatusRefused;
  const std::string_view state = Text(v, 1);
  // With two fields only OFF is accepted. It also stops the recording through port B; the
  // three-field OFF below only clears the flag.
  if (record.fieldCount == 2) {
    if (state != "OFF") return CGNSSStatusRefused;
    gl_Receiver->m_obiTest.store(false);
    // Stops the recording, as if the line came on port B (no answer).
    if (auto* portB = dynamic_cast<CGNSSPortStream*>(GetStreamByPort('B')); portB != nullptr) {
      portB->ProcessCommand("$PQRVS,REC,N\r\n", 0);
    }
    return CGNSSStatusOk;
  }
  if (state == "ON") {
    // The value is stored before the flag goes on, so a reader that sees the flag on also finds
    // the new value.
    gl_Receiver->m_obiTestValue.store(v[2].AsDouble());
    gl_Receiver->m_obiTest.store(true);
    return CGNSSStatusOk;
  }
  if (state == "OFF") {
    gl_Receiver->m_obiTest.store(false);
    return CGNSSStatusOk;
  }
  return CGNSSStatusRefused;
}

CommandStatus ObiTestQuery(CGNSSPortStream& port, const CommandRecord&, Values) {
  char text[64];
  if (gl_Receiver != nullptr && gl_Receiver->m_obiTest.load()) {
    // Shows the stored double with %lf, e.g. 2.5 prints as "2.500000".
    std::snprintf(text, sizeof text, "$ZUDO,DEBUG,OBI,ON,%lf\r\n", gl_Receiver->m_obiTestValue.load());
  } else {
    std::snprintf(text, sizeof text, "$ZUDO,DEBUG,OBI,OFF\r\n");
  }
  Plain(port, text);
  return CGNSSStatusOk;
}

CommandStatus Time(CGNSSPortStream& port, const CommandRecord&, Values) {
  // Sends three checksummed lines: the local calendar, its conversion to seconds, and that number
  // converted back to a calendar, so any difference in the round trip can be seen.
  const CGNSSDateTime local = CGNSSTime::Now().ToLocalCalendar();
  char text[160];
  std::snprintf(text, sizeof text, "$PQRVR,GetLocalTime(): day:%d, month:%d, year:%d, time:%f", local.m_day,
                local.m_month, local.m_year, local.m_secondsOfDay);
  port.SendAnswer(text, 1);
  const uint32_t seconds = CalendarToSeconds(local);
  std::snprintf(text, sizeof text, "$PQRVR,GetUnixTime(): %d", static_cast<int>(seconds));
  port.SendAnswer(text, 1);
  const std::tm* back = SecondsToCalendarStatic(&seconds);
  // tm_mon is counted from 0, hence the +1; tm_year is printed as the struct holds it.
  std::snprintf(text, sizeof text, "$PQRVR,localtime(): day:%d, month:%d, year:%d", back->tm_mday, back->tm_mon + 1,
                back->tm_year);
  port.SendAnswer(text, 1);
  return CGNSSStatusOk;
}

CommandStatus Update(CGNSSPortStream& port, const CommandRecord&, Values v) {
  const auto say = [&port](const char* text) {
    TracePrintf("%s", text);
    Plain(port, text);
  };
  uint32_t number = 0;
  // The number must parse as an unsigned integer of at most 255; anything else prints only the
  // INVALID lines.
  if (!ReadPeriod(Text(v, 1), &number) || number > 255) {
    say("\nCHECK DIRECTORY\r\nDirectory INVALID\r\n");
    return CGNSSStatusOk;
  }
  char text[200];
  std::snprintf(text, sizeof text, "\r\nCHECK DIRECTORY %d \r\n", static_cast<int>(number));
  say(text);
  // Numbers 1 and 3 to 255 pass the check above but still end at INVALID after the header line.
  CGNSSMassStorage* volume = number == 0 ? GetMassStorage(1) : number == 2 ? GetMassStorage(2) : nullptr;
  if (volume == nullptr) {
    say("Directory INVALID\r\n");
    return CGNSSStatusOk;
  }
  // used0 is the baseline the later deltas are taken from; e.g. 1000 KB reported and 1030 KB
  // computed give Delta 30 KB.
  const double used0 = volume->GetUsed() / 1024.0;
  std::snprintf(text, sizeof text, "VALUE Free: %.0f KB Used: %.0f KB\r\n", volume->GetFree() / 1024.0, used0);
  say(text);
  double sum = 0.0;
  volume->ComputeUsedSize(&sum);
  const double used1 = sum / 1024.0;
  std::snprintf(text, sizeof text, "COMPUT (undefined %.0f KB) Used: %.0f KB => Delta %.0f KB\r\n",
                volume->GetOtherUsed() / 1024.0, used1, used1 - used0);
  say(text);
  // The stored figures are refreshed only after the computed sum is shown, so the last line
  // compares the refreshed used size with the baseline.
  volume->UpdateFreeSpace();
  const double used2 = volume->GetUsed() / 1024.0;
  std::snprintf(text, sizeof text, "UPDATE (undefined %.0f KB) Free: %.0f KB Used: %.0f KB => Delta  %.0f KB\r\n",
                volume->GetOtherUsed() / 1024.0, volume->GetFree() / 1024.0, used2, used2 - used0);
  say(text);
  TracePrintf("\r\n");
  return CGNSSStatusOk;
}

CommandStatus PartNumber(CGNSSPortStream&, const CommandRecord&, Values v) {
  const char* text = Text(v, 1);
  const size_t length = std::strlen(text);
  // Accepts 6 to 10 characters. The text is copied into a zeroed 10-byte field, the whole field is
  // written, and the receiver reboots with a save only after a full write.
  if (length < 6 || length > kPartNumberSize) return CGNSSStatusRefused;
  uint8_t bytes[kPartNumberSize] = {};
  std::memcpy(bytes, text, length);
  if (WriteXData(kXDataPartNumber, bytes, kPartNumberSize) != kPartNumberSize) return CGNSSStatusRefused;
  RebootReceiver(true);
  return CGNSSStatusOk;
}

CommandStatus PartNumberQuery(CGNSSPortStream& port, const CommandRecord&, Values) {
  // The extra zeroed byte keeps a full 10-character number terminated for %s.
  char bytes[kPartNumberSize + 1] = {};
  if (ReadXData(kXDataPartNumber, reinterpret_cast<uint8_t*>(bytes), kPartNumberSize) != kPartNumberSize) {
    return CGNSSStatusRefused;
  }
  char text[48];
  std::snprintf(text, sizeof text, "$ZUDO,DEBUG,PART,%s\r\n", bytes);
  Plain(port, text);
  return CGNSSStatusOk;
}

namespace {

bool GpioFields(Values v, uint32_t* bank, uint32_t* index) {
  *bank = v[1].AsUInt32();
  *index = v[2].AsUInt32();
  // Both fields are unsigned, so the checks bound them to bank 0 or 1 and index 0 to 7.
  return *bank <= 1 && *index <= 7;
}

}  // namespace

namespace {

// "<head>,OK<tail>" or "<head>,ERROR:<text>" with the line end, written as
// it is; an error is also traced.
void GpioAnswer(CGNSSPortStream& port, const char* head, CGNSSStatus status, const char* okTail) {
  char text[160];
  // E.g. head "$ZUDO,DEBUG,SPI,0,5" with tail ":1" gives "$ZUDO,DEBUG,SPI,0,5,OK:1\r\n".
  if (status == CGNSSStatusOk) {
    std::snprintf(text, sizeof text, "%s,OK%s\r\n", head, okTail);
  } else {
    const std::string error = ErrorText(status);
    TracePrintf("DebugSPI: %s\n", error.c_str());
    std::snprintf(text, sizeof text, "%s,ERROR:%s\r\n", head, error.c_str());
  }
  Plain(port, text);
}

}  // namespace

CommandStatus GpioWrite(CGNSSPortStream& port, const CommandRecord&, Values v) {
  uint32_t bank = 0;
  uint32_t index = 0;
  const uint32_t value = v[3].AsUInt32();
  // The written value must be 0 or 1. Without a power layer the answer still reads OK, though
  // nothing is written.
  if (!GpioFields(v, &bank, &index) || value > 1) return CGNSSStatusRefused;
  CGNSSPowerLayer* layer = Layer();
  const CGNSSStatus status = layer != nullptr ? layer->WriteGpio(bank, index, value) : CGNSSStatusOk;
  char head[48];
  std::snprintf(head, sizeof head, "$ZUDO,DEBUG,SPI,%d,%d,%d", static_cast<int>(bank), static_cast<int>(index),
                static_cast<int>(value));
  GpioAnswer(port, head, status, "");
  return CGNSSStatusOk;
}

CommandStatus GpioRead(CGNSSPortStream& port, const CommandRecord&, Values v) {
  uint32_t bank = 0;
  uint32_t index = 0;
  if (!GpioFields(v, &bank, &index)) return CGNSSStatusRefused;
  // Preset to 1, so a read with no power layer answers ":1".
  uint32_t value = 1;
  CGNSSPowerLayer* layer = Layer();
  const CGNSSStatus status = layer != nullptr ? layer->ReadGpio(bank, index, &value) : CGNSSStatusOk;
  char head[48];
  std::snprintf(head, sizeof head, "$ZUDO,DEBUG,SPI,%d,%d", static_cast<int>(bank), static_cast<int>(index));
  char tail[16];
  std::snprintf(tail, sizeof tail, ":%d", static_cast<int>(value));
  GpioAnswer(port, head, status, tail);
  return CGNSSStatusOk;
}

}  // namespace debug
