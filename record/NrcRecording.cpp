/*
 * Drives the NRC record file from the recording task. Refresh takes the configured path and the
 * port of its volume. HandleBits turns a changed state into an open or close request posted to
 * that port's transport, and turns the transport's result events back into answers for the asking
 * port. m_opening marks the one request in flight: while it is set, Start and Stop do nothing and
 * a path change waits in m_switch. A move is therefore a close whose result then starts the next
 * open.
 */
#include "record/NrcRecording.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "record/RecordSupport.h"
#include "record/RecordTask.h"
#include "record/StorageManager.h"
#include "runtime/MailBox.h"
#include "runtime/PostNoWait.h"
#include "runtime/Trace.h"

using record_support::MediumPresent;
using record_support::kNrcOff;

namespace {

std::atomic<uint8_t> g_askingPort{0};

constexpr char kNrcOn[] = "ON";

// Null when the port has no stream or when its transport is not a mass-storage transport, in which
// case the dynamic cast yields null.
std::shared_ptr<CGNSSStreamIOMassStorage> StorageOf(uint8_t port) {
  CGNSSStream* stream = GetStreamByPort(port);
  return stream != nullptr ? std::dynamic_pointer_cast<CGNSSStreamIOMassStorage>(stream->Transport()) : nullptr;
}

}  // namespace

// For "/USB Storage/rec.nmea" the 13-character prefix matches and gives 'U'; a relative "rec.nmea"
// gives 0, which Refresh maps to 'M'.
uint8_t StorageVolumeLetter(const char* path) {
  if (path == nullptr || path[0] != '/') return 0;
  if (std::strncmp(path, "/Storage Card/", 14) == 0) return 'S';
  if (std::strncmp(path, "/USB Storage/", 13) == 0) return 'U';
  return 'M';
}

void SetNrcAskingPort(uint8_t letter) { g_askingPort.store(letter, std::memory_order_release); }
uint8_t NrcAskingPort() { return g_askingPort.load(std::memory_order_acquire); }

void CGNSSNrcRecording::Refresh(bool force) {
  if (cfg::GetIfChanged(cfg::nrc::kGroup, &m_count) == 0 && !force) return;
  const std::string path = cfg::Get(cfg::nrc::path_name);
  const uint8_t letter = StorageVolumeLetter(path.c_str());
  const uint8_t port = letter != 0 ? letter : 'M';
  // A forced refresh, such as the one at the task's start, only takes the values; a switch is
  // marked only for a later change while the file is on.
  if ((path != m_path || port != m_port) && m_state == kNrcOn && !force) m_switch = true;
  m_path = path;
  m_port = port;
}

void CGNSSNrcRecording::Init() {
  // Anything but a stored "ON" is taken as "OFF".
  m_state = cfg::Is(cfg::nrc::state, kNrcOn) ? kNrcOn : "OFF";
  if (m_state == kNrcOn) Start();
}

void CGNSSNrcRecording::RunPendingSwitch() {
  // While a request is in flight the switch waits: the open's or close's result event carries it
  // on.
  if (!m_switch || m_opening) return;
  if (m_open) {
    Stop();
  } else {
    // With nothing open, the next Start uses the new path anyway, so the mark is dropped.
    m_switch = false;
  }
}

void CGNSSNrcRecording::HandleBits(const CGNSSEventMask& got) {
  if (got.Has(kRecordEventNrc)) {
    const std::string state = cfg::Get(cfg::nrc::state);
    if (state != m_state) {
      m_state = state;
      if (m_state == kNrcOn) {
        Start();
      } else {
        Stop();
      }
    }
  }
  if (got.Has(kStorageEventNrcOpenFailed)) {
    m_opening = false;
    m_switch = false;
    Fail();
  }
  // An opened signal counts only while this task has an open outstanding.
  if (got.Has(kStorageEventNrcOpened) && m_opening) {
    m_opening = false;
    m_open = true;
    Answer("$PQRVR,NRC,OK");
    // Switched off or moved while it opened: close it now.
    if (m_state != kNrcOn || m_switch) Stop();
  }
  if (got.Has(kStorageEventNrcCloseFailed)) {
    m_opening = false;
    m_switch = false;
    Answer("$PQRVR,NRC,FAIL");
  }
  if (got.Has(kStorageEventNrcClosed)) {
    // A medium pulled out is unmounted once nothing is open on it.
    if (m_openPort == 'S' || m_openPort == 'U') {
      CGNSSMassStorage* volume = GetMassStorage(m_openPort == 'S' ? kVolumeSdCard : kVolumeUsb);
      if (volume != nullptr && !MediumPresent(m_openPort) && volume->HasOpenFiles() == 0) volume->Unmount();
    }
    // A close this task asked for. With a switch pending it goes straight on to the new open, and
    // the asking port hears only that open's result; otherwise the close itself is answered OK.
    if (m_opening) {
      m_opening = false;
      m_open = false;
      if (m_switch) {
        m_switch = false;
        if (m_state == kNrcOn) Start();
      } else {
        Answer("$PQRVR,NRC,OK");
      }
    }
  }
}

void CGNSSNrcRecording::OnMemoryFull() {
  if (m_state != kNrcOn) return;
  const auto io = StorageOf(m_openPort);
  if (io && io->WritingPaused()) {
    if (CGNSSStream* portA = GetStreamByPort('A')) portA->ProcessCommand(kNrcOff, 0);
  }
}

void CGNSSNrcRecording::Start() {
  if (m_opening || m_open) return;
  const auto io = StorageOf(m_port);
  // The file's folder must be made first. A path with no slash, or with only a leading one such as
  // "/rec.nmea" (slash at 0), has no folder and fails, as does an absent medium.
  const size_t slash = m_path.rfind('/');
  if (!MediumPresent(m_port) || !io || slash == std::string::npos || slash == 0 ||
      CreateDirectoryTree(m_path.substr(0, slash).c_str()) != CGNSSStatusOk) {
    Fail();
    return;
  }
  const uint32_t taskId = kRecordTaskId;
  // A return of -1 means the request was taken; any other value fails the start.
  if (io->PostControl(kStorageRequestNrcOpen, &taskId) != -1) {
    Fail();
    return;
  }
  // The port is kept so that the close goes to the transport holding the file even after the path
  // moves to another volume.
  m_openPort = m_port;
  m_opening = true;
}

void CGNSSNrcRecording::Stop() {
  if (m_opening || !m_open) return;
  const auto io = StorageOf(m_openPort);
  const uint32_t taskId = kRecordTaskId;
  if (io && io->PostControl(kStorageRequestNrcClose, &taskId) == -1) m_opening = true;
}

void CGNSSNrcRecording::Fail() {
  TracePrintf("ThRecord: NRC file %s not opened\r\n", m_path.c_str());
  // The stored state is back to OFF before the asking port hears of it, so
  // that a query sent on the FAIL already reads OFF.
  m_state = "OFF";
  (void)cfg::Set(cfg::nrc::state, "OFF");
  Answer("$PQRVR,NRC,FAIL");
}

void CGNSSNrcRecording::Answer(const char* text) const {
  const uint8_t letter = NrcAskingPort();
  if (letter == 0) return;
  // The recording task never waits on a user's port: a full port loses the answer.
  const cMailBoxNoWait noWait;
  if (CGNSSStream* port = GetStreamByPort(letter)) (void)port->SendAnswer(text, 1);
}
