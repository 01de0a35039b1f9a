/*
 * Opens and sets up a board's serial port and wraps it as the LoaderLink used by the board
 * sequence. com_open gives a port at one rate with fixed 8N1 binary settings and both queues
 * purged, and logs any failure with the platform's last error. SerialLoaderLink owns that port and
 * keeps its name, so Reopen can run com_open again. Once the port is gone, after Close or a failed
 * Reopen, Write, ReadByte, ReadAvailable and SetRate return false or 0.
 */
#include "tools/upgrade/LoaderLink.h"

#include <cstdint>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Serial.h"

namespace upgrade {

std::unique_ptr<platform::SerialPort> com_open(const std::string& name, uint32_t rate, HarlinLog& log) {
  std::unique_ptr<platform::SerialPort> port = platform::SerialPort::Open(name);
  if (!port) {
    log.Printf("%s open failed, ERRNO=%u\r\n", name.c_str(), platform::LastError());
    return nullptr;
  }
  // Only the low 32 bits of the pointer are logged, as an identifier.
  log.Printf("hPort = 0x%X, br_rates[port_rate] = %u\r\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(port.get()) & 0xFFFFFFFF), rate);
  platform::SerialState state;
  state.baudRate = rate;
  state.dataBits = 8;
  state.parity = platform::SerialParity::kNone;
  state.stopBits = platform::SerialStopBits::kOne;
  state.binary = true;
  state.dtrControl = platform::SerialLineControl::kEnable;
  state.rtsControl = platform::SerialLineControl::kEnable;
  if (!port->SetState(state)) {
    log.Printf("SetCommState failed, ERRNO=%u\r\n", platform::LastError());
    return nullptr;
  }
  // These are default-constructed timeouts. ReadByte bounds its wait itself with WaitReadable.
  if (!port->SetTimeouts(platform::SerialTimeouts{})) {
    log.Printf("SetCommTimeouts failed, ERRNO=%u\r\n", platform::LastError());
    return nullptr;
  }
  // The purge drops anything left in either queue from before the open.
  port->Purge(platform::kSerialPurgeAll);
  return port;
}

SerialLoaderLink::SerialLoaderLink(std::string name, std::unique_ptr<platform::SerialPort> port, HarlinLog& log)
    : m_name(std::move(name)), m_port(std::move(port)), m_log(log) {}

SerialLoaderLink::~SerialLoaderLink() = default;

int SerialLoaderLink::HandleNumber() const {
  // The mask to 31 bits keeps the number a non-negative int.
  return static_cast<int>(reinterpret_cast<uintptr_t>(m_port.get()) & 0x7FFFFFFF);
}

bool SerialLoaderLink::Write(const uint8_t* data, size_t count) {
  if (!m_port) return false;
  size_t done = 0;
  // A short write counts as a failure.
  return m_port->Write(data, count, &done) && done == count;
}

bool SerialLoaderLink::ReadByte(uint8_t* byte, uint32_t timeoutMs) {
  if (!m_port || !m_port->WaitReadable(timeoutMs)) return false;
  size_t done = 0;
  return m_port->Read(byte, 1, &done) && done == 1;
}

size_t SerialLoaderLink::ReadAvailable(uint8_t* buffer, size_t count) {
  size_t done = 0;
  // A failed read is reported as 0, the same as no bytes arriving.
  if (!m_port || !m_port->Read(buffer, count, &done)) return 0;
  return done;
}

bool SerialLoaderLink::SetRate(uint32_t rate) {
  if (!m_port) return false;
  // The order is flush, 10 ms, purge, then the new rate. Bytes still queued at the old rate are
  // discarded before the switch.
  FlushOutput();
  platform::SleepMs(10);
  m_port->Purge(platform::kSerialPurgeAll);
  platform::SerialState state;
  if (!m_port->GetState(&state)) return false;
  state.baudRate = rate;
  const bool ok = m_port->SetState(state);
  uint32_t errors = 0;
  // Error flags the switch may have left are cleared, and their value is ignored. Only SetState's
  // result is returned.
  m_port->ClearError(&errors, nullptr);
  m_port->Purge(platform::kSerialPurgeAll);
  return ok;
}

void SerialLoaderLink::FlushOutput() {
  // Writes on the platform's serial module return once the bytes are with
  // the line: nothing waits in a buffer of ours.
}

void SerialLoaderLink::SleepMs(uint32_t ms) { platform::SleepMs(ms); }

uint64_t SerialLoaderLink::NowMs() { return static_cast<uint64_t>(platform::MonotonicMs()); }

bool SerialLoaderLink::Reopen(uint32_t rate) {
  // The old handle is closed before the same name is opened again. On failure m_port stays null.
  m_port.reset();
  m_port = com_open(m_name, rate, m_log);
  return m_port != nullptr;
}

void SerialLoaderLink::Close() { m_port.reset(); }

}  // namespace upgrade
