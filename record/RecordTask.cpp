#include "record/RecordTask.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "record/FileRequests.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "record/RecordSupport.h"
#include "record/StorageManager.h"
#include "runtime/EventMask.h"
#include "runtime/GnssTime.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"
#include "runtime/NoticeHold.h"
#include "runtime/PostNoWait.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

using record_support::kMailBoxGnssOut;
using record_support::kMailStationBlocks;
using record_support::kStopRecording;

namespace {

RecordTaskHooks g_hooks;
std::atomic<char> g_recordLetter{'N'};

// The user's switches against the task's start (LockRecordingSwitches), and
// whether a REC has set the letter since the last start took the stored one.
std::mutex g_switchLock;
bool g_letterOfUser = false;
// A REC stop ('S' or 'N') given since the task last applied a letter: a start
// given behind it before the task ran still closes the file and opens the
// next, as the two words handled one by one would.
std::atomic<bool> g_stopOfUser{false};

// Open flags of a raw file: write, open always.
constexpr uint32_t kRawOpenFlags = 10;
// The Gnssout task's mailbox and its mail asking for the station blocks.
constexpr double kHalfWeek = 302400.0;
constexpr int64_t kWeekMs = 604800000;
constexpr int64_t kHalfWeekMs = kWeekMs / 2;

// Seconds of the week as whole milliseconds.
int64_t WeekMs(double seconds) { return std::llround(seconds * 1000.0); }
// b - a in milliseconds, taken the short way round the week.
int64_t WeekMsAfter(int64_t a, int64_t b) {
  int64_t d = (b - a) % kWeekMs;
  if (d >= kHalfWeekMs) d -= kWeekMs;
  if (d < -kHalfWeekMs) d += kWeekMs;
  return d;
}

// The split of the open raw file, placed in order with the measurement
// epochs' bytes (NoteRecordEpochBytes) by the thread that writes them: the
// recording task arms it with the file's next split time, the writer places
// the split point before the first epoch at or after it and wakes the task,
// which then closes and reopens the file at that point.
struct RecordSplitWatch {
  std::mutex lock;
  bool armed = false;
  uint8_t port = 'M';
  int64_t splitMs = 0;        // the armed split time, ms of week
  int64_t doneMs = -1;        // the last split time placed, -1 none
  int64_t writerMs = -1;      // the last epoch noted by the writer, -1 none
  // A split asked of the station blocks' writer (kStationBlocksAtSplit) and
  // not answered yet, on this port; its answer when that writer could not
  // place the point; whether the placed point has the station blocks behind it.
  bool asked = false;
  uint8_t askedPort = 'M';
  bool refused = false;
  bool blocksFollow = false;
  std::atomic<bool> placed{false};  // a split point waits for the task
};
RecordSplitWatch g_splitWatch;
// How far the writer's last epoch may lie from the tick's for the split to be
// left to the writer.
constexpr int64_t kWriterFreshMs = 2000;

bool IsBitSet(const CGNSSEventMask& mask, uint32_t bit) { return mask.Has(bit); }

// The log volume, shared with the daily log's hooks; replaced and read under the lock.
std::mutex g_logVolumeLock;
std::unique_ptr<CGNSSMassStorage> g_logVolume;

}  // namespace

void SetRecordTaskHooks(const RecordTaskHooks& hooks) { g_hooks = hooks; }

bool LogVolumeReadyPath(char* out, size_t size) {
  std::lock_guard<std::mutex> guard(g_logVolumeLock);
  if (g_logVolume == nullptr || !g_logVolume->IsMounted() || size == 0) return false;
  const std::string name = g_logVolume->GetName();
  if (name.empty() || name.size() >= size) return false;
  std::memcpy(out, name.c_str(), name.size() + 1);
  return true;
}

CGNSSStatus LogVolumeReserveSpace(uint32_t bytes) {
  std::lock_guard<std::mutex> guard(g_logVolumeLock);
  if (g_logVolume == nullptr) return CGNSSStatusFailed;
  return g_logVolume->ReserveSpace(static_cast<double>(bytes));
}

bool RecordTaskRecording() {
  const auto* task = dynamic_cast<const cTask_record*>(GetTask(kRecordTaskId));
  return task != nullptr && task->Recording();
}

char RecordStateLetter() { return g_recordLetter.load(std::memory_order_acquire); }
void SetRecordStateLetter(char letter) { g_recordLetter.store(letter, std::memory_order_release); }

std::unique_lock<std::mutex> LockRecordingSwitches() { return std::unique_lock<std::mutex>(g_switchLock); }

void SetRecordStateLetterOfUser(char letter) {
  g_letterOfUser = true;
  if (letter == 'S' || letter == 'N') g_stopOfUser.store(true, std::memory_order_release);
  SetRecordStateLetter(letter);
}

void NoteRecordEpoch(double secondsOfWeek) {
  if (gl_TimeReference != nullptr) gl_TimeReference->SetEpochSeconds(secondsOfWeek);
  // After the epoch's outputs when the decoder holds its notices.
  if (HoldNoticeSignal(kRecordTaskId, kRecordEventEpoch)) return;
  SignalTask(kRecordTaskId, kRecordEventEpoch);
}

bool NoteRecordEpochBytes(double secondsOfWeek) {
  uint8_t port = 0;
  int64_t split = 0;
  {
    std::lock_guard<std::mutex> guard(g_splitWatch.lock);
    const int64_t t = WeekMs(secondsOfWeek);
    g_splitWatch.writerMs = t;
    if (!g_splitWatch.armed || WeekMsAfter(g_splitWatch.splitMs, t) < 0) return false;
    port = g_splitWatch.port;
    split = g_splitWatch.splitMs;
  }
  // A point that cannot be placed now (no file takes bytes, the write queue
  // stayed full) is tried again before the next epoch.
  const std::shared_ptr<CGNSSStreamIOMassStorage> io = StorageTransport(port);
  if (!io || !io->PlaceSplitPoint()) return false;
  {
    std::lock_guard<std::mutex> guard(g_splitWatch.lock);
    g_splitWatch.armed = false;
    g_splitWatch.doneMs = split;
    // This point answers a split asked of the same thread as well.
    g_splitWatch.asked = false;
    g_splitWatch.refused = false;
    g_splitWatch.blocksFollow = true;
  }
  TracePrintf("Record: split point placed before the epoch at %.3f\r\n", secondsOfWeek);
  g_splitWatch.placed.store(true, std::memory_order_release);
  SignalTask(kRecordTaskId, kRecordEventEpoch);
  return true;
}

bool PlaceRecordSplitForStationBlocks() {
  bool placed = false;
  std::shared_ptr<CGNSSStreamIOMassStorage> io;  // let go after the lock
  {
    // Under the lock: the task's split either took the request before
    // (nothing is placed then) or finds the point placed.
    std::lock_guard<std::mutex> guard(g_splitWatch.lock);
    if (!g_splitWatch.asked) return false;
    g_splitWatch.asked = false;
    io = StorageTransport(g_splitWatch.askedPort);
    placed = io && io->PlaceSplitPoint();
    g_splitWatch.refused = !placed;
    g_splitWatch.blocksFollow = placed;
    if (placed) g_splitWatch.placed.store(true, std::memory_order_release);
  }
  TracePrintf(placed ? "Record: split point placed before the station blocks\r\n"
                     : "Record: split point not placed, the split holds the writes\r\n");
  SignalTask(kRecordTaskId, kRecordEventEpoch);
  return placed;
}

uint32_t BeginRecordFile(uint8_t port) {
  const std::shared_ptr<CGNSSStreamIOMassStorage> io = StorageTransport(port);
  const uint32_t file = io ? io->BeginRawFile() : 0;
  if (file != 0) {
    TracePrintf("Record: port %c's new file begun by its station blocks' writer\r\n", static_cast<char>(port));
  }
  return file;
}

void EndRecordFileBegin(uint8_t port, uint32_t file) {
  if (file == 0) return;
  if (const std::shared_ptr<CGNSSStreamIOMassStorage> io = StorageTransport(port)) io->EndRawFileBegin(file);
}

uint32_t RecordFileNumber(uint8_t port) {
  const std::shared_ptr<CGNSSStreamIOMassStorage> io = StorageTransport(port);
  return io ? io->RawFileNumber() : 0;
}

bool RecordFileOpen(uint8_t port) {
  const std::shared_ptr<CGNSSStreamIOMassStorage> io = StorageTransport(port);
  return io && io->IsMainFileOpen();
}

bool RecordTakesEpoch(uint8_t port, uint32_t number) {
  const std::shared_ptr<CGNSSStreamIOMassStorage> io = StorageTransport(port);
  if (!io || !io->IsMainFileOpen()) return false;
  // Numbers count on through their wrap: "after" is a positive distance.
  return static_cast<int32_t>(number - io->RawStartEpoch()) > 0;
}

void SetRecordEpochNumberSource(uint32_t (*lastEpochNumber)()) {
  CGNSSStreamIOMassStorage::SetEpochNumberSource(lastEpochNumber);
}

namespace {

// True when a split time (a whole multiple of `duration` within the week, or
// the week's start) lies in (last, t]: ticks merged while the task waited
// must not step over it unseen. A tick at or before the last one (a jump
// back) passes nothing; a gap of several durations passes one split.
// Times are compared in whole milliseconds of the week: an epoch's time and
// the interval added to it are sums of binary fractions that may fall just
// short of the whole second they stand for (599.95 + 0.05 < 600).
bool SplitTimePassed(int64_t last, int64_t t, int64_t duration) {
  int64_t step = t - last;
  if (step > kHalfWeekMs) step -= kWeekMs;  // back across the week's start
  if (step < -kHalfWeekMs) step += kWeekMs;  // on across it: the week's start is passed
  if (step <= 0) return false;
  if (t < last) return true;
  return t / duration > last / duration;
}

}  // namespace

bool RecordDurationDue(double t, double last, double start, uint32_t durationMinutes) {
  const int64_t tMs = WeekMs(t);
  const int64_t duration = int64_t{durationMinutes} * 60000;
  if (duration == 0) return false;
  if (SplitTimePassed(WeekMs(last), tMs, duration)) {
    // Due at the split time's own tick as well, which the rule below also
    // takes; only a tick past it that no earlier tick reached is traced.
    if (tMs % duration > 5) TracePrintf("Record: split time passed between %.3f and %.3f\r\n", last, t);
    return true;
  }
  // Only epochs on a whole second count.
  if (tMs % 1000 > 5) return false;
  int64_t deltaMs = tMs - WeekMs(start);
  if (deltaMs > kHalfWeekMs || deltaMs < -kHalfWeekMs) deltaMs += kWeekMs;
  const double delta = static_cast<double>(deltaMs) / 1000.0;
  const auto s = static_cast<uint64_t>(tMs / 1000);
  const auto d = static_cast<uint64_t>(durationMinutes) * 60;
  if (s != 0 && s % d != 0 && deltaMs <= duration + 1000) return false;
  if (deltaMs > duration + 1000) {
    TracePrintf("ManageRecordDuration: %.3f (delta %.3f with %.3f)\r\n", t, delta, start);
    TracePrintf("Check duration %d time %d\r\n", static_cast<int>(d), static_cast<int>(s));
    TracePrintf("Record: Stop and Reopen at %.3f (%d)\r\n", t, static_cast<int>(d));
  }
  return true;
}

cTask_record::cTask_record() : cTask(kRecordTaskId, "Record", 200.0, 0, 30000) {}

cTask_record::~cTask_record() {
  {
    std::lock_guard<std::mutex> guard(g_splitWatch.lock);
    g_splitWatch.armed = false;
  }
  DropLogVolume();
}

void cTask_record::DropLogVolume() {
  std::lock_guard<std::mutex> guard(g_logVolumeLock);
  g_logVolume.reset();
}

bool cTask_record::StartMedia() {
  GetSdCardManager()->OnChange(false);
  // The settling wait ends early on a stop, which stays pending for the loop.
  CGNSSEventMask got;
  if (WaitEvents(CGNSSEventMask::FromBit(CGNSSEventStop), kRecordStartWaitMs, got) == CGNSSStatusOk &&
      got.Has(CGNSSEventStop)) {
    return false;
  }
  GetUsbManager()->OnChange(true);
  TracePrintf("\r\nLoad Drive mass storage done\n");
  if (CGNSSMassStorage* internal = GetMassStorage(kVolumeInternal)) internal->Mount();
  DropLogVolume();
  // Made and mounted outside the lock: a folder that cannot be made raises
  // an alarm, whose log line asks for the log volume under the lock.
  auto volume = std::make_unique<CGNSSMassStorage>(kVolumeLog, kLogVolumeName, kMountStorageDisk, "vfat");
  if (volume->IsRegistered() && volume->Mount() == CGNSSStatusOk && volume->CreateDirectory() == CGNSSStatusOk) {
    std::lock_guard<std::mutex> guard(g_logVolumeLock);
    g_logVolume = std::move(volume);
  } else {
    TracePrintf("Log volume not ready\n");
  }
  if (g_hooks.logVolumeReady != nullptr) g_hooks.logVolumeReady();
  return true;
}

uint32_t cTask_record::Run() {
  Init();
  GetSdCardManager()->SetOwnerTask(kRecordTaskId);
  GetUsbManager()->SetOwnerTask(kRecordTaskId);
  if (StartMedia()) {
    InitRecording();
    CGNSSEventMask mask;
    for (uint32_t bit = 0; bit <= 35; ++bit) mask.Set(bit);
    for (;;) {
      CGNSSEventMask got;
      if (WaitEvents(mask, CGNSSWaitInfinite, got) != CGNSSStatusOk) continue;
      if (got.Has(CGNSSEventStop)) break;
      Refresh(false);
      HandleBits(got);
    }
  }
  GetSdCardManager()->SetOwnerTask(0);
  GetUsbManager()->SetOwnerTask(0);
  return 0;
}

// ---------------------------------------------------------------------------
// Raw recording

std::shared_ptr<CGNSSStreamIOMassStorage> cTask_record::Storage(uint8_t port) const {
  return StorageTransport(port);
}

void cTask_record::InitRecording() {
  Refresh(true);
  // Ring files left by a recording that did not end become raw files first.
  if (!m_recording && !m_opening) {
    if (const auto io = Storage(m_port)) io->PostControl(kStorageRequestRingConvert, nullptr);
  }
  // The stored switch: 'Y' records again after a restart, unless a REC given
  // since (the ports answer before this task starts) said otherwise; its
  // signal is pending then.
  char letter = 'N';
  {
    const std::unique_lock<std::mutex> lock = LockRecordingSwitches();
    if (!g_letterOfUser) SetRecordStateLetter(cfg::Get(cfg::recordState::state, 0, 0, 'N') == 'Y' ? 'Y' : 'N');
    g_letterOfUser = false;
    g_stopOfUser.store(false, std::memory_order_release);
    letter = RecordStateLetter();
  }
  if (letter == 'Y' || letter == 'R') StartRecording();
  {
    const std::unique_lock<std::mutex> lock = LockRecordingSwitches();
    m_atl.Init();
  }
  m_nrc.Init();
}

void cTask_record::Refresh(bool force) {
  if (cfg::GetIfChanged(cfg::supportSelected::kGroup, &m_memoryCount) != 0 || force) {
    uint8_t port = 'M';
    switch (cfg::Get(cfg::supportSelected::recordTarget)) {
      case 1: port = 'S'; break;
      case 2: port = 'U'; break;
      default: break;
    }
    const char letter = RecordStateLetter();
    if (port != m_port && (m_recording || m_opening) && (letter == 'Y' || letter == 'R')) m_requested = true;
    m_port = port;
  }
  // Memory 9 records into volume 1 moved to the handheld's folder.
  PlaceRecordingVolume(cfg::Get(cfg::supportSelected::recordTarget));
  if (cfg::GetIfChanged(cfg::siteName::kGroup, &m_siteCount) != 0 || force) {
    const std::string site = cfg::Get(cfg::siteName::site);
    for (uint8_t port : {'U', 'M', 'S'}) {
      if (auto io = Storage(port)) io->SetSiteName(site.c_str());
    }
  }
  if (cfg::GetIfChanged(cfg::ring_file::kGroup, &m_ringCount) != 0 || force) {
    m_ring = cfg::Get(cfg::ring_file::state) == 'Y' ? 1 : 0;
  }
  m_atl.Refresh(force);
  m_nrc.Refresh(force);
}

void cTask_record::HandleBits(const CGNSSEventMask& got) {
  if (IsBitSet(got, kStorageEventSplit)) {
    // The state is taken, so that the reopen is handled once even when the
    // close's signal already finds it done and the open's signal follows.
    const auto io = Storage(m_openPort);
    const uint8_t state = io ? io->TakeSplitState() : 0;
    if (state == kSplitStateOpened) OnOpened(true);
    if (state == kSplitStateClosed) OnClosed(true);
  }
  if (IsBitSet(got, kStorageEventSizeLimit)) AskSplit();
  if (IsBitSet(got, kRecordEventRequest)) m_requested = true;
  // A pending record request moves the recording: the close result starts
  // the next one.
  if (!m_opening && m_requested) {
    if (m_recording) {
      StopRecording();
    } else {
      m_requested = false;
    }
  }
  m_atl.OnPending();
  m_nrc.RunPendingSwitch();
  if (IsBitSet(got, kRecordEventToggle)) ToggleRecording();
  HandleRequestBits(got);
  if (IsBitSet(got, kStorageEventOpenFailed)) {
    m_opening = false;
    if (m_requested) {
      m_requested = false;
      StartRecording();
    } else {
      SetRecordStateLetter('S');
      if (!m_recording && g_hooks.recordingPorts != nullptr) g_hooks.recordingPorts(false);
    }
  }
  if (IsBitSet(got, kStorageEventOpened)) OnOpened(false);
  if (IsBitSet(got, kStorageEventCloseFailed)) {
    m_opening = false;
    m_requested = false;
    SetRecordStateLetter('R');
  }
  if (IsBitSet(got, kStorageEventClosed)) OnClosed(false);
  m_atl.HandleResults(got);
  m_atl.OnPending();
  if (IsBitSet(got, kStorageEventMemoryFull)) OnMemoryFull();
  if (IsBitSet(got, CGNSSEventUsbChange)) GetUsbManager()->OnChange(true);
  if (IsBitSet(got, CGNSSEventSdCardChange)) GetSdCardManager()->OnChange(true);
  if (IsBitSet(got, kRecordEventSwitch)) m_switchPending = true;
  // The user's last word, once no open or close is in flight.
  if (m_switchPending && !m_opening) {
    ApplySwitch();
  } else if (m_switchPending && IsBitSet(got, kRecordEventSwitch)) {
    TracePrintf("Record: the switch waits for the open or close in flight\n");
  }
  m_atl.HandleChanges(got);
  if (IsBitSet(got, kRecordEventEpoch)) {
    ManageRecordDuration();
    if (m_recording && !m_opening) MarkRingSwitchDue(Storage(m_openPort).get(), cfg::Get(cfg::ring_file::duration));
  }
  m_nrc.HandleBits(got);
  ArmSplitWatch();
}

// The letter the REC command set: 'R' and 'Y' start, 'S' and 'N' stop. While
// an open or close is in flight the switch waits for its result, so that a
// word given meanwhile is not lost.
void cTask_record::ApplySwitch() {
  m_switchPending = false;
  const char letter = RecordStateLetter();
  // A stop and a start both given since the last pass: the recording file
  // closes, and the close's result opens the next one.
  const bool stopAsked = g_stopOfUser.exchange(false, std::memory_order_acq_rel);
  if ((letter == 'R' || letter == 'Y') && stopAsked && m_recording && !m_opening) {
    m_requested = true;
    StopRecording();
    return;
  }
  if (letter == 'R' || letter == 'Y') StartRecording();
  if (letter == 'S' || letter == 'N') StopRecording();
}

// Event 1 (a reset stops the recording with it): N->R, R->S, S->R, Y->S,
// then stop when recording, else start. During an open or close the new
// letter waits like a REC given then, instead of being lost.
void cTask_record::ToggleRecording() {
  const char letter = RecordStateLetter();
  SetRecordStateLetter(letter == 'N' || letter == 'S' ? 'R' : 'S');
  if (m_opening) {
    m_switchPending = true;
  } else if (m_recording) {
    StopRecording();
  } else {
    StartRecording();
  }
}

void cTask_record::StartRecording() {
  if (m_opening || m_recording) return;
  if (m_port == 'S' || m_port == 'U') {
    const bool present = m_port == 'S' ? GetSdCardManager()->IsPresent() : GetUsbManager()->IsPresent();
    if (!present) {
      SetRecordStateLetter('S');
      return;
    }
  }
  const auto io = Storage(m_port);
  if (!io || io->Volume() == nullptr) {
    SetRecordStateLetter('S');
    return;
  }
  io->Volume()->CreateDirectory();
  CGNSSStorageOpenRequest request;
  request.openFlags = kRawOpenFlags;
  request.ring = m_ring;
  request.taskId = kRecordTaskId;
  if (io->PostControl(kStorageRequestOpen, &request) != -1) {
    SetRecordStateLetter('S');
    return;
  }
  m_openPort = m_port;
  m_opening = true;
}

void cTask_record::StopRecording() {
  if (m_opening || !m_recording) return;
  const auto io = Storage(m_openPort);
  const uint32_t taskId = kRecordTaskId;
  if (io && io->PostControl(kStorageRequestClose, &taskId) == -1) {
    m_opening = true;
    TracePrintf("Record: closing the raw file\n");
  }
}

void cTask_record::SplitRecording() {
  bool blocksFollow = false;
  {
    // A point the writer placed is taken by this split, whatever asked for
    // it; a request still out is dropped, so that no point is placed later
    // that no split would take.
    std::lock_guard<std::mutex> guard(g_splitWatch.lock);
    g_splitWatch.placed.store(false, std::memory_order_release);
    g_splitWatch.asked = false;
    g_splitWatch.refused = false;
    blocksFollow = std::exchange(g_splitWatch.blocksFollow, false);
  }
  const auto io = Storage(m_openPort);
  if (m_opening || !m_recording) {
    if (io) io->ReleaseSplitPoint();
    return;
  }
  CGNSSStorageOpenRequest request;
  request.openFlags = kRawOpenFlags;
  request.ring = m_ring;
  request.taskId = kRecordTaskId;
  if (io && io->PostControl(kStorageRequestSplit, &request) == -1) {
    m_opening = true;
    m_splitBlocksSent = blocksFollow;
  }
}

void cTask_record::AskSplit() {
  if (m_opening || !m_recording) return;
  {
    std::lock_guard<std::mutex> guard(g_splitWatch.lock);
    if (g_splitWatch.asked) return;  // its answer is still to come
    g_splitWatch.asked = true;
    g_splitWatch.askedPort = m_openPort;
    g_splitWatch.refused = false;
  }
  if (SendMail(GetMailBox(kMailBoxGnssOut), kMailStationBlocks, kStationBlocksAtSplit, 0, nullptr) == CGNSSStatusOk) {
    return;
  }
  // No writer of the station blocks to ask: the file thread holds the writes.
  SplitRecording();
}

void cTask_record::ManageRecordDuration() {
  if (g_splitWatch.placed.load(std::memory_order_acquire)) {
    SplitRecording();  // takes the writer's split point, or lets it go
    return;
  }
  {
    std::unique_lock<std::mutex> guard(g_splitWatch.lock);
    if (g_splitWatch.asked) return;  // the split waits for the writer's answer
    if (g_splitWatch.refused) {
      guard.unlock();
      SplitRecording();  // without the writer's point: the file thread holds the writes
      return;
    }
  }
  if (!m_recording || m_opening || gl_TimeReference == nullptr) return;
  // The epoch's time is taken before anything else is asked, so that a tick
  // reads the epoch that woke it even when the next one is stored meanwhile.
  const double epoch = gl_TimeReference->GetEpochSeconds();
  const double interval = g_hooks.recordInterval != nullptr ? g_hooks.recordInterval() : 1.0;
  const double t = epoch + (std::fabs(interval - 0.05) < 1e-9 ? 0.05 : 0.1);
  if (!m_startKnown) {
    m_startTime = t;
    m_lastTick = t;
    m_startKnown = true;
  }
  const double last = m_lastTick;
  m_lastTick = t;
  const uint32_t minutes = cfg::Get(cfg::DRDuration::duration);
  bool writerPlaces = false;
  {
    std::lock_guard<std::mutex> guard(g_splitWatch.lock);
    writerPlaces = g_splitWatch.writerMs >= 0 &&
                   std::llabs(WeekMsAfter(g_splitWatch.writerMs, WeekMs(epoch))) <= kWriterFreshMs;
  }
  if (writerPlaces) {
    // The measurement epochs' writer places the whole multiples of the
    // duration in order with their bytes; only a file older than the
    // duration by more than a second (a jump of the time) is split here.
    double delta = t - m_startTime;
    if (std::fabs(delta) > kHalfWeek) delta += kSecondsPerWeek;
    if (minutes != 0 && WeekMs(delta) > int64_t{minutes} * 60000 + 1000) {
      TracePrintf("Record: Stop and Reopen at %.3f (%d)\r\n", t, static_cast<int>(minutes * 60));
      AskSplit();
    }
    return;
  }
  if (RecordDurationDue(t, last, m_startTime, minutes)) AskSplit();
}

void cTask_record::ArmSplitWatch() {
  const uint32_t minutes = cfg::Get(cfg::DRDuration::duration);
  std::lock_guard<std::mutex> guard(g_splitWatch.lock);
  if (!m_recording || m_opening || !m_startKnown || minutes == 0) {
    g_splitWatch.armed = false;
    return;
  }
  const int64_t duration = int64_t{minutes} * 60000;
  int64_t from = WeekMs(m_startTime);
  // The file a split opened runs from that split's time on, whatever the
  // last epoch tick read at its opening.
  const int64_t done = g_splitWatch.doneMs;
  if (done >= 0 && WeekMsAfter(done, from) > -duration && WeekMsAfter(done, from) < duration) from = done;
  from = ((from % kWeekMs) + kWeekMs) % kWeekMs;
  int64_t next = (from / duration + 1) * duration;
  if (next >= kWeekMs) next = 0;  // the week's start
  g_splitWatch.armed = true;
  g_splitWatch.port = m_openPort;
  g_splitWatch.splitMs = next;
}

void cTask_record::OnOpened(bool split) {
  m_opening = false;
  m_recording = true;
  // The start in the time the epoch tick compares it with: the PVT epochs'
  // seconds of week. Before the first epoch is stored there is none yet; the
  // service's clock may then still be far from the board's epochs, and a
  // start taken from it would make the first epoch look past the duration.
  // The first epoch tick takes the start then.
  const double epoch = gl_TimeReference != nullptr ? gl_TimeReference->GetEpochSeconds() : 0.0;
  m_startKnown = epoch != 0.0;
  m_startTime = epoch + 0.1;
  // Split times are counted from the file's start on, never from a tick of
  // the run or file before.
  m_lastTick = m_startTime;
  if (!split) {
    // Nothing of the recording before holds for this one.
    std::lock_guard<std::mutex> guard(g_splitWatch.lock);
    g_splitWatch.doneMs = -1;
    g_splitWatch.asked = false;
    g_splitWatch.refused = false;
    g_splitWatch.blocksFollow = false;
  }
  if (!split) {
    // The board sends the recording ports' data only while asked; a split
    // keeps the asking, so that the board is not switched off and on at
    // every file.
    if (g_hooks.recordingPorts != nullptr) g_hooks.recordingPorts(true);
    if (g_hooks.recordTimer != nullptr) g_hooks.recordTimer(true);
    cfg::MarkChanged(cfg::raw_output_message::kGroup);
    cfg::MarkChanged(cfg::kelp_output_message::kGroup);
  }
  // Every new file, a split's too, begins with the station's description
  // blocks and gets the ephemerides, so that it can be processed on its own.
  // The blocks' writer begins the file with them at its next mail
  // (BeginRecordFile), this one's at the latest; this mail sends them to the
  // other ports and asks for the ephemerides. A split whose point the
  // blocks' writer placed has had all that already, right at the point.
  const bool blocksSent = std::exchange(m_splitBlocksSent, false) && split;
  if (!blocksSent) SendMail(GetMailBox(kMailBoxGnssOut), kMailStationBlocks, 0, 0, nullptr);
  SendFileReports();
}

void cTask_record::OnClosed(bool split) {
  m_opening = split;  // a split's reopen is still to come
  m_recording = false;
  if (split) return;
  if (g_hooks.recordTimer != nullptr) g_hooks.recordTimer(false);
  if (g_hooks.recordingPorts != nullptr) g_hooks.recordingPorts(false);
  // A removed medium is unmounted once its file is closed.
  if (m_openPort == 'S' && !GetSdCardManager()->IsPresent()) {
    if (CGNSSMassStorage* volume = GetMassStorage(kVolumeSdCard)) volume->Unmount();
  }
  if (m_openPort == 'U' && !GetUsbManager()->IsPresent()) {
    if (CGNSSMassStorage* volume = GetMassStorage(kVolumeUsb)) volume->Unmount();
  }
  cfg::MarkChanged(cfg::raw_output_message::kGroup);
  cfg::MarkChanged(cfg::kelp_output_message::kGroup);
  if (m_requested) {
    m_requested = false;
    StartRecording();
  }
}

void cTask_record::OnMemoryFull() {
  TracePrintf("Reception evenement Session Memory full OK\n");
  // The commands fed into port A run here: nothing they write waits on a port.
  const cMailBoxNoWait noWait;
  const auto io = Storage(m_openPort);
  // Fed with "ACK wanted" 0: the answer must not reach a user's port.
  if (io && io->WritingPaused()) {
    if (CGNSSStream* port = GetStreamByPort('A')) port->ProcessCommand(kStopRecording, 0);
  }
  m_atl.OnMemoryFull(GetStreamByPort('A'));
  m_nrc.OnMemoryFull();
}

cTask* CreateRecordTask() { return new cTask_record(); }
