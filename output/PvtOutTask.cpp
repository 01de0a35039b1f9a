// The "Pvt out" task.
#include "output/PvtOutTask.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "output/PortOutputLock.h"
#include "record/NrcRecording.h"
#include "runtime/GnssTime.h"
#include "runtime/Semaphore.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

// Passed as the last argument of every Write, WriteOutput, WriteNmeaRecord, WriteScriptLog and
// PostControl-free write this task makes, for the position outputs.
constexpr uint32_t kPvtWriteTag = 20;          // the write word of the position outputs
// When OutputClientBit of a destination's client equals this bit, the text goes to the transport's
// NMEA record writer instead of the stream's own output.
constexpr uint32_t kMemoryBit = 1u << 1;    // the memory slot's client 1
// Bounds each settings re-read loop in ReloadSettings, so a group that keeps changing while it is
// read costs at most four passes per mail.
constexpr uint32_t kPvtMaxRechecks = 4;        // bound of the "while changed" loops

// Thread-table steps.
constexpr uint8_t kPvtStepIdle = 0;
// Run writes these steps into the task's thread record around each receive; kStepWaitFailed marks
// a failed receive that is then retried.
constexpr uint8_t kPvtStepMail = 1;
constexpr uint8_t kStepEpoch = 2;
constexpr uint8_t kStepOnDemand = 3;
constexpr uint8_t kStepWaitFailed = 4;

// The kinds each epoch class makes due.
bool DueWithPvt(uint32_t kind) {
  // The PVT mail tests kinds 1 to 32 only, minus the five kinds that follow the attitude,
  // differential-status or no mail at all; kind 0 is never made due here.
  return kind >= 1 && kind <= 32 && kind != kOutHdt && kind != kOutXdr && kind != kOutAtt && kind != kOutDds &&
         kind != kOutPbn;
}
// The differential-status mail tests kOutDds alone (see OnEpoch), so these two helpers plus that
// case split the kinds among the three epoch mails.
bool DueWithAttitude(uint32_t kind) { return kind == kOutHdt || kind == kOutAtt; }

// Writes text in pieces of at most kOutputPieceBytes, with `pauseMs` after
// each piece of a longer text; the client selection goes with every write.
template <class WriteFn>
void WritePieces(const char* text, uint32_t length, uint32_t pauseMs, WriteFn&& write) {
  // A text that fits one piece goes out in a single write with no pause.
  if (length <= kOutputPieceBytes) {
    write(text, length);
    return;
  }
  // For a piece size of 100, a 250-byte text goes as pieces of 100, 100 and 50, with a pause after
  // each of the three.
  for (uint32_t done = 0; done < length; done += kOutputPieceBytes) {
    const uint32_t piece = length - done < kOutputPieceBytes ? length - done : kOutputPieceBytes;
    write(text + done, piece);
    // The pacing gives way to the service's stop, which ends the text.
    if (pauseMs != 0 && runtime::Pause(runtime::StopOnlyWork(), pauseMs) != runtime::cWaitEnd::kTimeout) return;
  }
}

// The port letter of a recording memory: 1 the SD card, 2 the USB stick,
// any other the internal memory.
char RecordingMemoryLetter(uint32_t memory) { return memory == 1 ? 'S' : memory == 2 ? 'U' : 'M'; }

// Reads the payload's first bytes as a double via memcpy, which avoids alignment trouble; a
// payload shorter than a double gives 0.0.
double PayloadTime(const CGNSSMail& mail) {
  double time = 0.0;
  if (mail.length >= sizeof time) std::memcpy(&time, mail.data, sizeof time);
  return time;
}

// Reads a 32-bit word at a byte offset, or 0 when the payload ends before the word does.
uint32_t PayloadWord(const CGNSSMail& mail, uint32_t offset) {
  uint32_t word = 0;
  if (mail.length >= offset + sizeof word) std::memcpy(&word, mail.data + offset, sizeof word);
  return word;
}

}  // namespace


// ---------------------------------------------------------------------------
// Init and settings

CPvtOutput::CPvtOutput() : m_context(std::make_unique<CNmeaOutputContext>()) {
  // Almanac entries start at kAlmanacOff and all others at period 0, so nothing is due until
  // ReadSchedule runs on the first mail.
  for (uint32_t kind = 0; kind < kOutputKinds; ++kind) {
    for (uint32_t slot = 0; slot < kNmeaOutputSlots; ++slot) {
      Entry& entry = m_schedule[kind][slot];
      entry.period = kind == kOutAlm ? kAlmanacOff : 0;
      const char letter = cfg::Get(cfg::outputNMEAMsg::ident_port, kind, slot);
      // Slots below kNmeaFirstClientSlot keep their configured port letter; the rest are clients
      // of port I, whose configured letter is turned into a client number.
      if (slot < kNmeaFirstClientSlot) {
        entry.letter = static_cast<uint8_t>(letter);
      } else {
        entry.letter = 'I';
        entry.client = OutputClientNumber(letter);
      }
    }
  }
  // Both sentence sets go into m_list before the context gets a pointer to it; the destructor
  // deletes them.
  CreateStandardNmeaSentences(m_list);
  CreateProprietaryNmeaSentences(m_list);
  m_context->m_list = &m_list;
  // CollectDestinations and OutputEpoch index m_records by kind, so each record's kind must equal
  // its index.
  for (uint32_t kind = 0; kind < kScheduleKinds; ++kind) m_records[kind].kind = kind;
}

CPvtOutput::~CPvtOutput() { m_list.DeleteAll(); }

// The first call for a monitor reads the group's change count and reports a change, so the first
// reload reads every group; later calls report whether GetIfChanged found a newer count, which it
// stores in monitor.count.
bool CPvtOutput::Changed(uint32_t group, Monitor& monitor) {
  if (!monitor.seen) {
    monitor.seen = true;
    monitor.count = cfg::GetChangeCount({group, 0});
    return true;
  }
  return cfg::GetIfChanged({group, 0}, &monitor.count) != 0;
}

// Called before every mail, so each mail is handled with the latest schedule.
void CPvtOutput::ReloadSettings() {
  bool reload = false;
  // The memory slot's records go to the NRC file (WriteNmeaRecord), so the
  // slot follows the NRC group (113): its port is the volume of the NRC
  // file's path, which the NRC command makes the file's recording port, so
  // that a file named on the card gets them whatever memory MEM selects.
  // Without a path that names a volume it is the recording memory's port,
  // kept in supportSelected (the MEM command's setting, group 36 here).
  for (uint32_t pass = 0; pass < kPvtMaxRechecks; ++pass) {
    // Both calls run on every pass, so each monitor's count is updated even when the other group
    // already changed.
    const bool nrc = Changed(cfg::nrc::kGroup.group, m_nrc);
    const bool memory = Changed(cfg::supportSelected::kGroup.group, m_memory);
    if (!nrc && !memory) break;
    // A volume named in the NRC path wins; otherwise recordTarget 1 gives 'S', 2 gives 'U' and any
    // other value 'M'.
    const uint8_t volume = StorageVolumeLetter(cfg::Get(cfg::nrc::path_name).c_str());
    const char letter =
        volume != 0 ? static_cast<char>(volume) : RecordingMemoryLetter(cfg::Get(cfg::supportSelected::recordTarget));
    // Only a new letter forces ReadSchedule, which copies it into enabled memory-slot entries.
    if (letter != m_memoryLetter) {
      m_memoryLetter = letter;
      reload = true;
    }
  }
  bool outputs = false;
  // Repeated changes only drain here; any number of passes leads to a single ReadSchedule below.
  for (uint32_t pass = 0; pass < kPvtMaxRechecks && Changed(cfg::outputNMEAMsg::kGroup.group, m_outputs); ++pass) {
    outputs = true;
  }
  // Also runs when the memory letter changed, so the memory slot's entries take up the new port.
  if (outputs || reload) ReadSchedule();
  // Both position-type settings are stored with relaxed order into the shared receiver fields each
  // time the group changed.
  for (uint32_t pass = 0; pass < kPvtMaxRechecks && Changed(cfg::npt::kGroup.group, m_types); ++pass) {
    COutputReceiverFields& fields = OutputReceiverFields();
    fields.nmeaPositionType[0].store(cfg::Get(cfg::npt::nmea_like_mode), std::memory_order_relaxed);
    fields.nmeaPositionType[1].store(cfg::Get(cfg::npt::nmea_mode), std::memory_order_relaxed);
  }
}

// An enabled entry's period is in hundredths of a second: a rate of 1.0 gives 100, due on every
// whole second; a rate that is not finite, not positive or at least 1e6 gives 0, which OnEpoch
// skips.
void CPvtOutput::ReadSchedule() {
  for (uint32_t slot = 0; slot < kNmeaOutputSlots; ++slot) {
    for (uint32_t kind = 0; kind < kOutputKinds; ++kind) {
      Entry& entry = m_schedule[kind][slot];
      if (cfg::Is(cfg::outputNMEAMsg::enable, "ON", kind, slot)) {
        // Periods are whole hundredths; the margin keeps 0.3 x 100 from reading 29.
        const double rate = cfg::Get(cfg::outputNMEAMsg::outputRate, kind, slot);
        entry.period = std::isfinite(rate) && rate > 0.0 && rate < 1e6 ? static_cast<int32_t>(rate * 100.0 + 1e-6) : 0;
        // Only enabled memory-slot entries get client 1 and the current memory letter.
        if (slot == kNmeaMemorySlot) {
          entry.client = 1;
          entry.letter = static_cast<uint8_t>(m_memoryLetter);
        }
      } else if (kind == kOutAlm) {
        // An armed one-shot relay lasts until its series ends, whatever the
        // settings do meanwhile.
        if (entry.period != kAlmanacOnce) entry.period = kAlmanacOff;
      } else {
        entry.period = 0;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Mails

bool CPvtOutput::HandleMail(const CGNSSMail& mail) {
  // Settings are checked before the mail is dispatched.
  ReloadSettings();
  switch (mail.code) {
    case kPvtOutEpoch:
    case kPvtOutAttitude:
    case kPvtOutSta: OnEpoch(mail.code, mail); break;
    // For an on-demand mail, param is the port letter and the payload's first word the sentence
    // kind.
    case kPvtOutOnDemand: OnDemand(static_cast<uint8_t>(mail.param), PayloadWord(mail, 0)); break;
    case kPvtOutAlmanac: {
      // The length is clamped to the payload size and strnlen stops at the first NUL, so an
      // unterminated text is never read past the payload.
      const uint32_t length = mail.length < CGNSSMail::kPayloadSize ? mail.length : CGNSSMail::kPayloadSize;
      const char* text = reinterpret_cast<const char*>(mail.data);
      RelayAlmanac(text, static_cast<uint32_t>(strnlen(text, length)));
      break;
    }
    case kPvtOutAlmanacOnce: ArmAlmanacOnce(static_cast<uint8_t>(mail.param)); break;
    // Returning false ends Run's loop, which then destroys the output object.
    case kPvtOutStop: return false;
    default: break;
  }
  return true;
}

// Marks due every scheduled entry whose period divides the epoch time in hundredths, then gathers
// destinations and writes the sentences.
void CPvtOutput::OnEpoch(uint32_t code, const CGNSSMail& mail) {
  double payloadTime = PayloadTime(mail);
  uint32_t staFlags = 0;
  if (code == kPvtOutSta) {
    // The announcement carries the epoch slot and the PVT time; the streams
    // reported and the time that finds the record are those of the newest
    // differential-status record.
    const CGNSSEpochStore* store = m_context->Store();
    // Without an epoch store a differential-status mail is dropped.
    if (store == nullptr) return;
    store->m_diffStatus.Inspect(0, [&](const CGNSSDiffStatusRecord& record) {
      staFlags = record.m_flags;
      payloadTime = record.m_time.m_seconds;
    });
  }
  // Without a time reference no leap is taken off; with a leap of 18 a payload time of 5 gives
  // -13, which wraps to kSecondsPerWeek - 13.
  const double leap = gl_TimeReference != nullptr ? gl_TimeReference->GetLeapSeconds() : 0.0;
  double t = payloadTime - leap;
  if (t < 0.0) t += kSecondsPerWeek;
  // Each stream keeps its own previous time: [0] PVT, [1] attitude, and for STA [2] when flag bit
  // 0 is set, else [3] for bit 1, else [4]; a repeat on one stream does not stop another.
  double* previous = &m_previous[0];
  if (code == kPvtOutAttitude) {
    previous = &m_previous[1];
  } else if (code == kPvtOutSta) {
    previous = &m_previous[(staFlags & 1) != 0 ? 2 : (staFlags & 2) != 0 ? 3 : 4];
    m_context->m_diffFlags = static_cast<int32_t>(staFlags & 0xFF);
  }
  // The time is stored as previous before the range check below, so an out-of-range time is
  // remembered too.
  if (t == *previous) {
    TracePrintf("Same time on PVT task\n");
    return;
  }
  *previous = t;
  // Only times in [0, two weeks) go on.
  if (!std::isfinite(t) || t < 0.0 || t >= 2.0 * kSecondsPerWeek) return;
  // Rounded to the nearest hundredth: t = 12.996 gives 13.001 x 100, truncated to 1300.
  const auto hundredths = static_cast<uint32_t>((t + 0.005) * 100.0);

  bool any = false;
  for (uint32_t kind = 1; kind < kOutputKinds; ++kind) {
    const bool tested = code == kPvtOutEpoch ? DueWithPvt(kind) : code == kPvtOutAttitude ? DueWithAttitude(kind)
                                                                                           : kind == kOutDds;
    if (!tested) continue;
    for (uint32_t slot = 0; slot < kNmeaOutputSlots; ++slot) {
      Entry& entry = m_schedule[kind][slot];
      if (entry.period <= 0) continue;
      const auto period = static_cast<uint32_t>(entry.period);
      // So a DDS period under 50 hundredths is never made due by the status mail.
      if (code == kPvtOutSta && period < 50) continue;  // DDS needs at least 0.5 s
      // With period 50, 1300 is due (1300 % 50 == 0) while 1310 is not.
      if (hundredths % period == 0) {
        entry.due = 1;
        any = true;
      }
    }
  }
  // With nothing due, destinations are not collected and nothing is written.
  if (!any) return;
  CollectDestinations();
  // PVT and attitude mails pass the payload word at byte 8 as the reception value; the status mail
  // passes 0.
  OutputEpoch(payloadTime, code != kPvtOutSta ? PayloadWord(mail, 8) : 0);
}

// Clears every record, then moves each due flag into its kind's record as one destination per due
// slot, clearing the flag as it goes.
void CPvtOutput::CollectDestinations() {
  for (Record& record : m_records) {
    record.has = false;
    record.count = 0;
  }
  for (uint32_t kind = 1; kind < kScheduleKinds; ++kind) {
    for (uint32_t slot = 0; slot < kNmeaOutputSlots; ++slot) {
      Entry& entry = m_schedule[kind][slot];
      if (entry.due == 0) continue;
      entry.due = 0;
      Record& record = m_records[kind];
      record.destinations[record.count++] = {entry.letter, entry.client};
      record.has = true;
    }
  }
}

// XDR records are skipped; the latency kinds go to SendLatency only while the shared latency field
// is set, and every other kind is written as a scheduled sentence.
void CPvtOutput::OutputEpoch(double time, uint32_t reception) {
  for (uint32_t kind = 0; kind < kScheduleKinds; ++kind) {
    const Record& record = m_records[kind];
    if (!record.has || kind == kOutXdr) continue;
    if (kind == kOutLtn || kind == kOutLt2) {
      if (OutputReceiverFields().latency.load(std::memory_order_relaxed)) SendLatency(record, time, reception);
      continue;
    }
    m_context->m_state = kOutputScheduled;
    m_context->m_decimals = 6;
    m_context->m_checksum = 1;
    m_context->m_epochTime = time;
    OutputSentence(record);
  }
}

void CPvtOutput::SendLatency(const Record& record, double time, uint32_t reception) {
  m_context->m_state = kOutputScheduled;
  m_context->m_epochTime = time;
  // A PVT epoch age of 3 sends nothing.
  if (GetPvtEpochAge(*m_context) == 3) return;
  // The first field is 0 for kOutLtn and 1 for kOutLt2.
  CLatencyControlBlock block{record.kind == kOutLtn ? 0u : 1u, 0, m_context->m_epoch.pvt.m_b5Value12, reception};
  uint32_t clients = 0;
  for (uint32_t i = 0; i < record.count; ++i) {
    const Destination& d = record.destinations[i];
    CGNSSStream* stream = GetStreamByPort(d.letter);
    if (stream == nullptr || !stream->OutputGatesOpen()) continue;
    if (d.letter == 'I' && d.client != 0) {
      clients |= OutputClientBit(d.client);
      continue;
    }
    block.mask = OutputClientBit(d.client);
    stream->PostControl(kLatencyControlCode, &block);
  }
  if (clients != 0) {
    if (CGNSSStream* server = GetStreamByPort('I')) {
      block.mask = clients;
      server->PostControl(kLatencyControlCode, &block);
    }
  }
}

// Nothing is written when Emit returns nonzero, when GetOutput gives null or when the state read
// after them is neither scheduled nor on demand.
void CPvtOutput::OutputSentence(const Record& record) {
  CNmeaOutputContext& context = *m_context;
  NmeaBufferReset(context.m_buffer);
  context.m_decimals = record.decimals;
  context.m_checksum = record.checksum;
  COutputMessage* message = m_list.At(record.kind);
  if (message == nullptr) return;
  if (message->Emit(context) != 0) return;
  const char* text = message->GetOutput(context);
  if (text == nullptr) return;
  const uint32_t length = context.m_buffer.Length();
  const bool onDemand = context.m_state == kOutputOnDemand;
  if (context.m_state != kOutputScheduled && !onDemand) return;

  // A scheduled sentence never waits on a port (what a port cannot take is
  // lost there alone), so semaphore 2 is held only while it is queued. An
  // answer on demand waits for room on its port, bounded, and holds no
  // semaphore meanwhile.
  std::optional<CPortOutputLock> lock;
  // For scheduled output the lock is held for the whole destination loop and released when the
  // optional goes out of scope.
  if (!onDemand) lock.emplace();
  // On demand uses Write, scheduled output uses WriteOutput.
  auto write = [onDemand](CGNSSStream& to, const char* piece, uint32_t n, int32_t word) {
    if (onDemand) {
      to.Write(piece, n, word, kPvtWriteTag);
    } else {
      to.WriteOutput(piece, n, word, kPvtWriteTag);
    }
  };
  uint32_t clients = 0;
  for (uint32_t i = 0; i < record.count; ++i) {
    const Destination& d = record.destinations[i];
    CGNSSStream* stream = GetStreamByPort(d.letter);
    if (stream == nullptr) continue;
    // Gates are checked only for scheduled output; an on-demand answer goes out regardless.
    if (!onDemand && !stream->OutputGatesOpen()) continue;
    if (d.letter == 'I' && d.client != 0) {
      clients |= OutputClientBit(d.client);
      continue;
    }
    const uint32_t bit = OutputClientBit(d.client);
    const auto word = static_cast<int32_t>(bit);
    // PBN goes out even while a script log is active; other kinds then go to the script log only
    // on demand and are dropped for that stream when scheduled.
    if (record.kind == kOutPbn || !stream->ScriptLogActive()) {
      if (bit == kMemoryBit) {
        std::shared_ptr<CGNSSStreamIO> io = stream->Transport();
        if (io == nullptr) continue;
        WritePieces(text, length, 1, [&](const char* piece, uint32_t n) { io->WriteNmeaRecord(piece, n, word, kPvtWriteTag); });
      } else {
        WritePieces(text, length, 1, [&](const char* piece, uint32_t n) { write(*stream, piece, n, word); });
      }
    } else if (onDemand) {
      std::shared_ptr<CGNSSStreamIO> io = stream->Transport();
      if (io == nullptr) continue;
      WritePieces(text, length, 1, [&](const char* piece, uint32_t n) { io->WriteScriptLog(piece, n, word, kPvtWriteTag); });
    }
  }
  if (clients != 0) {
    if (CGNSSStream* server = GetStreamByPort('I')) {
      // The client selection travels with each write, so no other writer of
      // port I can change it in between.
      const auto word = static_cast<int32_t>(clients);
      WritePieces(text, length, 0, [&](const char* piece, uint32_t n) { write(*server, piece, n, word); });
    }
  }
}

// Answers one request: a single destination with client 0 on the given port, stamped with the
// current time; kinds at or beyond kOutputKinds are ignored.
void CPvtOutput::OnDemand(uint8_t letter, uint32_t kind) {
  if (kind >= kOutputKinds) return;
  Record record;
  record.kind = kind;
  record.count = 1;
  record.destinations[0] = {letter, 0};
  record.has = true;
  CNmeaOutputContext& context = *m_context;
  context.m_state = kOutputOnDemand;
  context.m_epochTime = CGNSSTime::Now().ToSeconds();
  // DDS on demand gets -1, unlike the 0 to 255 value a status mail stores.
  if (kind == kOutDds) context.m_diffFlags = -1;
  OutputSentence(record);
}

// ---------------------------------------------------------------------------
// Almanac relay

void CPvtOutput::RelayAlmanac(const char* text, uint32_t length) {
  // The total-count field starts at the eighth character ("$GPALM,2,1,...").
  bool lastOfSeries = false;
  bool decided = false;
  // Parsed at most once, and only if an armed one-shot entry needs it; each field reads one or two
  // digits, so "$GPALM,2,2,..." is the last of its series and "$GPALM,2,1,..." is not.
  auto decide = [&]() {
    if (decided) return;
    decided = true;
    uint32_t i = 7;
    auto field = [&](unsigned& value) {
      int digits = 0;
      while (digits < 2 && i < length && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[i++] - '0');
        ++digits;
      }
      return digits > 0;
    };
    unsigned total = 0, number = 0;
    // A missing digit or comma leaves lastOfSeries false, so the one-shot entry stays armed.
    if (!field(total) || i >= length || text[i] != ',') return;
    ++i;
    lastOfSeries = field(number) && total == number;
  };
  bool any = false;
  for (uint32_t slot = 0; slot < kNmeaOutputSlots; ++slot) {
    Entry& entry = m_schedule[kOutAlm][slot];
    // Any period other than kAlmanacOff, periodic or one-shot, relays every almanac sentence.
    if (entry.period == kAlmanacOff) continue;
    entry.due = 1;
    any = true;
    if (entry.period == kAlmanacOnce) {
      decide();
      // The entry is already due, so the last sentence still goes out before the entry turns off.
      if (lastOfSeries) entry.period = kAlmanacOff;
    }
  }
  if (!any) return;

  // The whole relay holds the lock and writes each text whole, with no pieces or pauses.
  CPortOutputLock lock;
  uint32_t clients = 0;
  for (uint32_t slot = 0; slot < kNmeaOutputSlots; ++slot) {
    Entry& entry = m_schedule[kOutAlm][slot];
    if (entry.due == 0) continue;
    entry.due = 0;
    if (slot >= kNmeaFirstClientSlot) {
      clients |= OutputClientBit(entry.client);
      continue;
    }
    CGNSSStream* stream = GetStreamByPort(entry.letter);
    if (stream == nullptr) continue;
    const uint32_t bit = OutputClientBit(entry.client);
    const auto word = static_cast<int32_t>(bit);
    std::shared_ptr<CGNSSStreamIO> io = stream->Transport();
    // Here the script log comes before the memory writer and plain output, whatever the slot.
    if (stream->ScriptLogActive()) {
      if (io != nullptr) io->WriteScriptLog(text, length, word, kPvtWriteTag);
    } else if (bit == kMemoryBit) {
      if (io != nullptr) io->WriteNmeaRecord(text, length, word, kPvtWriteTag);
    } else {
      stream->WriteOutput(text, length, word, kPvtWriteTag);
    }
  }
  if (clients != 0) {
    if (CGNSSStream* server = GetStreamByPort('I')) {
      server->WriteOutput(text, length, static_cast<int32_t>(clients), kPvtWriteTag);
    }
  }
}

// Arms only the first slot whose letter matches, and only when it is off; a periodic entry is left
// as it is, and the search ends at that slot either way.
void CPvtOutput::ArmAlmanacOnce(uint8_t letter) {
  for (uint32_t slot = 0; slot < kNmeaOutputSlots; ++slot) {
    Entry& entry = m_schedule[kOutAlm][slot];
    if (entry.letter != letter) continue;
    if (entry.period == kAlmanacOff) entry.period = kAlmanacOnce;
    return;
  }
}

// ---------------------------------------------------------------------------
// Task

cTask_pvt_out::cTask_pvt_out() : cTask(kPvtOutTaskId, "Pvt out", 180.0, 0, 200000) {}

cTask_pvt_out::~cTask_pvt_out() = default;

// The output object is made after Init; with no mailbox the task returns at once.
uint32_t cTask_pvt_out::Run() {
  Init();
  m_output = std::make_unique<CPvtOutput>();
  cMailBox* mailBox = GetMailBox(kPvtOutMailBox);
  if (mailBox == nullptr) return 0;
  auto mail = std::make_unique<CGNSSMail>();
  cThreadRecord& thread = gl_ThreadArray[kPvtOutTaskId];
  for (;;) {
    // Idle is set before each wait; a failed receive is marked and the wait retried.
    thread.Set(0, kPvtStepIdle);
    if (mailBox->Receive(*mail, CGNSSWaitInfinite) != CGNSSStatusOk) {
      thread.Set(0, kStepWaitFailed);
      continue;
    }
    thread.Set(1, kPvtStepMail);
    // The step records which kind of mail is being handled, in case the handler stalls.
    if (mail->code == kPvtOutEpoch || mail->code == kPvtOutAttitude || mail->code == kPvtOutSta) {
      thread.Set(1, kStepEpoch);
    } else if (mail->code == kPvtOutOnDemand) {
      thread.Set(1, kStepOnDemand);
    }
    if (!m_output->HandleMail(*mail)) break;
  }
  // Destroys the output object, and with it the sentence list, before the task returns.
  m_output.reset();
  return 0;
}

// Returns a newly allocated task.
cTask* CreatePvtOutTask() { return new cTask_pvt_out(); }
