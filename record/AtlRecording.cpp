#include "record/AtlRecording.h"

#include <atomic>
#include <mutex>
#include <string>

#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "record/RecordSupport.h"
#include "record/RecordTask.h"
#include "record/SideFile.h"
#include "record/StorageManager.h"
#include "runtime/Trace.h"

using record_support::MediumPresent;
using record_support::kStopAtl;

namespace {

AtlHooks g_atlHooks;
std::atomic<char> g_atlLetter{'S'};
std::atomic<uint32_t> g_atlCommands{0};
std::mutex g_requestLock;
AtlRequest g_request;

bool LoggingOn(const std::string& mode) { return mode == "ON" || mode == "AUT"; }

// The port the board's data are mirrored to while it logs: the fixed
// logging port, else the port of the recording memory.
uint8_t LoggingPort() {
  if (g_atlHooks.fixedLoggingPort != nullptr) {
    if (const uint8_t fixed = g_atlHooks.fixedLoggingPort(); fixed != 0) return fixed;
  }
  switch (cfg::Get(cfg::supportSelected::recordTarget)) {
    case 0:
    case 9: return 'M';
    case 1: return 'S';
    default: return 'U';
  }
}

void InternalLogging(const char* state, const AtlRequest& request) {
  if (g_atlHooks.internalLogging != nullptr) g_atlHooks.internalLogging(state, request.way, request.period);
}

void DropRequest() {
  AtlRequest request = GetAtlRequest();
  request.active = false;
  SetAtlRequest(request);
  SetAtlStateLetter('S');
}

}  // namespace

char AtlStateLetter() { return g_atlLetter.load(std::memory_order_acquire); }
void SetAtlStateLetter(char letter) { g_atlLetter.store(letter, std::memory_order_release); }

AtlRequest GetAtlRequest() {
  std::lock_guard<std::mutex> guard(g_requestLock);
  return g_request;
}

void SetAtlRequest(const AtlRequest& request) {
  std::lock_guard<std::mutex> guard(g_requestLock);
  g_request = request;
}

void CountAtlCommand() { g_atlCommands.fetch_add(1, std::memory_order_acq_rel); }
uint32_t AtlCommandsCounted() { return g_atlCommands.load(std::memory_order_acquire); }

void SetAtlHooks(const AtlHooks& hooks) { g_atlHooks = hooks; }

std::shared_ptr<CGNSSStreamIOMassStorage> StorageTransport(uint8_t port) {
  CGNSSStream* stream = GetStreamByPort(port == '-' ? 'M' : port);
  return stream != nullptr ? std::dynamic_pointer_cast<CGNSSStreamIOMassStorage>(stream->Transport()) : nullptr;
}

// ---------------------------------------------------------------------------
// CGNSSAtlRecorder

void CGNSSAtlRecorder::Init() {
  Refresh(true);
  // Only what was stored before this start: an ATL command given since (the
  // task starts some seconds after the ports) has made its request active.
  if (cfg::Get(cfg::atl::state) == "ON" && !GetAtlRequest().active) {
    TracePrintf("ThRecord: switch ATL from ON to OFF in config\r\n");
    cfg::Set(cfg::atl::state, "OFF");
  }
  // "OFF" has nothing to close yet, and the board's configuration run
  // switches its logging off itself.
  if (LoggingOn(cfg::Get(cfg::atl::state))) {
    ApplyMode();
  } else {
    DropRequest();
  }
}

void CGNSSAtlRecorder::Refresh(bool force) {
  const uint8_t port = LoggingPort();
  if (port != m_port && !force && cfg::Get(cfg::atl::state) != "OFF") m_switch = true;
  m_port = port;
}

void CGNSSAtlRecorder::ApplyMode() {
  // Counted before the mode is read: a command storing a new mode meanwhile
  // is applied again at its signal.
  m_applied = AtlCommandsCounted();
  const std::string mode = cfg::Get(cfg::atl::state);
  AtlRequest request;
  request.way = cfg::Get(cfg::atl::way);
  request.period = cfg::Get(cfg::atl::output);
  if (LoggingOn(mode)) {
    request.active = true;
    SetAtlRequest(request);
    SetAtlStateLetter('R');
    // An open file keeps recording; the board takes the new parameters.
    if (m_open && !m_opening) {
      InternalLogging("ON", request);
      return;
    }
    Start();
    return;
  }
  DropRequest();
  InternalLogging(mode.c_str(), request);
  Stop();
}

void CGNSSAtlRecorder::Start() {
  if (m_opening || m_open) return;
  const uint8_t port = m_port;
  const auto io = MediumPresent(port) ? StorageTransport(port) : nullptr;
  if (!io || io->Volume() == nullptr) {
    TracePrintf("ThRecord: no medium on port %c for the ATL file\r\n", port);
    DropRequest();
    return;
  }
  io->Volume()->CreateDirectory();
  const uint32_t taskId = kRecordTaskId;
  if (io->PostControl(kStorageRequestAtlOpen, &taskId) != -1) {
    DropRequest();
    return;
  }
  m_openPort = port;
  m_opening = true;
}

void CGNSSAtlRecorder::Stop() {
  if (m_opening || !m_open) return;
  const auto io = StorageTransport(m_openPort);
  const uint32_t taskId = kRecordTaskId;
  if (io && io->PostControl(kStorageRequestAtlClose, &taskId) == -1) m_opening = true;
}

void CGNSSAtlRecorder::OnPending() {
  if (m_opening || !m_switch) return;
  if (!m_open) {
    m_switch = false;
    return;
  }
  // The logging goes off before the close, so that the file holds every
  // block mirrored until then.
  InternalLogging("OFF", GetAtlRequest());
  Stop();
}

void CGNSSAtlRecorder::HandleResults(const CGNSSEventMask& got) {
  if (got.Has(kStorageEventAtlOpenFailed)) {
    m_opening = false;
    if (m_switch) {
      m_switch = false;
      Start();
    } else {
      DropRequest();
    }
  }
  if (got.Has(kStorageEventAtlOpened)) {
    m_opening = false;
    m_open = true;
    if (AtlStateLetter() == 'R' && !m_switch) {
      m_applied = AtlCommandsCounted();
      InternalLogging("ON", GetAtlRequest());
    } else {
      // Switched off or moved while the file was opening.
      Stop();
    }
  }
  if (got.Has(kStorageEventAtlCloseFailed)) {
    m_opening = false;
    m_switch = false;
    SetAtlStateLetter('R');
  }
  if (got.Has(kStorageEventAtlClosed)) Stopped();
}

void CGNSSAtlRecorder::Stopped() {
  m_opening = false;
  m_open = false;
  // A removed medium is unmounted once its file is closed.
  if (!MediumPresent(m_openPort)) {
    if (CGNSSMassStorage* volume = GetMassStorage(m_openPort == 'S' ? kVolumeSdCard : kVolumeUsb)) volume->Unmount();
  }
  m_switch = false;
  // Still wanted: on the (new) logging port.
  if (AtlStateLetter() == 'R') Start();
}

void CGNSSAtlRecorder::HandleChanges(const CGNSSEventMask& got) {
  if (got.Has(kRecordEventAtl) && AtlCommandsCounted() != m_applied) ApplyMode();
  if (got.Has(kRecordEventAtlToggle)) {
    cfg::Set(cfg::atl::state, cfg::Get(cfg::atl::state) != "OFF" ? "OFF" : "ON");
    ApplyMode();
  }
}

void CGNSSAtlRecorder::OnMemoryFull(CGNSSStream* port) {
  if (port == nullptr || !(m_open || m_opening) || cfg::Get(cfg::atl::state) == "OFF") return;
  const auto io = StorageTransport(m_openPort);
  // Fed with "ACK wanted" 0: the answer must not reach a user's port.
  if (io && io->WritingPaused()) port->ProcessCommand(kStopAtl, 0);
}
