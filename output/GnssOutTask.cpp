// The "Gnssout" task.
#include "output/GnssOutTask.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "IO/command/Dispatch.h"
#include "IO/src/GnssOutSpill.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "gnss/BoardConfig.h"
#include "gnss/BoardOutputs.h"
#include "gnss/NavRecords.h"
#include "gnss/ObservationBuffer.h"
#include "gnss/SatTables.h"
#include "output/PortOutputLock.h"
#include "output/StationDescription.h"
#include "record/RecordTask.h"
#include "runtime/GnssTime.h"
#include "runtime/Hooks.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

namespace {

constexpr uint32_t kWriteTag = 20;  // the write word of the raw outputs
constexpr uint32_t kMaxRechecks = 4;  // bound of the "while changed" loops
constexpr uint32_t kRecordPortsEvent = 23;

// Thread-table steps.
constexpr uint8_t kStepIdle = 0;
constexpr uint8_t kStepMail = 1;
// The look for mails kept by the read task while they wait for room.
constexpr uint32_t kKeptMailsLookMs = 10;

// Board message ids of code 1.
constexpr uint32_t kMsgKelpMes = 82;
constexpr uint32_t kMsgKelpNav = 83;
constexpr uint32_t kMsgKelpDat = 84;
constexpr uint32_t kMsgKelpPvt = 85;
constexpr uint32_t kMsgKelpEvt = 86;
constexpr uint32_t kMsgDpc = 116;
constexpr uint32_t kMsgPbn = 117;
constexpr uint32_t kMsgKelpRnx = 129;

// Data kinds of code 0: measurement epochs by the constellations they hold.
constexpr uint32_t kEpochGps = 1;
constexpr uint32_t kEpochGlonass = 2;
constexpr uint32_t kEpochSbas = 77;
constexpr uint32_t kEpochGpsSbas = 78;
constexpr uint32_t kEpochGpsGlonass = 79;
constexpr uint32_t kEpochAll = 80;
constexpr uint32_t kEpochGlonassSbas = 81;

// The words that open the payload of codes 0, 1 and 8.
constexpr uint32_t kMailWords = 12;
// The fifth word of an epoch notice without the epoch's time.
constexpr uint32_t kNoNoticeTime = 0xFFFFFFFFu;

std::atomic<CGNSSObservationBuffer* (*)()> g_observations{nullptr};
std::atomic<const CGNSSSatTables* (*)()> g_satTables{nullptr};

uint32_t MailWord(const CGNSSMail& mail, uint32_t index) {
  uint32_t word = 0;
  const uint32_t length = mail.length < CGNSSMail::kPayloadSize ? mail.length : CGNSSMail::kPayloadSize;
  if (length >= (index + 1) * 4) std::memcpy(&word, mail.data + index * 4, sizeof word);
  return word;
}

// The bytes of a code 1 or code 8 payload that the mail really carries.
uint32_t MailBytes(const CGNSSMail& mail, uint32_t limit) {
  const uint32_t length = mail.length < CGNSSMail::kPayloadSize ? mail.length : CGNSSMail::kPayloadSize;
  if (length < kMailWords) return 0;
  uint32_t n = MailWord(mail, 2);
  if (n > length - kMailWords) n = length - kMailWords;
  return n < limit ? n : limit;
}

uint32_t Bit(uint32_t client) { return client < 32 ? 1u << client : 0u; }

// The period of an output element in centiseconds, truncated; 0 when off.
uint32_t PeriodOf(const cfg::Key<cfg::Text>& enable, const cfg::Key<double>& rate, uint32_t instance,
                  uint32_t element) {
  if (!cfg::Is(enable, "ON", instance, element)) return 0;
  const double value = cfg::Get(rate, instance, element) * 100.0;
  return std::isfinite(value) && value > 0.0 && value < 4e9 ? static_cast<uint32_t>(value) : 0;
}

// The time of a timed board message in seconds, or a negative value when the
// message is too short to hold it.
double MessageTime(uint32_t id, const uint8_t* b, uint32_t n) {
  auto be32 = [b](uint32_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
  };
  switch (id) {
    case kMsgDpc: return n >= 17 ? be32(13) * 0.001 : -1.0;
    case kMsgPbn: return n >= 15 ? be32(11) * 0.001 : -1.0;
    case kMsgKelpMes: {
      if (n < 12) return -1.0;
      double t = ((b[8] & 1) * 256 + b[9]) * 8 + ((b[10] >> 5) & 7);
      if ((b[10] & 0x10) != 0) t += (((b[10] * 16) & 255) + (b[11] >> 4)) * 0.005;
      return t;
    }
    case kMsgKelpPvt: {
      if (n < 13) return -1.0;
      double t = (b[10] & 31) * 128 + ((b[11] >> 1) & 127);
      if ((b[11] & 1) != 0) t += b[12] * 0.005;
      return t;
    }
    case kMsgKelpRnx: {
      if (n < 12) return -1.0;
      double t = (b[9] & 31) * 128 + ((b[10] >> 1) & 127);
      if ((b[10] & 1) != 0) t += b[11] * 0.005;
      return t;
    }
    default: return -1.0;
  }
}

// A KELP message is one message 4095 frame: its length field must account
// for every byte received, or the frame was cut on its way here.
bool WholeFrame(const uint8_t* b, uint32_t n) {
  if (n < 6 || b[0] != 0xD3) return false;
  const uint32_t length = (static_cast<uint32_t>(b[1] & 3) << 8) | b[2];
  return length + 6 == n;
}

static_assert(CGnssOutput::kEntries == kKelpSlots, "one list entry per KELP output slot");

bool IsKelp(uint32_t id) { return (id >= kMsgKelpMes && id <= kMsgKelpEvt) || id == kMsgKelpRnx; }

}  // namespace

void SetGnssOutSources(const CGnssOutSources& sources) {
  g_observations.store(sources.observations, std::memory_order_release);
  g_satTables.store(sources.satTables, std::memory_order_release);
}

const CGNSSSatTables* GnssOutSatTables() {
  auto* tables = g_satTables.load(std::memory_order_acquire);
  return tables != nullptr ? tables() : nullptr;
}

// ---------------------------------------------------------------------------
// Init and settings

CGnssOutput::CGnssOutput()
    : m_record(std::make_unique<CGNSSMsg4095Record>()),
      m_description(std::make_unique<CGNSSStationDescription>()),
      m_encoder(std::make_unique<CGNSSMsg4095Encoder>(m_description.get())) {
  m_codec.Connect(&m_stream);
  m_encoder->SetOccupation(&m_current);
  for (auto& list : m_lists) {
    for (uint32_t e = 0; e < kEntries; ++e) {
      const char letter = cfg::Get(cfg::kelp_output_message::ident_port, 0, e);
      if (e < kPortEntries) {
        list[e].letter = static_cast<uint8_t>(letter);
      } else {
        list[e].letter = 'I';
        list[e].client = letter >= '1' && letter <= '9' ? static_cast<uint32_t>(letter - '0') : 0;
      }
    }
  }
  for (uint32_t instance = 0; instance < 2; ++instance) {
    for (uint32_t e = 0; e < kEventEntries; ++e) {
      const char letter = cfg::Get(cfg::outputNMEAMsg::ident_port, instance, e);
      EventEntry& entry = m_events[instance][e];
      if (e < kEventPortEntries) {
        entry.letter = static_cast<uint8_t>(letter);
      } else {
        entry.letter = 'I';
        entry.client = letter >= '1' && letter <= '9' ? static_cast<uint32_t>(letter - '0') : 0;
      }
    }
  }
  Reconfigure();
}

CGnssOutput::~CGnssOutput() = default;

bool CGnssOutput::Changed(uint32_t group, Tracker& tracker) {
  if (!tracker.seen) {
    tracker.seen = true;
    tracker.count = cfg::GetChangeCount({group, 0});
    return true;
  }
  return cfg::GetIfChanged({group, 0}, &tracker.count) != 0;
}

uint32_t CGnssOutput::Reconfigure() {
  for (uint32_t pass = 0; pass < kMaxRechecks && Changed(cfg::raw_output_message::kGroup.group, m_rawTracker); ++pass) {
    ReadRawOutputs();
  }
  for (uint32_t pass = 0; pass < kMaxRechecks && Changed(cfg::kelp_output_message::kGroup.group, m_kelpTracker);
       ++pass) {
    ReadKelpOutputs();
  }
  // Before any other byte of this mail: a new recording file begins with
  // the station blocks; an output start then sends them to the others.
  const uint32_t begun = BeginNewFiles();
  uint32_t served = 0;
  if (m_stationBlocksDue) {
    m_stationBlocksDue = false;
    m_stationBlocksEntries = 0;
    served = kAllEntries;
    SendStationBlocks(kAllEntries & ~begun);
  } else if (m_stationBlocksEntries != 0) {
    // A port whose own output starts later gets the station's description
    // first too, as the ports of the first start did.
    served = std::exchange(m_stationBlocksEntries, 0);
    SendStationBlocks(served & ~begun);
  }
  for (uint32_t pass = 0; pass < kMaxRechecks && Changed(cfg::outputEVENTMsg::kGroup.group, m_eventTracker);
       ++pass) {
    ReadEventOutputs();
  }
  return served;
}

void CGnssOutput::ReadRawOutputs() {
  namespace raw = cfg::raw_output_message;
  for (uint32_t e = 0; e < kEntries; ++e) {
    for (uint32_t instance = 0; instance < 3; ++instance) {
      m_lists[kListMpc + instance][e].value = PeriodOf(raw::enable, raw::outputRate, instance, e);
    }
    for (uint32_t instance = 3; instance <= 10; ++instance) {
      m_lists[kListSnv + instance - 3][e].value = cfg::Is(raw::enable, "ON", instance, e) ? 1 : 0;
    }
  }
}

void CGnssOutput::ReadKelpOutputs() {
  namespace kelp = cfg::kelp_output_message;
  bool anyOn = false;
  for (uint32_t e = 0; e < kEntries; ++e) {
    m_lists[kListKelpMes][e].value = PeriodOf(kelp::enable, kelp::outputRate, 1, e);
    m_lists[kListKelpPvt][e].value = PeriodOf(kelp::enable, kelp::outputRate, 2, e);
    m_lists[kListKelpDat][e].value = PeriodOf(kelp::enable, kelp::outputRate, 5, e);
    m_lists[kListKelpRnx][e].value = PeriodOf(kelp::enable, kelp::outputRate, 7, e);
    m_lists[kListKelpNav][e].value = cfg::Is(kelp::enable, "ON", 4, e) ? 1 : 0;
    m_lists[kListKelpEvt][e].value = cfg::Is(kelp::enable, "ON", 6, e) ? 1 : 0;
    m_lists[kListKelpAtr][e].value = cfg::Is(kelp::enable, "ON", 3, e) ? 1 : 0;
    const uint8_t flag = cfg::Is(kelp::enable, "ON", 7, e) ? 1 : 0;
    // A start is the switch seen rising, or a start noted by the command
    // since the last reading: the switch may have gone off and on again
    // between two mails, when no mail came to show it off.
    const uint32_t starts = OutputStarts(OutputStartList::kKelp, kKelpRowRnx, e);
    if (flag != 0 && (m_portFlags[e] == 0 || starts != m_rnxStarts[e])) m_stationBlocksEntries |= 1u << e;
    if (flag == 0) m_stationBlocksEntries &= ~(1u << e);
    m_rnxStarts[e] = starts;
    m_portFlags[e] = flag;
    anyOn = anyOn || cfg::Is(kelp::enable, "ON", 1, e) || cfg::Is(kelp::enable, "ON", 2, e) || m_portFlags[e] != 0;
  }
  if (anyOn && m_msg4095Output == 0) m_stationBlocksDue = true;
  if (!anyOn) {
    m_stationBlocksDue = false;
    m_stationBlocksEntries = 0;
  }
  m_msg4095Output = anyOn ? 1 : 0;
}

void CGnssOutput::ReadEventOutputs() {
  for (uint32_t instance = 0; instance < 2; ++instance) {
    for (uint32_t e = 0; e < kEventEntries; ++e) {
      const bool on = cfg::Is(cfg::outputEVENTMsg::enable, "ON", instance, e);
      m_events[instance][e].enabled = on ? 1 : 0;
      if (on) TracePrintf("EVENT out on for msg %d and port %d\r\n", static_cast<int>(instance), static_cast<int>(e));
    }
  }
}

// ---------------------------------------------------------------------------
// Lists

uint32_t CGnssOutput::Centiseconds(double seconds) {
  const double value = (seconds + 0.005) * 100.0;
  return std::isfinite(value) && value >= 0.0 && value < 4e9 ? static_cast<uint32_t>(value) : 0;
}

void CGnssOutput::DueTest(uint32_t list, double t) {
  if (!(t >= 0.0)) return;
  const uint32_t cs = Centiseconds(t);
  for (Entry& entry : m_lists[list]) {
    if (entry.value != 0 && cs % entry.value == 0) entry.due = 1;
  }
}

bool CGnssOutput::MarkSwitches(uint32_t list) {
  bool any = false;
  for (Entry& entry : m_lists[list]) {
    entry.due = entry.value != 0 ? 1 : 0;
    any = any || entry.due != 0;
  }
  return any;
}

int32_t CGnssOutput::OutputToPort(uint8_t letter, uint32_t bits, const void* data, uint32_t length) {
  if (length == 0) return 0;
  CGNSSStream* stream = GetStreamByPort(letter);
  if (stream == nullptr || !stream->OutputGatesOpen()) return 0;
  // The client selection travels with the write itself, so that another
  // task's write to the same port cannot change it in between.
  // Never waits on the port: what it cannot take is lost there alone.
  return stream->WriteOutput(data, length, static_cast<int32_t>(bits), kWriteTag);
}

void CGnssOutput::SendToList(uint32_t list, const void* data, uint32_t length, bool clear) {
  Entry* entries = m_lists[list];
  for (uint32_t e = 0; e < kPortEntries; ++e) {
    if (entries[e].due == 0) continue;
    OutputToPort(entries[e].letter, Bit(entries[e].client), data, length);
    if (clear) entries[e].due = 0;
  }
  uint32_t clients = 0;
  for (uint32_t e = kPortEntries; e < kEntries; ++e) {
    if (entries[e].due == 0) continue;
    clients |= Bit(entries[e].client);
    if (clear) entries[e].due = 0;
  }
  if (clients != 0) OutputToPort(entries[kPortEntries].letter, clients, data, length);
}

// ---------------------------------------------------------------------------
// Mails

bool CGnssOutput::HandleMail(const CGNSSMail& mail) {
  const uint32_t served = Reconfigure();
  switch (mail.code) {
    case kGnssOutNotice: OnNotice(mail); break;
    case kGnssOutBoardMessage: OnBoardMessage(mail); break;
    case kGnssOutOccupation: OnOccupation(mail); break;
    case kGnssOutOccupationQuery: ReplyOccupation(static_cast<uint8_t>(mail.param)); break;
    case kGnssOutStation:
      // Asked for a recording's split: its point goes in first, in order
      // with this task's bytes, and the blocks right behind it begin the
      // next file; the other ports get them too.
      if (mail.param == kStationBlocksAtSplit) {
        if (PlaceRecordSplitForStationBlocks()) SendStationBlocks(kAllEntries & ~BeginNewFiles());
      } else if (served != kAllEntries) {
        // A new file: the entries whose output start sent them the blocks
        // just now, and those whose file this task began with them, have
        // them already. The board's navigation data are asked for once.
        SendStationBlocks(kAllEntries & ~served & ~EntriesOfBegunFiles());
      }
      break;
    case kGnssOutStationKind21: SendStationBlock(kStationHeights); break;
    case kGnssOutTransducers: OnTransducers(mail); break;
    case kGnssOutSensors:
      if (SensorCondition()) SendStationBlock(kStationSensors);
      break;
    case kGnssOutEvent: OnEvent(mail); break;
    case kGnssOutBoardStatus: OnBoardStatus(); break;
    case kGnssOutStop: return false;
    default: break;
  }
  return true;
}

void CGnssOutput::OnNotice(const CGNSSMail& mail) {
  const uint32_t kind = MailWord(mail, 0);
  const uint32_t flag = MailWord(mail, 1);
  const uint32_t value = MailWord(mail, 2);
  const bool navigation = kind == 4 || kind == 5 || kind == 6 || (kind >= 8 && kind <= 11);
  if (flag == 1) {
    if (kind == 0 || navigation) EnableGnssNavOutput();
    return;
  }
  if (flag != 0) return;
  switch (kind) {
    case kEpochGps:
    case kEpochGlonass:
    case kEpochSbas:
    case kEpochGpsSbas:
    case kEpochGpsGlonass:
    case kEpochAll:
    case kEpochGlonassSbas: {
      // Notices that carry the epoch's time (whole milliseconds of the week)
      // in their fifth word.
      const uint32_t length = mail.length < CGNSSMail::kPayloadSize ? mail.length : CGNSSMail::kPayloadSize;
      const uint32_t ms = length >= 5 * 4 ? MailWord(mail, 4) : kNoNoticeTime;
      OnMeasurementEpoch(kind, MailWord(mail, 3), ms != kNoNoticeTime ? ms * 0.001 : -1.0);
      break;
    }
    default:
      if (navigation) OnNavigation(kind, value);
      break;
  }
}

void CGnssOutput::OnMeasurementEpoch(uint32_t kind, uint32_t number, double noticeTime) {
  auto* observations = g_observations.load(std::memory_order_acquire);
  CGNSSObservationBuffer* buffer = observations != nullptr ? observations() : nullptr;
  // The epoch the notice announced, by its number: this task may run an
  // epoch or more behind the decoding, and the newest epoch is then a later
  // one (it would go out twice, and this one never). Its own time decides
  // which entries it is due for.
  double t = gl_TimeReference != nullptr ? gl_TimeReference->GetReference(0).m_seconds : 0.0;
  if (number != 0) {
    CGNSSTime time;
    if (buffer == nullptr || buffer->EpochTime(number, time) != CGNSSStatusOk) {
      TracePrintf("Gnssout: measurement epoch %u no longer held, not sent\r\n", number);
      // Lost only when it would have gone out: not at a start, where the
      // first epochs come before the recording's file is open, though this
      // task may come to them only after the open.
      if (noticeTime >= 0.0 && !EpochWouldGoOut(noticeTime, number)) return;
      ++m_epochsNotHeld;
      if (!std::exchange(m_losingEpochs, true)) {
        char line[112];
        std::snprintf(line, sizeof line, "Gnssout: measurement epoch %u no longer held, not sent (%llu lost in all)",
                      number, static_cast<unsigned long long>(m_epochsNotHeld));
        runtime::LogLine(line);
      }
      return;
    }
    m_losingEpochs = false;
    t = time.m_seconds;
    // A recording's file split falls before the first epoch at or after its
    // time, in order with the epochs' bytes written here; the next file
    // begins with the station blocks, then this epoch. The other ports get
    // the blocks too.
    if (NoteRecordEpochBytes(t)) SendStationBlocks(kAllEntries & ~BeginNewFiles());
  }
  DueTest(kListMpc, t);
  bool due = false;
  for (const Entry& entry : m_lists[kListMpc]) due = due || entry.due != 0;
  if (!due) return;

  if (buffer == nullptr) return;
  using Pop = CGNSSStatus (CGNSSObservationBuffer::*)(CGNSSMeasurementEpoch&, uint32_t) const;
  struct Reading {
    uint32_t kind;
    Pop base;
    Pop appended[2];
  };
  static constexpr Reading kReadings[] = {
      {kEpochGps, &CGNSSObservationBuffer::PopGps, {nullptr, nullptr}},
      {kEpochGlonass, &CGNSSObservationBuffer::PopGlonass, {nullptr, nullptr}},
      {kEpochSbas, &CGNSSObservationBuffer::PopSbas, {nullptr, nullptr}},
      {kEpochGpsSbas, &CGNSSObservationBuffer::PopGps, {&CGNSSObservationBuffer::PopSbas, nullptr}},
      {kEpochGlonassSbas, &CGNSSObservationBuffer::PopGlonass, {&CGNSSObservationBuffer::PopSbas, nullptr}},
      {kEpochGpsGlonass, &CGNSSObservationBuffer::PopGps, {&CGNSSObservationBuffer::PopGlonass, nullptr}},
      {kEpochAll, &CGNSSObservationBuffer::PopGps,
       {&CGNSSObservationBuffer::PopSbas, &CGNSSObservationBuffer::PopGlonass}},
  };
  const Reading* reading = nullptr;
  for (const Reading& r : kReadings) {
    if (r.kind == kind) reading = &r;
  }
  if (reading == nullptr) return;

  m_base.Init(0);
  m_appended.Init(0);
  m_masked.Init(0);
  if ((buffer->*reading->base)(m_base, number) != CGNSSStatusOk) return;
  for (Pop pop : reading->appended) {
    if (pop != nullptr && (buffer->*pop)(m_appended, number) == CGNSSStatusOk) m_base.Append(m_appended);
  }

  CGNSSMeasurementEpoch* epoch = &m_base;
  const uint32_t mask = cfg::Get(cfg::elevation_mask::elevation_value);
  if (mask != 0) {
    for (uint32_t i = 0; i < m_base.m_count && i < CGNSSMeasurementEpoch::kCapacity; ++i) {
      const CGNSSMeasurement& m = m_base.m_meas[i];
      if ((m.m_flags & 1u) != 0 && m.m_elevation >= mask) m_masked.m_meas[m_masked.m_count++] = m;
    }
    epoch = &m_masked;
  }
  const uint32_t count = epoch->m_count < CGNSSMeasurementEpoch::kCapacity ? epoch->m_count
                                                                           : CGNSSMeasurementEpoch::kCapacity;
  if (count == 0) return;

  // Each message announces how many of the epoch's messages follow it: only
  // the messages that really go out count, so that the last one says 0.
  uint32_t remaining = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const CGNSSMeasurement& m = epoch->m_meas[i];
    if ((m.m_flags & 1u) != 0 && m.CanEncodeMPC()) ++remaining;
  }
  m_epochLength = 0;
  for (uint32_t i = 0; i < count && remaining != 0; ++i) {
    const CGNSSMeasurement& m = epoch->m_meas[i];
    if ((m.m_flags & 1u) == 0 || !m.CanEncodeMPC()) continue;
    --remaining;
    if (m.EncodeMPC(m_epochBytes + m_epochLength, sizeof m_epochBytes - m_epochLength,
                    static_cast<uint8_t>(remaining)) == CGNSSStatusOk) {
      m_epochLength += static_cast<uint32_t>(CGNSSMeasurement::kMpcLength);
    }
  }

  {
    const CPortOutputLock lock;
    for (uint32_t at = 0; at < m_epochLength; at += kBlockBytes) {
      const uint32_t block = m_epochLength - at < kBlockBytes ? m_epochLength - at : kBlockBytes;
      SendToList(kListMpc, m_epochBytes + at, block, false);
    }
  }
  for (Entry& entry : m_lists[kListMpc]) entry.due = 0;
}

void CGnssOutput::OnNavigation(uint32_t kind, uint32_t satellite) {
  static constexpr struct {
    uint32_t kind;
    uint32_t list;
  } kLists[] = {{5, kListSnv}, {9, kListSng}, {11, kListSnw}, {4, kListSal},
                {8, kListSag}, {10, kListSaw}, {6, kListIon}};
  uint32_t list = kGnssOutLists;
  for (const auto& row : kLists) {
    if (row.kind == kind) list = row.list;
  }
  if (list == kGnssOutLists || !MarkSwitches(list)) return;
  auto* tablesFn = g_satTables.load(std::memory_order_acquire);
  const CGNSSSatTables* tables = tablesFn != nullptr ? tablesFn() : nullptr;
  if (tables == nullptr) return;

  uint8_t text[160];
  const auto index = static_cast<uint8_t>(satellite);
  auto send = [&](const auto& record, CGNSSStatus fetched) {
    if (fetched != CGNSSStatusOk || record.Build(text, sizeof text) != CGNSSStatusOk) return;
    SendToList(list, text, static_cast<uint32_t>(record.Length()), false);
  };
  switch (list) {
    case kListSnv: {
      CGNSSRecordSNV r;
      send(r, tables->GetSNV(index, r, 0));
      break;
    }
    case kListSng: {
      CGNSSRecordSNG r;
      send(r, tables->GetSNG(index, r, 0));
      break;
    }
    case kListSnw: {
      CGNSSRecordSNW r;
      send(r, tables->GetSNW(index, r, 0));
      break;
    }
    case kListSal: {
      CGNSSRecordSAL r;
      send(r, tables->GetGpsRecord(index, r, 0));
      break;
    }
    case kListSag: {
      CGNSSRecordSAG r;
      send(r, tables->GetSAG(index, r, 0));
      break;
    }
    case kListSaw: {
      CGNSSRecordSAW r;
      send(r, tables->GetSAW(index, r, 0));
      break;
    }
    default: {
      CGNSSRecordION r;
      send(r, tables->GetION(r));
      break;
    }
  }
}

void CGnssOutput::OnBoardMessage(const CGNSSMail& mail) {
  if (MailWord(mail, 1) != 0) return;
  const uint32_t id = MailWord(mail, 0);
  const uint8_t* bytes = mail.data + kMailWords;
  const uint32_t length = MailBytes(mail, kMaxBoardMessage);
  if (IsKelp(id) && !WholeFrame(bytes, length)) {
    char line[96];
    std::snprintf(line, sizeof line, "Gnssout: board message %u of %u bytes is not a whole frame, not sent",
                  static_cast<unsigned>(id), static_cast<unsigned>(length));
    runtime::LogLine(line);
    return;
  }
  uint32_t list = kGnssOutLists;
  switch (id) {
    case kMsgDpc: list = kListDpc; break;
    case kMsgPbn: list = kListPbn; break;
    case kMsgKelpMes: list = kListKelpMes; break;
    case kMsgKelpPvt: list = kListKelpPvt; break;
    case kMsgKelpRnx: list = kListKelpRnx; break;
    case kMsgKelpDat:
      for (Entry& entry : m_lists[kListKelpDat]) entry.due = entry.value != 0 ? 1 : 0;
      SendToList(kListKelpDat, bytes, length, true);
      if (MarkSwitches(kListSbd)) SendSbasText(bytes, length);
      return;
    case kMsgKelpEvt:
      if (MarkSwitches(kListKelpEvt)) SendToList(kListKelpEvt, bytes, length, false);
      return;
    case kMsgKelpNav:
      if (MarkSwitches(kListKelpNav)) SendToList(kListKelpNav, bytes, length, false);
      return;
    default: return;
  }
  DueTest(list, MessageTime(id, bytes, length));
  SendToList(list, bytes, length, true);
}

// The board's SBAS data travel as message 4095 pages (sub-type 6, kind 3);
// their text goes out as an answer, with its checksum and line end.
void CGnssOutput::SendSbasText(const uint8_t* message, uint32_t length) {
  if (m_codec.Decode(*m_record, message, length) == 0) return;
  if (m_record->subType != 6 || m_record->kind != 3) return;
  const CGNSSMsg4095NavFrame& page = m_record->body.navFrame;
  CGNSSSbasDataBlock block;
  block.satelliteCode = page.satelliteId;
  block.timeOfWeek = page.pageTime;
  block.a = page.frameId;
  block.b = page.frameCode;
  block.c = page.pageType;
  std::memcpy(block.data, page.frameData, sizeof block.data);
  CGNSSNavRecord record;
  if (record.SetFromBlock(CGNSSNavRecord::kSbasDataKind, block) != CGNSSStatusOk) return;
  char text[160];
  size_t textLength = 0;
  if (record.FormatSbaDat(text, sizeof text - 5, textLength) != CGNSSStatusOk) return;
  const Entry* entries = m_lists[kListSbd];
  char line[sizeof text];
  std::memcpy(line, text, sizeof line);
  const bool summed = AppendNmeaChecksum(line, sizeof line) != 0;
  const auto lineLength = static_cast<uint32_t>(std::strlen(line));
  for (uint32_t e = 0; e < kPortEntries; ++e) {
    if (entries[e].due == 0) continue;
    CGNSSStream* stream = GetStreamByPort(entries[e].letter);
    if (stream == nullptr) continue;
    // A periodic text: it never waits on the port, except into a script's log.
    if (stream->ScriptLogActive()) {
      stream->SendAnswer(text, 1);
    } else if (summed) {
      stream->WriteOutput(line, lineLength, -1, kWriteTag);
    }
  }
  uint32_t clients = 0;
  for (uint32_t e = kPortEntries; e < kEntries; ++e) {
    if (entries[e].due != 0) clients |= Bit(entries[e].client);
  }
  CGNSSStream* server = clients != 0 ? GetStreamByPort(entries[kPortEntries].letter) : nullptr;
  if (server != nullptr && summed) server->WriteOutput(line, lineLength, static_cast<int32_t>(clients), kWriteTag);
}

void CGnssOutput::OnEvent(const CGNSSMail& mail) {
  const uint32_t instance = MailWord(mail, 0);
  const uint32_t length = MailBytes(mail, kMaxBoardMessage);
  if (instance > 1 || length == 0) return;
  const uint8_t* bytes = mail.data + kMailWords;
  const EventEntry* entries = m_events[instance];
  for (uint32_t e = 0; e < kEventPortEntries; ++e) {
    if (entries[e].enabled != 0) OutputToPort(entries[e].letter, Bit(entries[e].client), bytes, length);
  }
  uint32_t clients = 0;
  for (uint32_t e = kEventPortEntries; e < kEventEntries; ++e) {
    if (entries[e].enabled != 0) clients |= Bit(entries[e].client);
  }
  if (clients != 0) OutputToPort(entries[kEventPortEntries].letter, clients, bytes, length);
}

void CGnssOutput::OnOccupation(const CGNSSMail& mail) {
  CGnssOccupation next;
  const uint32_t length = mail.length < sizeof next ? mail.length : static_cast<uint32_t>(sizeof next);
  std::memcpy(&next, mail.data, length);
  next.siteName[CGnssOccupation::kTextField - 1] = '\0';
  next.description[CGnssOccupation::kTextField - 1] = '\0';
  constexpr uint32_t kNotKept = 3;  // a type that never becomes the previous occupation
  if (next.type != kNotKept && m_current.type != kNotKept) {
    if (next.state == 0 && m_current.state == 0) {
      m_current.state = 1;  // the running occupation ends
      SendStationBlock(kStationOccupation);
    }
    m_previous = m_current;
  } else if (next.type == kNotKept && m_current.type != kNotKept) {
    m_previous = m_current;
  }
  m_current = next;
  SendStationBlock(kStationOccupation);
}

void CGnssOutput::ReplyOccupation(uint8_t letter) const {
  const CGnssOccupation& shown = m_current.type != 3 ? m_current : m_previous;
  // Room for both names in full: the command answer's own buffer would cut them.
  char text[600];
  int n = std::snprintf(text, sizeof text, "$PQRVR,OCC,%d,%d", static_cast<int>(shown.type),
                        static_cast<int>(shown.state));
  if (shown.state != 1) {
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ",%s,%s", shown.siteName, shown.description);
  }
  CGNSSStream* stream = GetStreamByPort(letter);
  if (stream == nullptr || AppendNmeaChecksum(text, sizeof text) == 0) return;
  // An answer: into the script's log while the port runs a script.
  WriteCommandAnswer(*stream, text);
}

void CGnssOutput::OnBoardStatus() const {
  if (!BoardConfig().RecordingPorts()) return;
  SignalTask(kRecordTaskId, kRecordPortsEvent);
}

// ---------------------------------------------------------------------------
// Station blocks

void CGnssOutput::SendStationBlock(uint32_t kind, uint32_t to) {
  if (m_msg4095Output == 0) return;
  m_description->Fill();
  const auto length = static_cast<uint32_t>(m_encoder->Encode(m_frame, sizeof m_frame, kind));
  if (length == 0) return;
  const Entry* entries = m_lists[kListMpc];
  const auto wanted = [&](uint32_t e) { return m_portFlags[e] != 0 && (to & (1u << e)) != 0; };
  for (uint32_t e = 0; e < kPortEntries; ++e) {
    if (wanted(e)) OutputToPort(entries[e].letter, Bit(entries[e].client), m_frame, length);
  }
  uint32_t clients = 0;
  for (uint32_t e = kPortEntries; e < kEntries; ++e) {
    if (wanted(e)) clients |= Bit(entries[e].client);
  }
  if (clients != 0) OutputToPort(entries[kPortEntries].letter, clients, m_frame, length);
}

uint32_t CGnssOutput::BeginNewFiles() {
  static constexpr uint8_t kStoragePorts[] = {'M', 'S', 'U'};
  // The files begun, ended whatever happens between: their held writes follow.
  struct Begins {
    uint32_t file[std::size(kStoragePorts)] = {};
    ~Begins() {
      for (size_t i = 0; i < std::size(kStoragePorts); ++i) EndRecordFileBegin(kStoragePorts[i], file[i]);
    }
  } begins;
  uint32_t begun = 0;
  for (size_t i = 0; i < std::size(kStoragePorts); ++i) {
    const uint8_t port = kStoragePorts[i];
    begins.file[i] = BeginRecordFile(port);
    if (begins.file[i] == 0) continue;
    for (uint32_t e = 0; e < kPortEntries; ++e) {
      if (m_lists[kListMpc][e].letter != port) continue;
      begun |= 1u << e;
      m_begunFile[e] = begins.file[i];
    }
  }
  if (begun != 0) SendStationBlocks(begun, false);
  return begun;
}

uint32_t CGnssOutput::EntriesOfBegunFiles() const {
  uint32_t entries = 0;
  for (uint32_t e = 0; e < kPortEntries; ++e) {
    if (m_begunFile[e] != 0 && RecordFileNumber(m_lists[kListMpc][e].letter) == m_begunFile[e]) entries |= 1u << e;
  }
  return entries;
}

bool CGnssOutput::EpochWouldGoOut(double t, uint32_t number) const {
  const uint32_t cs = Centiseconds(t);
  for (const Entry& entry : m_lists[kListMpc]) {
    if (entry.value == 0 || cs % entry.value != 0) continue;
    const CGNSSStream* stream = GetStreamByPort(entry.letter);
    if (stream == nullptr || !stream->OutputGatesOpen()) continue;
    const bool storage = entry.letter == 'M' || entry.letter == 'S' || entry.letter == 'U';
    if (!storage || RecordTakesEpoch(entry.letter, number)) return true;
  }
  return false;
}

void CGnssOutput::SendStationBlocks(uint32_t to, bool askNavData) {
  if (m_msg4095Output == 0) return;
  SendStationBlock(kStationReceiverAntenna, to);
  if (!cfg::Get(cfg::antenna_reduction::name).empty()) SendStationBlock(kStationAntenna, to);
  SendStationBlock(kStationReceiver, to);
  SendStationBlock(kStationHeights, to);
  if (SensorCondition()) SendStationBlock(kStationSensors, to);
  // The board sends the navigation data it holds when its NAV output goes
  // on. The configuration's run asks for them: the run that switches the
  // output on or off anyway (a recording port's output counts from the
  // recording's start) sends that switch alone, so that a new file does not
  // get them twice, nor asks a board whose output is about to go off.
  if (askNavData) AskGnssNavDataAgain();
}

bool CGnssOutput::SensorCondition() {
  bool powered = false;
  for (uint32_t e = 0; e < 3; ++e) powered = powered || cfg::Is(cfg::sensor::power, "ON", 0, e);
  return powered && MarkSwitches(kListKelpAtr);
}

// New transducer readings go out as kind 24 to the KELP ATR outputs, with or
// without the message-4095 output flag.
void CGnssOutput::OnTransducers(const CGNSSMail& mail) {
  if (!MarkSwitches(kListKelpAtr)) return;
  const uint32_t length = mail.length < CGNSSMail::kPayloadSize ? mail.length : CGNSSMail::kPayloadSize;
  m_description->Fill();
  m_description->SetBlock(mail.data, length);
  const auto frame = static_cast<uint32_t>(m_encoder->Encode(m_frame, sizeof m_frame, kStationTransducers));
  if (frame != 0) SendToList(kListKelpAtr, m_frame, frame, false);
}

// ---------------------------------------------------------------------------
// The task

cTask_gnss_out_1::cTask_gnss_out_1() : cTask(kGnssOutTaskId, "Gnssout", 175.0, 0, 60000) {}

cTask_gnss_out_1::~cTask_gnss_out_1() = default;

uint32_t cTask_gnss_out_1::Run() {
  Init();
  m_output = std::make_unique<CGnssOutput>();
  cMailBox* mailBox = GetMailBox(kGnssOutMailBox);
  if (mailBox == nullptr) return 0;
  auto mail = std::make_unique<CGNSSMail>();
  cThreadRecord& thread = gl_ThreadArray[kGnssOutTaskId];
  CGNSSGnssOutSpill& spill = GnssOutSpill();
  for (;;) {
    thread.Set(0, kStepIdle);
    // Mails the read task kept while this mailbox was full come in as room
    // comes; while some are kept, the wait looks for them again.
    const uint32_t wait = spill.Kept() != 0 ? kKeptMailsLookMs : CGNSSWaitInfinite;
    if (mailBox->Receive(*mail, wait) != CGNSSStatusOk) {
      thread.Set(1, kStepMail);
      spill.Drain(*mailBox);
      continue;
    }
    thread.Set(1, kStepMail);
    if (!m_output->HandleMail(*mail)) break;
    spill.Drain(*mailBox);
  }
  // Nobody takes what is still kept for this mailbox.
  spill.Clear();
  m_output.reset();
  return 0;
}

cTask* CreateGnssOutTask() { return new cTask_gnss_out_1(); }
