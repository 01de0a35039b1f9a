// Decoding of the messages that the framer cuts out of a port's bytes: each
// kind to its destination (the command interpreter, the differential input,
// Gnssout and position output mailboxes, the antenna and receiver tables, the
// ports that want sensor sentences). Runs on the read task of the port.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "IO/command/ArgParser.h"
#include "IO/src/BoardLineWaits.h"
#include "IO/command/CommandRecord.h"
#include "IO/command/Dispatch.h"
#include "IO/src/DecodeServices.h"
#include "IO/src/GnssOutSpill.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "platform/Clock.h"
#include "runtime/GnssTime.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/NoticeHold.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

namespace {

std::atomic<CGNSSDecodeServices*> g_services{nullptr};

constexpr uint8_t kDecodeBoardPort = 'G';

// Categories of the differential input mails (category << 16 | sub-kind).
constexpr uint32_t kDgpsQuivre = 2 << 16 | 3;
constexpr uint32_t kDgpsRtcm2 = 4 << 16;
constexpr uint32_t kDgpsCmr = 38 << 16;
constexpr uint32_t kDgpsBoardReply = 54 << 16;
constexpr uint32_t kDgpsRtcm3 = 57 << 16;
constexpr uint32_t kCmrOther = 117;

// Board message codes of the three letters after "$PQRVR,".
constexpr uint32_t kBoardPvt = 53;
constexpr uint32_t kBoardMpc = 45;
constexpr uint32_t kBoardSnv = 46;
constexpr uint32_t kBoardIon = 52;
constexpr uint32_t kBoardPbn = 95;
constexpr uint32_t kBoardMes = 97;
constexpr uint32_t kBoardNav = 98;
constexpr uint32_t kBoardDat = 99;
constexpr uint32_t kBoardCor = 100;
constexpr uint32_t kBoardWrapped = 101;
constexpr uint32_t kBoardBor = 102;
constexpr uint32_t kBoardVst = 103;
constexpr uint32_t kBoardEvt = 110;
constexpr uint32_t kBoardDpc = 111;
constexpr uint32_t kBoardHed = 112;
constexpr uint32_t kBoardSta = 114;
constexpr uint32_t kBoardRnx = 115;
constexpr uint32_t kBoardQbn = 116;

struct BoardCode {
  std::string_view name;
  uint32_t code;
};
constexpr BoardCode kBoardCodes[] = {
    {"PVT", kBoardPvt},     {"MES", kBoardMes},     {"NAV", kBoardNav},     {"DAT", kBoardDat},
    {"QBN", kBoardQbn},     {"EVT", kBoardEvt},     {"COR", kBoardCor},     {"BOR", kBoardBor},
    {"STA", kBoardSta},     {"RNX", kBoardRnx},     {"RT2", kBoardWrapped}, {"RT3", kBoardWrapped},
    {"CMR", kBoardWrapped}, {"CMP", kBoardWrapped}, {"ATR", kBoardWrapped}, {"RPC", kBoardWrapped},
    {"BPS", kBoardWrapped}, {"VST", kBoardVst},     {"DPC", kBoardDpc},     {"HED", kBoardHed},
    {"MPC", kBoardMpc},     {"SNV", 46},            {"SNG", 47},            {"SNW", 48},
    {"SAL", 49},            {"SAG", 50},            {"SAW", 51},            {"ION", kBoardIon},
    {"PBN", kBoardPbn},
};

// Gnssout data types.
constexpr uint32_t kDataMes = 82;
constexpr uint32_t kDataNav = 83;
constexpr uint32_t kDataDat = 84;
constexpr uint32_t kDataPvt = 85;
constexpr uint32_t kDataEvt = 86;
constexpr uint32_t kDataDpc = 116;
constexpr uint32_t kDataPbn = 117;
constexpr uint32_t kDataRnx = 129;

// Gnssout notice kinds of the navigation records SNV, SNG, SNW, SAL, SAG, SAW, ION.
constexpr uint32_t kNavigationNotices[] = {5, 9, 11, 4, 8, 10, 6};

// Message 4095 kinds that decoding looks at.
constexpr uint32_t kMsg4095Epoch = 3;
constexpr uint32_t kMsg4095DatExt = 11;
constexpr uint32_t kDatExtAlgorithm = 2;

constexpr CGNSSStatus kMoreEpochs = 25;
constexpr uint32_t kAlarmBadPvt = 32;
constexpr uint32_t kAlarmPvtMultiflag = 33;

// Body of a binary board message: from offset 13, 17 bytes shorter than it.
constexpr uint32_t kBodyOffset = 13;
constexpr uint32_t kBodyOverhead = 17;

// Transducer types and the unit each must carry (G and S take any unit).
constexpr std::string_view kTransducerTypes = "ACDFGHINPRSTUV";
constexpr std::string_view kTransducerUnits = "DCMH PANBL RVM";

// Output tables: the sentence outputs' row 12 for transducer sentences, the
// event outputs' instance 0 for PTT and 1 for TTT.
constexpr uint32_t kTransducerRow = 12;
constexpr uint32_t kFirstClientSlot = 14;

uint32_t TimeOfWeekTenths() {
  const double seconds = CGNSSTime::Now().m_seconds * 10.0;
  return seconds > 0.0 ? static_cast<uint32_t>(seconds) : 0;
}

bool StartsWith(const DecodedMessage& m, std::string_view prefix) {
  return m.length >= prefix.size() && std::memcmp(m.payload, prefix.data(), prefix.size()) == 0;
}

uint32_t BigEndian16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

void Trace(const char* what, uint8_t letter) {
  if (!ReportErrorHooked()) return;
  char text[96];
  std::snprintf(text, sizeof text, "%s received on Port = %c", what, letter);
  ReportError("IOSR", "streamrc", text);
}

// ---- posts ------------------------------------------------------------------

// Mailbox 9 holds 24 corrections. A capture written at a line's full speed
// outruns the way to the board (the Dgps in task, mailbox 12 and the board's
// line, where the board's paced sentences go first), so the read task of a
// correction port waits a bounded time for room (BoardLineWaits.h): it stops
// reading the line meanwhile, which holds the sender back instead of
// dropping corrections. The board's own port never waits. A correction that
// still finds no room is counted and logged. Once the service stops, none
// waits: what is still on its way is dropped without a line.
constexpr uint32_t kDgpsPostWaitMs = kDgpsInPostWaitMs;
std::atomic<uint32_t> g_dgpsLost{0};

void PostDgps(uint8_t letter, uint32_t code, uint32_t tenths, const void* data, uint32_t length) {
  cMailBox* mailbox = GetMailBox(CGNSSMailBoxDgpsIn);
  if (mailbox == nullptr) return;
  if (letter == kDecodeBoardPort) {
    SendMailAux(mailbox, code, letter, tenths, length & 0xFFFF, data);
    return;
  }
  thread_local CGNSSMail mail;
  mail.InitAux(code, letter, tenths, length & 0xFFFF, data);
  // Never past the service's stop: the board is going off, and the Dgps in
  // task takes no more mails once it has stopped.
  const CGNSSStatus status = mailbox->PostWithin(mail, kDgpsPostWaitMs, cRoomWait::kGivesWayToStop);
  if (status != CGNSSStatusOk && status != CGNSSStatusIgnored) {
    char line[96];
    std::snprintf(line, sizeof line, "Port %c: correction lost, mailbox 9 full (%u lost)", letter,
                  g_dgpsLost.fetch_add(1, std::memory_order_relaxed) + 1);
    runtime::LogLine(line);
  }
}

// Mailbox 13 holds five mails; the board sends its navigation records in
// one burst when they are switched on (up to a hundred and more notices).
// What finds it full is kept in order by the spill queue, so that the read
// task goes on reading the board's line meanwhile.
void PostGnssOut(uint32_t code, const void* data, uint32_t length) {
  if (cMailBox* mailbox = GetMailBox(CGNSSMailBoxGnssOut)) {
    CGNSSMail mail;
    GnssOutSpill().Post(*mailbox, mail.InitData(code, 0, length, data));
  }
}

void PostGnssData(uint32_t dataType, const uint8_t* body, uint32_t length) {
  CGNSSGnssDataMail mail{};
  mail.dataType = dataType;
  mail.bodyLength = std::min(length, CGNSSGnssDataMail::kMaxBody);
  std::memcpy(mail.body, body, mail.bodyLength);
  PostGnssOut(CGNSSMailGnssData, &mail, sizeof mail);
}

void PostGnssNotice(uint32_t kind, uint32_t value) {
  const CGNSSGnssNoticeMail notice{kind, 0, value};
  PostGnssOut(CGNSSMailGnssNotice, &notice, sizeof notice);
}

void PostGnssEpochNotice(uint32_t kind, uint32_t number) {
  // The epoch just completed is the time reference's newest (slot 0).
  uint32_t timeMs = CGNSSGnssEpochNoticeMail::kNoTimeMs;
  if (gl_TimeReference != nullptr) {
    const double seconds = gl_TimeReference->GetReference(0).m_seconds;
    if (seconds >= 0.0 && seconds < 604800.0) timeMs = static_cast<uint32_t>(std::llround(seconds * 1000.0));
  }
  const CGNSSGnssEpochNoticeMail notice{{kind, 0, 0}, number, timeMs};
  PostGnssOut(CGNSSMailGnssNotice, &notice, sizeof notice);
}

void PostPvt(uint32_t code, uint32_t param, const CGNSSPvtNoticeMail& notice) {
  if (cMailBox* mailbox = GetMailBox(CGNSSMailBoxPvtOut)) SendMail(mailbox, code, param, sizeof notice, &notice);
}

// RTCM 2 message type of a framer's message index (0 for none).
uint32_t Rtcm2TypeOfIndex(uint8_t index) {
  static constexpr uint8_t kTypes[] = {0, 0, 0, 0, 0, 1, 2, 3, 5, 6, 7, 9, 15, 16, 18, 19, 20, 21, 22, 23, 24,
                                       31, 32, 34, 36, 59};
  return index < std::size(kTypes) ? kTypes[index] : 0;
}

// Writes `text` to the stream of `letter` (when there is one) for the clients in `mask`.
void WriteToPort(uint8_t letter, const char* text, uint32_t length, uint32_t mask) {
  if (CGNSSStream* stream = GetStreamByPort(letter)) {
    stream->Write(text, length, static_cast<int32_t>(mask), CGNSSStream::kMirrorB);
  }
}

// An event output that cannot be read counts as off.
bool IsEventOutputOff(uint32_t instance, uint32_t element) {
  return cfg::Get(cfg::outputEVENTMsg::enable, instance, element, "OFF") == "OFF";
}

}  // namespace

void SetDecodeServices(CGNSSDecodeServices* services) { g_services.store(services, std::memory_order_release); }
CGNSSDecodeServices* GetDecodeServices() { return g_services.load(std::memory_order_acquire); }

// The steps of decoding that need the port stream's own tables.
class CGNSSPortDecoder {
 public:
  static void Board(CGNSSPortStream& port, const DecodedMessage& m);
  static void Event(CGNSSPortStream& port, const DecodedMessage& m);
  static void Sensor(CGNSSPortStream& port, DecodedMessage& m);
  static void Lists(const DecodedMessage& m);

 private:
  static void Pvt(const uint8_t* body, uint32_t length);
  static void Mpc(const DecodedMessage& m);
  static void ForwardSensor(CGNSSPortStream& port, const char* line, uint32_t length);
  static void RefreshTransducerOutputs(CGNSSPortStream& port);
};

void CGNSSPortStream::Decode(DecodedMessage& m) {
  const uint8_t letter = Letter();
  // The whole message to the differential input.
  const auto toDgps = [&](uint32_t code) { PostDgps(letter, code, TimeOfWeekTenths(), m.payload, m.length); };
  switch (m.kind) {
    case MessageKind::None: Trace("Empty message", letter); break;
    case MessageKind::Unknown:
    case MessageKind::UnknownOther: Trace("Unknown message", letter); break;
    case MessageKind::Svar: Trace("Message SVAR", letter); break;
    case MessageKind::CommandLine: {
      // The framer terminates a line; a line that filled the payload is cut.
      m.payload[std::min(m.length, kDecodedPayloadSize - 1)] = '\0';
      {
        // Logins and passwords stay out of the trace.
        char shown[kDecodedPayloadSize];
        CopyLineForLog(reinterpret_cast<const char*>(m.payload), shown, sizeof shown);
        char text[kDecodedPayloadSize + 64];
        std::snprintf(text, sizeof text, "Telecommand received on Port = %c : %s", letter, shown);
        ReportError("IOSR", "streamrc", text);
      }
      // A peer of a correction link runs no command on the receiver: the
      // first such line of its connection is logged, none is answered.
      bool first = false;
      if (!RunsCommandLine(&first)) {
        if (first) {
          char line[64];
          std::snprintf(line, sizeof line, "Port %c: command line from the correction link ignored", letter);
          runtime::LogLine(line);
        }
        break;
      }
      ProcessCommand(reinterpret_cast<const char*>(m.payload), 1);
      break;
    }
    case MessageKind::Tunnel: {
      Trace("Message Quivre", letter);
      if (m.length < 3) break;
      const uint32_t value = (m.payload[2] >> 4) * 10U + (m.payload[2] & 0x0F);
      if (value <= 99) toDgps(kDgpsQuivre);
      break;
    }
    case MessageKind::Rtcm2: {
      Trace("RTCM2 message", letter);
      const uint32_t type = Rtcm2TypeOfIndex(m.rtcm2.messageIndex);
      if (m.rtcm2.messageIndex != 0) toDgps(kDgpsRtcm2 | type);
      break;
    }
    case MessageKind::Rtcm3: {
      Trace("RTCM3 message", letter);
      if (m.length < 5) break;
      const uint32_t number = (uint32_t{m.payload[3]} << 4) | (m.payload[4] >> 4);
      toDgps(kDgpsRtcm3 | number);
      break;
    }
    case MessageKind::Cmr: {
      Trace("CMR message", letter);
      if (m.length < 6) break;
      uint32_t sub = 0;
      if (m.payload[2] == 0x93) {
        const uint32_t cmrType = m.payload[5] >> 5;
        sub = cmrType <= 3 ? 39 + cmrType : kCmrOther;
      } else if (m.payload[2] == 0x94) {
        sub = 43;
      } else if (m.payload[2] == 0x95) {
        sub = 44;
      }
      if (sub != 0) toDgps(kDgpsCmr | sub);
      break;
    }
    case MessageKind::Board:
      Trace("Message GNSS", letter);
      CGNSSPortDecoder::Board(*this, m);
      break;
    case MessageKind::BoardReply: {
      Trace("DBEN message", letter);
      uint32_t sub = 0;
      if (StartsWith(m, "$PQRVR,RPC")) sub = 55;
      if (StartsWith(m, "$PQRVR,BPS")) sub = 56;
      if (sub != 0) toDgps(kDgpsBoardReply | sub);
      break;
    }
    case MessageKind::Event:
      Trace("Message EVENT", letter);
      CGNSSPortDecoder::Event(*this, m);
      break;
    case MessageKind::Transducer: CGNSSPortDecoder::Sensor(*this, m); break;
    case MessageKind::ListHeader: CGNSSPortDecoder::Lists(m); break;
    case MessageKind::AntennaList:
    case MessageKind::ReceiverList: CGNSSPortDecoder::Lists(m); break;
    case MessageKind::OtherStx:
      Trace("Other CMR message", letter);
      toDgps(kDgpsCmr | kCmrOther);
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Board messages

void CGNSSPortDecoder::Board(CGNSSPortStream& port, const DecodedMessage& m) {
  if (m.length < 10) return;
  const std::string_view name(reinterpret_cast<const char*>(m.payload) + 7, 3);
  const auto* found = std::find_if(std::begin(kBoardCodes), std::end(kBoardCodes),
                                   [&](const BoardCode& c) { return c.name == name; });
  if (found == std::end(kBoardCodes)) return;
  const uint32_t code = found->code;
  // Only the board's own port feeds the receiver's data; a user port may
  // relay VST frames, nothing else of the board's formats.
  if (port.Letter() != kDecodeBoardPort && code != kBoardVst) return;
  const uint32_t tenths = TimeOfWeekTenths();
  const bool binary = m.length >= kBodyOverhead;
  const uint8_t* body = m.payload + kBodyOffset;
  const uint32_t bodyLength = binary ? m.length - kBodyOverhead : 0;
  CGNSSDecodeServices* services = GetDecodeServices();
  CGNSSMsg4095Summary decoded;

  switch (code) {
    case kBoardMes: PostGnssData(kDataMes, body, bodyLength); break;
    case kBoardNav: PostGnssData(kDataNav, body, bodyLength); break;
    case kBoardEvt: PostGnssData(kDataEvt, body, bodyLength); break;
    case kBoardRnx:
      if (bodyLength > CGNSSGnssDataMail::kMaxBody) {
        if (!port.m_rnxOverflowWarned) runtime::LogLine("Warning => KLP RNX overflow");
        port.m_rnxOverflowWarned = true;
      } else {
        port.m_rnxOverflowWarned = false;
      }
      PostGnssData(kDataRnx, body, bodyLength);
      break;
    case kBoardDat:
      if (services != nullptr && services->DecodeMsg4095(body, bodyLength, decoded) &&
          decoded.kind == kMsg4095Epoch) {
        services->OnEpochMessage(kBoardDat);
      }
      PostGnssData(kDataDat, body, bodyLength);
      break;
    case kBoardSta:
      if (services == nullptr) break;
      if (services->DecodeMsg4095(body, bodyLength, decoded)) {
        services->OnEpochMessage(kBoardSta);
        CGNSSPvtNoticeMail notice{};
        services->CurrentEpochTime(notice.timeWords);
        PostPvt(3, services->CurrentEpochSlot(), notice);
      } else {
        TracePrintf("Bad decode on STA Message\n");
      }
      break;
    case kBoardQbn:
      if (services == nullptr) break;
      if (services->DecodeMsg4095(body, bodyLength, decoded) && decoded.kind == kMsg4095DatExt &&
          decoded.codingAlgorithm == kDatExtAlgorithm && decoded.payload != nullptr) {
        uint8_t payload[CGNSSMail::kPayloadSize];
        const uint32_t n = std::min<uint32_t>(decoded.payloadLength, sizeof payload);
        for (uint32_t i = 0; i < n; ++i) payload[i] = static_cast<uint8_t>(decoded.payload[i] - 2);
        PostDgps(port.Letter(), kBoardQbn, tenths, payload, n);
      } else {
        TracePrintf("Not a KELP-DAT-EXT with code alg. 2\n");
      }
      break;
    case kBoardPvt: Pvt(body, bodyLength); break;
    case kBoardMpc: Mpc(m); break;
    case kBoardPbn: PostGnssData(kDataPbn, m.payload, m.length); break;
    case kBoardWrapped: PostDgps(port.Letter(), kBoardWrapped, tenths, m.payload, m.length); break;
    case kBoardVst:
      if (CGNSSStream* relay = GetStreamByPort('Z'); relay != nullptr && m.length >= 15) {
        const CGNSSRelayData data{m.length - 15, body};
        relay->PostControl(0, &data);
      }
      break;
    case kBoardDpc: {
      if (m.length < kBodyOffset) break;
      const uint32_t l = BigEndian16(m.payload + 11);
      // The checksum must lie within the message.
      if (kBodyOffset + l + 2 <= m.length && BigEndian16(body + l) == Checksum16BigEndian(body, l)) {
        PostGnssData(kDataDpc, m.payload, m.length);
      } else {
        TracePrintf("Bad DPC Checksum\n");
      }
      break;
    }
    case kBoardHed: TracePrintf("decoding HED message\r\n"); break;
    case kBoardCor:
    case kBoardBor: break;
    default:
      if (code >= kBoardSnv && code <= kBoardIon && services != nullptr) {
        uint32_t identifier = 0;
        if (services->StoreNavigation(code, m.payload, m.length, identifier)) {
          PostGnssNotice(kNavigationNotices[code - kBoardSnv], identifier);
        }
      }
      break;
  }
}

void CGNSSPortDecoder::Pvt(const uint8_t* body, uint32_t length) {
  // The epoch's notices to tasks that only take note of it (the recording's
  // epoch tick, the clock-set notice) go after its posts to the outputs.
  const cNoticeHold hold;
  CGNSSDecodeServices* services = GetDecodeServices();
  if (services == nullptr) return;
  CGNSSMsg4095Summary decoded;
  if (!services->DecodeMsg4095(body, length, decoded)) {
    runtime::RaiseAlarm(kAlarmBadPvt, 0);
    return;
  }
  const uint32_t handled = services->OnEpochMessage(kBoardPvt);
  if (decoded.multiSolution) {
    runtime::RaiseAlarm(kAlarmPvtMultiflag, 0);
    return;
  }
  CGNSSPvtNoticeMail notice{};
  services->CurrentEpochTime(notice.timeWords);
  if (services->SystemTimeStamping()) notice.stampMs = static_cast<uint32_t>(platform::UtcNowMs() % 60000);
  if (decoded.firstGroup) PostPvt(1, 0, notice);
  // Whatever the views: HDT and ATT come with the attitude records.
  CGNSSPvtNoticeMail attitude = notice;
  if (services->AttitudeStored(attitude.timeWords)) PostPvt(2, 0, attitude);
  if (handled == 0) PostGnssData(kDataPvt, body, length);
}

void CGNSSPortDecoder::Mpc(const DecodedMessage& m) {
  CGNSSDecodeServices* services = GetDecodeServices();
  uint32_t extra = 0;
  if (services == nullptr || !services->DecodeMpc(m.payload, m.length, extra)) return;
  for (;;) {
    const CGNSSStatus put = services->PutEpoch(extra);
    if (extra != 0 && put != kMoreEpochs) return;
    const uint8_t flags = services->EpochReadyFlags();
    uint32_t kind = 0;
    switch (flags & 7) {
      case kEpochReadyFirst | kEpochReadySecond | kEpochReadyThird: kind = 'P'; break;
      case kEpochReadyFirst | kEpochReadyThird: kind = 'N'; break;
      case kEpochReadyFirst | kEpochReadySecond: kind = 'O'; break;
      case kEpochReadyFirst: kind = 1; break;
      case kEpochReadySecond: kind = 2; break;
      case kEpochReadyThird: kind = 'M'; break;
      case kEpochReadySecond | kEpochReadyThird: kind = 'Q'; break;
      default: return;
    }
    PostGnssEpochNotice(kind, services->LastEpochNumber());
    SignalTask(CGNSSTaskCycling, CGNSSEventEpochNotice);
    services->ClearEpochReadyFlags();
    if (put != kMoreEpochs) return;
  }
}

// ---------------------------------------------------------------------------
// Event sentences

void CGNSSPortDecoder::Event(CGNSSPortStream& port, const DecodedMessage& m) {
  const bool ttt = StartsWith(m, "$PQRVR,TTT,");
  if (!ttt && !StartsWith(m, "$PQRVR,PTT,")) return;
  const uint32_t table = ttt ? 1 : 0;
  {
    uint8_t mail[CGNSSMail::kPayloadSize];
    const uint32_t words[3] = {table, 0, m.length};
    const uint32_t n = std::min<uint32_t>(m.length, sizeof mail - sizeof words);
    std::memcpy(mail, words, sizeof words);
    std::memcpy(mail + sizeof words, m.payload, n);
    PostGnssOut(CGNSSMailGnssEvent, mail, static_cast<uint32_t>(sizeof words) + n);
  }
  const char* text = reinterpret_cast<const char*>(m.payload);
  uint32_t mask = 0;
  uint8_t clientPort = 0;
  CGNSSPortStream::OutputEntry ports[kFirstClientSlot];
  uint32_t portCount = 0;
  {
    std::lock_guard<std::mutex> guard(port.m_outputLock);
    CGNSSPortStream::OutputEntry* entries = port.m_eventAnswers[table];
    clientPort = entries[kFirstClientSlot].letter;
    for (uint32_t i = 0; i < CGNSSPortStream::kOutputSlots; ++i) {
      CGNSSPortStream::OutputEntry& e = entries[i];
      if (e.state != CGNSSPortStream::kOutputOnce || !IsEventOutputOff(table, i)) continue;
      if (i < kFirstClientSlot) {
        ports[portCount++] = e;
      } else {
        mask |= e.clientBit;
      }
      e.state = CGNSSPortStream::kOutputOff;
    }
  }
  for (uint32_t i = 0; i < portCount; ++i) WriteToPort(ports[i].letter, text, m.length, ports[i].clientBit);
  if (mask != 0) WriteToPort(clientPort, text, m.length, mask);
}

// ---------------------------------------------------------------------------
// Transducer sentences

void CGNSSPortDecoder::Sensor(CGNSSPortStream& port, DecodedMessage& m) {
  m.payload[std::min(m.length, kDecodedPayloadSize - 1)] = '\0';
  const char* line = reinterpret_cast<const char*>(m.payload);
  CommandRecord record;
  InitCommandRecord(record);
  if (ParseSentence(record, line, 0) != CGNSSStatusOk) return;
  if (record.fieldCount % 4 == 0) {
    CGNSSDecodeServices* services = GetDecodeServices();
    CGNSSSensorRecord records[CGNSSSensorRecord::kPerMail];
    uint32_t count = 0;
    bool angleSeen = false;
    for (uint32_t first = 0; first < record.fieldCount; first += 4) {
      CGNSSValue values[4];
      if (ParseArgs(record, "%c08,%f64,%c08,%s08", values, first) != CGNSSStatusOk) return;
      const char type = values[0].status == 0 ? values[0].value.c : '\0';
      const char unit = values[2].status == 0 ? values[2].value.c : '\0';
      const char* name = values[3].status == 0 ? values[3].value.s : "";
      const double value = values[1].status == 0 ? values[1].value.f : 0.0;
      if (std::strlen(name) > CGNSSSensorRecord::kNameMax) break;
      const size_t at = type != '\0' ? kTransducerTypes.find(type) : std::string_view::npos;
      if (at == std::string_view::npos || (type != 'G' && type != 'S' && unit != kTransducerUnits[at])) continue;
      if (services != nullptr) {
        if (type == 'A' && std::strcmp(name, "N") == 0) services->SetSensorValue(CGNSSSensorValue::kAngleN, value);
        if (type == 'A' && std::strcmp(name, "E") == 0) services->SetSensorValue(CGNSSSensorValue::kAngleE, value);
        if (type == 'C') {
          services->SetSensorValue(angleSeen ? CGNSSSensorValue::kTemperature2 : CGNSSSensorValue::kTemperature1,
                                   value);
        }
        if (type == 'H') services->SetSensorValue(CGNSSSensorValue::kHumidity, value);
        if (type == 'P') services->SetSensorValue(CGNSSSensorValue::kPressure, value);
      }
      if (type == 'A') angleSeen = true;
      CGNSSSensorRecord& r = records[count++];
      r = {};
      r.type = type;
      r.value = value;
      r.unit = unit;
      std::snprintf(r.name, sizeof r.name, "%s", name);
      if (count == CGNSSSensorRecord::kPerMail) {
        PostGnssOut(CGNSSMailGnssSensors, records, static_cast<uint32_t>(count * sizeof(CGNSSSensorRecord)));
        count = 0;
      }
    }
    if (count > 0) {
      PostGnssOut(CGNSSMailGnssSensors, records, static_cast<uint32_t>(count * sizeof(CGNSSSensorRecord)));
    }
  }
  ForwardSensor(port, line, m.length);
}

void CGNSSPortDecoder::RefreshTransducerOutputs(CGNSSPortStream& port) {
  if (gl_Config == nullptr) return;
  const uint32_t changes = cfg::GetChangeCount(cfg::outputNMEAMsg::kGroup).count;
  if (changes == port.m_transducerChangeCount) return;
  port.m_transducerChangeCount = changes;
  std::lock_guard<std::mutex> guard(port.m_outputLock);
  for (uint32_t i = 0; i < CGNSSPortStream::kOutputSlots; ++i) {
    const char c = cfg::Get(cfg::outputNMEAMsg::ident_port, kTransducerRow, i, '\0');
    const bool on = cfg::Is(cfg::outputNMEAMsg::enable, "ON", kTransducerRow, i);
    CGNSSPortStream::OutputEntry& e = port.m_transducerOutputs[i];
    // A reading asked for once ($PQRVQ,XDR) is still owed to its port.
    if (!on && e.state == CGNSSPortStream::kOutputOnce) continue;
    e.letter = static_cast<uint8_t>(i < kFirstClientSlot ? c : 'I');
    e.clientBit = OutputClientBit(i < kFirstClientSlot ? 0U : OutputClientNumber(c));
    e.state = on ? CGNSSPortStream::kOutputOn : CGNSSPortStream::kOutputOff;
  }
}

void CGNSSPortDecoder::ForwardSensor(CGNSSPortStream& port, const char* line, uint32_t length) {
  // The sentence again with the talker "GP" and its own checksum.
  uint32_t cut = length;
  if (cut >= 5 && line[cut - 5] == '*') {
    cut -= 5;
  } else {
    while (cut > 0 && (line[cut - 1] == '\r' || line[cut - 1] == '\n')) --cut;
  }
  char sentence[kDecodedPayloadSize + 8];
  if (cut < 3) return;
  std::memcpy(sentence, line, cut);
  sentence[1] = 'G';
  sentence[2] = 'P';
  sentence[cut] = '\0';
  AppendNmeaChecksum(sentence, sizeof sentence);
  const auto sentenceLength = static_cast<uint32_t>(std::strlen(sentence));

  RefreshTransducerOutputs(port);
  CGNSSPortStream::OutputEntry ports[kFirstClientSlot];
  uint32_t portCount = 0;
  uint32_t mask = 0;
  uint8_t clientPort = 0;
  {
    std::lock_guard<std::mutex> guard(port.m_outputLock);
    clientPort = port.m_transducerOutputs[kFirstClientSlot].letter;
    for (uint32_t i = 0; i < CGNSSPortStream::kOutputSlots; ++i) {
      CGNSSPortStream::OutputEntry& e = port.m_transducerOutputs[i];
      if (e.state != CGNSSPortStream::kOutputOn && e.state != CGNSSPortStream::kOutputOnce) continue;
      if (i < kFirstClientSlot) {
        ports[portCount++] = e;
      } else {
        mask |= e.clientBit;
      }
      if (e.state == CGNSSPortStream::kOutputOnce) e.state = CGNSSPortStream::kOutputOff;
    }
  }
  for (uint32_t i = 0; i < portCount; ++i) WriteToPort(ports[i].letter, sentence, sentenceLength, ports[i].clientBit);
  if (mask != 0) WriteToPort(clientPort, sentence, sentenceLength, mask);

  // The received line, stamped with the GNSS time, into the second file of the
  // storage and session ports.
  const CGNSSTime now = CGNSSTime::Now();
  char stamped[kDecodedPayloadSize + 64];
  const int head = std::snprintf(stamped, sizeof stamped, "C %lf,%d\r\n", now.m_seconds, now.m_week);
  if (head < 0) return;
  const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(sizeof stamped) - static_cast<uint32_t>(head));
  std::memcpy(stamped + head, line, n);
  for (uint8_t letter : {uint8_t{'M'}, uint8_t{'U'}, uint8_t{'R'}}) {
    CGNSSStream* stream = GetStreamByPort(letter);
    const std::shared_ptr<CGNSSStreamIO> io = stream != nullptr ? stream->Transport() : nullptr;
    if (io) io->WriteAux(stamped, static_cast<uint32_t>(head) + n, 1, CGNSSStream::kMirrorB);
  }
}

// ---------------------------------------------------------------------------
// Antenna and receiver lists

void CGNSSPortDecoder::Lists(const DecodedMessage& m) {
  CGNSSDecodeServices* services = GetDecodeServices();
  if (services == nullptr) return;
  char text[kDecodedPayloadSize + 1];
  const uint32_t n = std::min(m.length, kDecodedPayloadSize);
  std::memcpy(text, m.payload, n);
  text[n] = '\0';
  if (m.kind == MessageKind::AntennaList || m.kind == MessageKind::ReceiverList) {
    services->AddListRecord(m.kind == MessageKind::AntennaList, text);
    return;
  }
  int32_t count = 0;
  if (const char* open = std::strchr(text, '(')) count = static_cast<int32_t>(std::strtol(open + 1, nullptr, 10));
  const bool user = std::strstr(text, "USER") != nullptr;
  if (std::strstr(text, "ANTENNA") != nullptr) {
    services->SetTableMax(true, count, user);
  } else if (std::strstr(text, "RECEIVER") != nullptr) {
    services->SetTableMax(false, count, user);
  }
}
