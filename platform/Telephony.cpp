#include "platform/Telephony.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/Files.h"
#include "platform/ModemLines.h"
#include "platform/Registry.h"
#include "platform/Serial.h"

namespace platform {

namespace {

using Millis = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kPhoneKey = "System\\State\\Phone";
constexpr uint32_t kCommandMask = kSerialEventRxChar | kSerialEventError;
// The disconnect reason of a call ended without a known one.
constexpr uint32_t kDisconnectUnknown = 0x2;
// The reply error of a failed answer.
constexpr uint32_t kReplyFailed = 1;
// The reader's own queries after a registration change: the radio (it may
// have been switched off), then the signal of the new registration.
constexpr const char* kAskRadio = "AT+CFUN?";
constexpr const char* kAskSignal = "AT+CSQ";

bool Registered(int32_t registration) { return registration == 1 || registration == 5; }

}  // namespace

// What a data device reaches of its line: the device, and the number of the
// call up (0 none), raised at every connect and cleared at its end.
struct TelephonyDataDevice::Link {
  std::unique_ptr<SerialPort> port;
  std::atomic<uint64_t> call{0};
  std::atomic<uint64_t> calls{0};
  std::atomic<int> waiters{0};  // data-device waits in progress

  // The call's first bytes: what the command-mode reader read past the
  // "CONNECT" line, kept for the data device, which takes them first.
  std::mutex heldLock;
  std::array<char, 512> held{};
  size_t heldAt = 0;
  size_t heldSize = 0;
  // "CONNECT" ended with CR as the reader's last byte: its LF, the result
  // code's own line end, is still on the line and is no call data.
  bool skipLineFeed = false;

  // At the connect, on the reader thread, before the call is handed out.
  void Hold(const char* bytes, size_t size, bool afterCr) {
    std::lock_guard<std::mutex> guard(heldLock);
    skipLineFeed = afterCr && size == 0;
    if (afterCr && size > 0 && bytes[0] == '\n') {
      ++bytes;
      --size;
    }
    heldAt = 0;
    heldSize = std::min(size, held.size());
    std::memcpy(held.data(), bytes, heldSize);
  }
  size_t HeldCount() {
    std::lock_guard<std::mutex> guard(heldLock);
    return heldSize - heldAt;
  }
  // Up to `count` held bytes into `out`; `all` drops every held byte.
  size_t TakeHeld(void* out, size_t count, bool all = false) {
    std::lock_guard<std::mutex> guard(heldLock);
    if (all) {
      heldAt = heldSize = 0;
      return 0;
    }
    const size_t n = std::min(count, heldSize - heldAt);
    if (n == 0) return 0;
    std::memcpy(out, held.data() + heldAt, n);
    heldAt += n;
    return n;
  }
  // Drops the CONNECT line's LF from the first bytes read from the line.
  void DropLineFeed(char* bytes, size_t* got) {
    std::lock_guard<std::mutex> guard(heldLock);
    if (!skipLineFeed || *got == 0) return;
    skipLineFeed = false;
    if (bytes[0] != '\n') return;
    std::memmove(bytes, bytes + 1, *got - 1);
    --*got;
  }

  // Ends the call for its data device: later operations fail, and a wait in
  // progress ends (a mask change, to the same mask, wakes it). A wait that
  // took its mask's turn just before may miss one wake: wake until it is out.
  void EndCall() {
    if (call.exchange(0) == 0) return;
    {
      std::lock_guard<std::mutex> guard(heldLock);
      heldAt = heldSize = 0;
      skipLineFeed = false;
    }
    for (;;) {
      port->SetEventMask(port->GetEventMask());
      if (waiters.load() == 0) return;
      std::this_thread::sleep_for(Millis(1));
    }
  }
};

struct Telephony::State {
  TelephonyDataDevice::Link data;
  TelephonyOptions options;
  std::unique_ptr<SerialPort>& port = data.port;
  std::thread thread;  // the reader (the line's callback thread)
  int wakeFd = -1;       // wakes the reader's data-mode wait
  int linesNotify = -1;  // the device folder's watch, for the lines file (-1 none)

  mutable std::mutex lock;
  std::condition_variable changed;
  bool stopping = false;
  bool exited = false;
  bool dataMode = false;
  bool lineOpen = false;
  bool callUp = false;
  bool offered = false;
  // A synchronous command is out (Execute) or one of the reader's own
  // queries; internalAfter is the reader's query that follows the one out.
  bool busy = false;
  bool internalQuery = false;
  const char* internalAfter = nullptr;
  // The reader's query that waits for the command out to end.
  const char* pendingAsk = nullptr;
  bool answered = false;
  ModemLineKind result = ModemLineKind::kError;
  std::string sent;  // the command out, to tell its echo from its answer
  std::string info;  // its first information line
  // A dial or an answer waits for its result; dialWaiting while MakeCall
  // still waits for an at-once refusal.
  bool dialling = false;
  bool answering = false;
  bool dialWaiting = false;
  bool dialRefused = false;
  // Held while MakeCall asks its `givenUp` and writes the ATD (never with
  // `lock`): WakeDialWait waits for it.
  std::mutex dialGate;
  ModemFacts facts;
  // The PIN the SIM last refused (empty: none); never sent again.
  std::string refusedPin;
  LineCallback callback;
  uint32_t delivering = 0;  // callbacks running on the reader thread

  std::mutex publishLock;  // keeps the phone state's writes in order
  std::optional<uint32_t> publishedStatus;
  std::optional<int32_t> publishedRssi;

  ~State() {
    ForgetRefusedPin();
    if (wakeFd >= 0) ::close(wakeFd);
    if (linesNotify >= 0) ::close(linesNotify);
  }

  // Wipes the refused PIN (under `lock`, or alone).
  void ForgetRefusedPin() {
    std::fill(refusedPin.begin(), refusedPin.end(), '\0');
    refusedPin.clear();
  }

  SerialTimeouts CommandTimeouts() const {
    SerialTimeouts timeouts;
    timeouts.writeTotalConstant = static_cast<uint32_t>(options.answerWait.count());
    return timeouts;
  }

  // ---- sending ----------------------------------------------------------------
  bool Write(std::string_view bytes) {
    size_t done = 0;
    return port->Write(bytes.data(), bytes.size(), &done) && done == bytes.size();
  }

  // Sends a command (with CR unless raw) and waits for its final result:
  // nullopt when it could not be sent or no result came within `wait`.
  std::optional<ModemLineKind> Execute(std::string_view command, Millis wait, std::string* infoOut = nullptr,
                                       bool raw = false) {
    std::unique_lock<std::mutex> guard(lock);
    const auto deadline = SteadyClock::now() + wait;
    if (!changed.wait_until(guard, deadline, [&] { return stopping || !busy; })) return std::nullopt;
    if (stopping || dataMode || dialling || answering) return std::nullopt;
    busy = true;
    answered = false;
    sent.assign(command);
    info.clear();
    guard.unlock();
    const bool written = Write(raw ? std::string(command) : std::string(command) + "\r");
    guard.lock();
    const bool done = written && changed.wait_until(guard, deadline, [&] { return answered || stopping; });
    busy = false;
    sent.clear();
    const char* ask = TakeInternal(std::exchange(pendingAsk, nullptr));
    changed.notify_all();
    std::optional<ModemLineKind> out;
    if (done && answered) {
      if (infoOut != nullptr) *infoOut = info;
      out = result;
    }
    guard.unlock();
    if (ask != nullptr) WriteInternal(ask);
    return out;
  }

  // Under the lock: takes the line for the reader's query `ask` and answers
  // it when it is to be written now; one that cannot go now waits for the
  // command out to end.
  const char* TakeInternal(const char* ask) {
    if (ask == nullptr || stopping) return nullptr;
    if (busy || dataMode || dialling || answering) {
      pendingAsk = ask;
      return nullptr;
    }
    busy = internalQuery = true;
    internalAfter = ask == kAskRadio ? kAskSignal : nullptr;
    return ask;
  }

  // Without the lock: writes the query taken by TakeInternal.
  void WriteInternal(const char* ask) {
    if (Write(std::string(ask) + "\r")) return;
    std::lock_guard<std::mutex> guard(lock);
    busy = internalQuery = false;
    internalAfter = nullptr;
    changed.notify_all();
  }

  bool Ok(std::string_view command, std::string* infoOut = nullptr) {
    const auto kind = Execute(command, options.answerWait, infoOut);
    return kind && *kind == ModemLineKind::kOk;
  }

  // ---- the phone state ----------------------------------------------------------
  void Publish() {
    std::lock_guard<std::mutex> order(publishLock);
    uint32_t status = 0;
    int32_t rssi = 99;
    {
      std::lock_guard<std::mutex> guard(lock);
      status = PhoneStatusWord(facts.radioOn, facts.registration);
      rssi = facts.rssi;
    }
    if (status == publishedStatus && rssi == publishedRssi) return;
    RegistryKey key;
    if (key.Create(RegistryRoot::kLocalMachine, kPhoneKey) != kErrorSuccess) return;
    if (rssi != publishedRssi && key.SetDword("Signal Strength Raw", static_cast<uint32_t>(rssi)) == 0) {
      publishedRssi = rssi;
    }
    if (status != publishedStatus && key.SetDword("Status", status) == 0) publishedStatus = status;
  }

  // ---- the reader thread ----------------------------------------------------------
  using Messages = std::array<LineMessage, 4>;

  // One result line in command mode, under the lock; messages for the
  // callback are added to `out`, and the reader's own query to send next to
  // `ask`. True when the line ended command mode.
  bool OnLine(const ModemLine& line, Messages& out, size_t& count, bool& publish, const char*& ask) {
    auto add = [&](uint32_t message, uint32_t p1, uint32_t p2) {
      if (count < out.size()) out[count++] = LineMessage{message, p1, p2};
    };
    switch (line.kind) {
      case ModemLineKind::kRegistration:
        facts.registration = line.value;
        if (!Registered(line.value)) facts.accessTechnology = -1;
        publish = true;
        ask = kAskRadio;
        return false;
      case ModemLineKind::kSignal:
        facts.rssi = line.value;
        publish = true;
        return false;
      case ModemLineKind::kFunction:
        facts.radioOn = line.value == 1;
        publish = true;
        return false;
      case ModemLineKind::kOperator:
        facts.operatorName.assign(line.text);
        facts.accessTechnology = line.value;
        return false;
      case ModemLineKind::kRing:
        if (!callUp && !offered) {
          offered = true;
          add(kLineMessageCallState, kCallStateOffering, 0);
        }
        return false;
      case ModemLineKind::kPin:
      case ModemLineKind::kAttach:
      case ModemLineKind::kText:
        if (busy && info.empty() && line.text != sent) info.assign(line.text);
        return false;
      default:
        break;
    }
    // A final result code.
    if (dialling || answering) {
      const bool wasAnswer = answering;
      dialling = answering = false;
      offered = false;
      if (line.kind == ModemLineKind::kConnect) {
        callUp = true;
        dataMode = true;
        data.call.store(++data.calls);
        if (wasAnswer) add(kLineMessageReply, 0, 0);
        add(kLineMessageCallState, kCallStateConnected, 0);
      } else if (dialWaiting && line.kind == ModemLineKind::kError) {
        dialRefused = true;  // refused at once: no call state
      } else {
        if (wasAnswer) add(kLineMessageReply, 0, kReplyFailed);
        const uint32_t reason = DisconnectReason(line.kind, false);
        add(kLineMessageCallState, kCallStateDisconnected, reason != 0 ? reason : kDisconnectUnknown);
      }
      changed.notify_all();
      return dataMode;
    }
    // "NO CARRIER" answers no command sent through Execute (dials and
    // answers are apart): it is the end of a call, come late.
    if (busy && line.kind != ModemLineKind::kNoCarrier) {
      if (internalQuery) {
        internalQuery = false;
        busy = false;
        // Its follower first, then a query a change asked for meanwhile.
        ask = std::exchange(internalAfter, nullptr);
        if (ask == nullptr) ask = std::exchange(pendingAsk, nullptr);
      } else {
        result = line.kind;
        answered = true;
      }
      changed.notify_all();
      return false;
    }
    // Unsolicited: the far end hung up, or an offered call went away.
    if (line.kind == ModemLineKind::kNoCarrier && (callUp || offered)) {
      callUp = offered = false;
      data.EndCall();
      add(kLineMessageCallState, kCallStateDisconnected, kDisconnectNormal);
    }
    return false;
  }

  void Deliver(const Messages& messages, size_t count) {
    if (count == 0) return;
    LineCallback target;
    {
      std::lock_guard<std::mutex> guard(lock);
      target = callback;
      ++delivering;
    }
    if (target) {
      for (size_t i = 0; i < count; ++i) target(messages[i]);
    }
    std::lock_guard<std::mutex> guard(lock);
    --delivering;
    changed.notify_all();
  }

  // Command mode: reads result lines until the call connects or the end.
  void ReadCommandMode(ModemLineReader& reader) {
    // The data device's user may have set its own.
    port->SetTimeouts(CommandTimeouts());
    port->SetEventMask(kCommandMask);
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping || dataMode) return;
      }
      uint32_t events = 0;
      if (!port->WaitEvent(&events)) return;
      if ((events & kSerialEventRxChar) == 0) continue;
      char bytes[512];
      size_t got = 0;
      if (!port->Read(bytes, sizeof bytes, &got) || got == 0) continue;
      size_t at = 0;
      while (at < got) {
        ModemLine line;
        bool complete = false;
        at += reader.Feed(bytes + at, got - at, &line, &complete);
        if (!complete) break;
        Messages messages;
        size_t count = 0;
        bool publish = false;
        const char* ask = nullptr;
        bool toData = false;
        {
          std::lock_guard<std::mutex> guard(lock);
          toData = OnLine(line, messages, count, publish, ask);
          // A registration change may be the radio switched off: ask at
          // once, or as soon as the command out has ended.
          ask = TakeInternal(ask);
        }
        if (ask != nullptr) WriteInternal(ask);
        if (publish) Publish();
        // The bytes after "CONNECT" are the call's: those read already wait
        // for the data device, which reads the rest from the line.
        if (toData) data.Hold(bytes + at, got - at, bytes[at - 1] == '\r');
        Deliver(messages, count);
        if (toData) {
          reader.Reset();
          return;
        }
      }
    }
  }

  // Data mode: waits for the end of the call (a hang-up asked for, or the
  // lines file's carrier gone).
  void WaitDataMode() {
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping || !dataMode) return;
      }
      pollfd fds[2] = {{wakeFd, POLLIN, 0}, {linesNotify, POLLIN, 0}};
      if (poll(fds, linesNotify >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return;
      uint64_t value = 0;
      while (read(wakeFd, &value, sizeof value) > 0) {
      }
      if (linesNotify < 0 || (fds[1].revents & POLLIN) == 0) continue;
      alignas(inotify_event) char events[4096];
      while (read(linesNotify, events, sizeof events) > 0) {
      }
      uint32_t status = 0;
      port->GetModemStatus(&status);
      if ((status & kSerialModemRlsdOn) != 0) continue;
      Messages messages;
      size_t count = 0;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (!dataMode || !callUp) continue;
        dataMode = false;
        callUp = false;
        data.EndCall();
        messages[count++] = LineMessage{kLineMessageCallState, kCallStateDisconnected, kDisconnectNormal};
      }
      Deliver(messages, count);
      return;
    }
  }

  void Run() {
    ModemLineReader reader;
    for (;;) {
      bool inData = false;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping) break;
        inData = dataMode;
      }
      if (inData) {
        WaitDataMode();
      } else {
        ReadCommandMode(reader);
      }
    }
    std::lock_guard<std::mutex> guard(lock);
    exited = true;
    changed.notify_all();
  }

  void WakeDataWait() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

  void Stop() {
    std::unique_lock<std::mutex> guard(lock);
    stopping = true;
    changed.notify_all();
    // A wake that lands before the reader's wait begins is not seen by it:
    // wake again until it has gone.
    while (!exited) {
      guard.unlock();
      WakeDataWait();
      port->SetEventMask(kCommandMask);
      guard.lock();
      changed.wait_for(guard, Millis(10), [&] { return exited; });
    }
    guard.unlock();
    if (thread.joinable()) thread.join();
  }
};

Telephony::Telephony(std::unique_ptr<State> state) : m_state(std::move(state)) {}

std::unique_ptr<Telephony> Telephony::Start(const TelephonyOptions& options) {
  auto state = std::make_unique<State>();
  state->options = options;
  state->port = SerialPort::Open(options.device);
  if (!state->port) return nullptr;
  state->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wakeFd < 0) return nullptr;
  state->port->SetTimeouts(state->CommandTimeouts());
  if (const auto host = MapDevicePath("/dev/" + options.device); host && access((*host + ".lines").c_str(), F_OK) == 0) {
    const int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const size_t slash = host->rfind('/');
    if (notify >= 0 && inotify_add_watch(notify, host->substr(0, slash + 1).c_str(),
                                         IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE) >= 0) {
      state->linesNotify = notify;
    } else if (notify >= 0) {
      ::close(notify);
    }
  }
  State* s = state.get();
  s->thread = std::thread([s] { s->Run(); });
  std::unique_ptr<Telephony> telephony(new Telephony(std::move(state)));
  if (!s->Ok("AT") || !s->Ok("ATE0")) return nullptr;
  s->Ok("AT+CREG=1");
  telephony->RefreshPhoneState();
  return telephony;
}

Telephony::~Telephony() {
  if (CallConnected()) Drop();
  m_state->Stop();
}

void Telephony::SetCallback(LineCallback callback) {
  State& s = *m_state;
  std::unique_lock<std::mutex> guard(s.lock);
  s.callback = std::move(callback);
  // A callback may set another one itself; others wait for the running one.
  if (std::this_thread::get_id() != s.thread.get_id()) {
    s.changed.wait(guard, [&] { return s.delivering == 0; });
  }
}

namespace {
std::mutex g_sharedLock;
std::weak_ptr<Telephony> g_shared;
TelephonyOptions g_sharedOptions;
}  // namespace

std::shared_ptr<Telephony> AcquireTelephony() {
  std::lock_guard<std::mutex> guard(g_sharedLock);
  std::shared_ptr<Telephony> telephony = g_shared.lock();
  if (telephony) return telephony;
  telephony = Telephony::Start(g_sharedOptions);
  g_shared = telephony;
  return telephony;
}

void SetTelephonyOptions(const TelephonyOptions& options) {
  std::lock_guard<std::mutex> guard(g_sharedLock);
  g_sharedOptions = options;
}

Telephony::SimPin Telephony::UnlockSim(std::string_view pin) {
  State& s = *m_state;
  std::string answer;
  if (!s.Ok("AT+CPIN?", &answer)) return SimPin::kNoAnswer;
  const ModemLine asked = ClassifyModemLine(answer);
  if (asked.kind == ModemLineKind::kPin && asked.value != 1) {
    if (asked.value != 0) return SimPin::kLocked;  // blocked: it wants its PUK
    std::lock_guard<std::mutex> guard(s.lock);
    s.ForgetRefusedPin();
    return SimPin::kOpen;
  }
  if (asked.kind != ModemLineKind::kPin) return SimPin::kOpen;
  if (pin.empty()) return SimPin::kLocked;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.refusedPin.empty() && s.refusedPin == pin) return SimPin::kRefused;
  }
  // The PIN goes to the modem only: no trace of this command is kept.
  std::string command = "AT+CPIN=" + std::string(pin);
  const auto result = s.Execute(command, s.options.answerWait);
  std::fill(command.begin(), command.end(), '\0');
  if (!result) return SimPin::kNoAnswer;
  std::lock_guard<std::mutex> guard(s.lock);
  s.ForgetRefusedPin();
  if (*result == ModemLineKind::kOk) return SimPin::kOpen;
  s.refusedPin.assign(pin);
  return SimPin::kRefused;
}

bool Telephony::PinRefused() const {
  std::lock_guard<std::mutex> guard(m_state->lock);
  return !m_state->refusedPin.empty();
}

bool Telephony::OpenLine(bool waitForCalls, std::string_view pin) {
  State& s = *m_state;
  if (!s.Ok("ATE0")) return false;
  if (UnlockSim(pin) != SimPin::kOpen) return false;
  if (!s.Ok("AT+CREG=1")) return false;
  if (waitForCalls && !s.Ok("ATS0=0")) return false;
  std::lock_guard<std::mutex> guard(s.lock);
  s.lineOpen = true;
  return true;
}

void Telephony::CloseLine() {
  std::lock_guard<std::mutex> guard(m_state->lock);
  m_state->lineOpen = false;
  m_state->offered = false;
}

bool Telephony::LineOpen() const {
  std::lock_guard<std::mutex> guard(m_state->lock);
  return m_state->lineOpen;
}

bool Telephony::MakeCall(std::string_view number, int bearer, const std::function<bool()>& givenUp) {
  State& s = *m_state;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.lineOpen || s.callUp || number.empty()) return false;
  }
  if (!s.Ok("AT+CBST=" + std::to_string(bearer) + ",0,1")) return false;
  std::unique_lock<std::mutex> guard(s.lock);
  if (!s.changed.wait_for(guard, s.options.answerWait, [&] { return !s.busy || s.stopping; }) || s.stopping ||
      s.dataMode || s.dialling || s.answering) {
    return false;
  }
  s.dialling = true;
  s.dialWaiting = true;
  s.dialRefused = false;
  guard.unlock();
  bool written = false;
  {
    // The caller's end and the ATD exclude each other: `givenUp` is asked
    // just before the write, and WakeDialWait takes this gate first, so an
    // end whose wake has returned lets no ATD out after it.
    std::lock_guard<std::mutex> gate(s.dialGate);
    if (!givenUp || !givenUp()) written = s.Write("ATD" + std::string(number) + "\r");
  }
  guard.lock();
  if (!written) {
    s.dialling = s.dialWaiting = false;
    s.changed.notify_all();
    return false;
  }
  s.changed.wait_for(guard, s.options.dialRefusalWait,
                     [&] { return !s.dialling || s.stopping || (givenUp && givenUp()); });
  s.dialWaiting = false;
  return !s.dialRefused;
}

void Telephony::WakeDialWait() {
  // An ATD being written (its `givenUp` asked before the end) is out first.
  { const std::lock_guard<std::mutex> gate(m_state->dialGate); }
  std::lock_guard<std::mutex> guard(m_state->lock);
  m_state->changed.notify_all();
}

bool Telephony::Answer() {
  State& s = *m_state;
  std::unique_lock<std::mutex> guard(s.lock);
  if (!s.lineOpen || !s.offered || s.callUp || s.dialling || s.answering) return false;
  if (!s.changed.wait_for(guard, s.options.answerWait, [&] { return !s.busy || s.stopping; }) || s.stopping) {
    return false;
  }
  s.answering = true;
  guard.unlock();
  if (s.Write("ATA\r")) return true;
  guard.lock();
  s.answering = false;
  return false;
}

std::unique_ptr<TelephonyDataDevice> Telephony::DataDevice() {
  std::lock_guard<std::mutex> guard(m_state->lock);
  const uint64_t call = m_state->data.call.load();
  if (!m_state->callUp || !m_state->dataMode || call == 0) return nullptr;
  return std::unique_ptr<TelephonyDataDevice>(new TelephonyDataDevice(&m_state->data, call));
}

bool TelephonyDataDevice::CallUp() const { return m_link->call.load() == m_call; }

bool TelephonyDataDevice::SetEventMask(uint32_t mask) { return CallUp() && m_link->port->SetEventMask(mask); }

bool TelephonyDataDevice::WaitEvent(uint32_t* events) {
  *events = 0;
  if (CallUp() && m_link->HeldCount() > 0) {
    *events = kSerialEventRxChar;
    return true;
  }
  ++m_link->waiters;
  const bool ok = CallUp() && m_link->port->WaitEvent(events) && CallUp();
  --m_link->waiters;
  // An event that came as the call ended belongs to no call: the ended call
  // reports none.
  if (!ok) *events = 0;
  return ok;
}

bool TelephonyDataDevice::ClearError(uint32_t* errors, uint32_t* inQueue) {
  if (!CallUp() || !m_link->port->ClearError(errors, inQueue)) return false;
  *inQueue += static_cast<uint32_t>(m_link->HeldCount());
  return true;
}

bool TelephonyDataDevice::Read(void* buffer, size_t count, size_t* done) {
  *done = 0;
  if (!CallUp()) return false;
  // The call's first bytes, read past "CONNECT" by the line's reader, come first.
  *done = m_link->TakeHeld(buffer, count);
  if (*done > 0) return true;
  if (!m_link->port->Read(buffer, count, done)) return false;
  m_link->DropLineFeed(static_cast<char*>(buffer), done);
  return true;
}

bool TelephonyDataDevice::Write(const void* bytes, size_t count, size_t* done) {
  *done = 0;
  return CallUp() && m_link->port->Write(bytes, count, done);
}

bool TelephonyDataDevice::Purge(uint32_t actions) {
  if (!CallUp()) return false;
  if ((actions & (kSerialPurgeRxAbort | kSerialPurgeRxClear)) != 0) m_link->TakeHeld(nullptr, 0, true);
  return m_link->port->Purge(actions);
}

bool TelephonyDataDevice::SetTimeouts(const SerialTimeouts& timeouts) {
  return CallUp() && m_link->port->SetTimeouts(timeouts);
}

bool TelephonyDataDevice::GetModemStatus(uint32_t* status) {
  *status = 0;
  return CallUp() && m_link->port->GetModemStatus(status);
}

bool Telephony::CallConnected() const {
  std::lock_guard<std::mutex> guard(m_state->lock);
  return m_state->callUp;
}

bool Telephony::Drop() {
  State& s = *m_state;
  bool carrier = false;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    carrier = s.callUp && s.dataMode;
    s.data.EndCall();
    s.callUp = false;
    s.offered = false;
    // A dial still out is ended by the hang-up below.
    s.dialling = s.answering = false;
    s.dataMode = false;
  }
  s.WakeDataWait();
  if (carrier) {
    // With the carrier up the modem is in data mode: the escape needs a
    // guard time of silence on both sides of "+++".
    std::this_thread::sleep_for(s.options.guardTime);
    s.Execute("+++", s.options.guardTime + s.options.answerWait, nullptr, true);
  }
  return s.Ok("ATH");
}

bool Telephony::SetRadio(bool on, std::chrono::milliseconds wait) {
  State& s = *m_state;
  const auto kind = s.Execute(on ? "AT+CFUN=1" : "AT+CFUN=0", wait);
  if (!kind || *kind != ModemLineKind::kOk) return false;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.facts.radioOn = on;
  }
  s.Publish();
  return true;
}

bool Telephony::RefreshPhoneState() {
  State& s = *m_state;
  const bool ok = s.Ok("AT+CFUN?") && s.Ok("AT+CREG?") && s.Ok("AT+CSQ");
  s.Publish();
  return ok;
}

ModemFacts Telephony::ReadModuleFacts() {
  State& s = *m_state;
  std::string firmware;
  std::string imei;
  std::string model;
  if (s.Ok("AT+COPS?") && s.Ok("AT+CSQ") && s.Ok("AT+CGMR", &firmware) && s.Ok("AT+CGSN", &imei) &&
      s.Ok("AT+CGMM", &model)) {
    std::lock_guard<std::mutex> guard(s.lock);
    s.facts.firmware = firmware;
    s.facts.imei = imei;
    s.facts.model = model;
  }
  s.Publish();  // the signal just read
  std::lock_guard<std::mutex> guard(s.lock);
  return s.facts;
}

bool Telephony::EstablishPacketData() {
  State& s = *m_state;
  if (!HostNetworkUp()) return false;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.facts.radioOn || !Registered(s.facts.registration)) return false;
  }
  return s.Ok("AT+CGATT=1");
}

bool Telephony::Command(std::string_view command, std::string* info) { return m_state->Ok(command, info); }

bool HostNetworkUp() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool up = false;
  for (const ifaddrs* a = list; a != nullptr && !up; a = a->ifa_next) {
    up = (a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_RUNNING) != 0;
  }
  freeifaddrs(list);
  return up;
}

}  // namespace platform
