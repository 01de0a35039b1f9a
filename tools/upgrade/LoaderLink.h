// The port layer of the board loaders' protocol: what the board sequence
// needs of one board's line, its clock and its image copy. SerialLoaderLink
// is the real one over platform/'s serial module and clock; tests and the
// fuzz target give their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/upgrade/HarlinLog.h"

namespace platform {
class SerialPort;
}

namespace upgrade {

class LoaderLink {
 public:
  virtual ~LoaderLink() = default;
  // Writes every byte (a data word goes until both its bytes are out).
  virtual bool Write(const uint8_t* data, size_t count) = 0;
  // Waits at most timeoutMs for one byte.
  virtual bool ReadByte(uint8_t* byte, uint32_t timeoutMs) = 0;
  // Copies what has arrived, up to count bytes, without waiting.
  virtual size_t ReadAvailable(uint8_t* buffer, size_t count) = 0;
  // com_set_baudrate: flush, 10 ms, purge, the new rate, purge again.
  virtual bool SetRate(uint32_t rate) = 0;
  virtual void FlushOutput() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
  virtual uint64_t NowMs() = 0;
  // The identity check: closes the line and opens the board's own port again
  // at `rate`; false when it cannot be opened.
  virtual bool Reopen(uint32_t rate) = 0;
  virtual void Close() = 0;

  bool WriteByte(uint8_t byte) { return Write(&byte, 1); }
};

// The board's copy of the image: reads at an offset.
class ImageCopy {
 public:
  virtual ~ImageCopy() = default;
  // Reads up to count bytes at offset into buffer; *got is short at the end.
  virtual bool ReadAt(uint64_t offset, uint8_t* buffer, size_t count, size_t* got) = 0;
};

// com_open: the named port ("COM4:") at `rate` with the loader's settings
// (8N1, binary, DTR and RTS on, no flow control, reads return at once), both
// queues purged. Logs "hPort = ..." or the failure; null on failure.
std::unique_ptr<platform::SerialPort> com_open(const std::string& name, uint32_t rate, HarlinLog& log);

class SerialLoaderLink final : public LoaderLink {
 public:
  SerialLoaderLink(std::string name, std::unique_ptr<platform::SerialPort> port, HarlinLog& log);
  ~SerialLoaderLink() override;

  bool Write(const uint8_t* data, size_t count) override;
  bool ReadByte(uint8_t* byte, uint32_t timeoutMs) override;
  size_t ReadAvailable(uint8_t* buffer, size_t count) override;
  bool SetRate(uint32_t rate) override;
  void FlushOutput() override;
  void SleepMs(uint32_t ms) override;
  uint64_t NowMs() override;
  bool Reopen(uint32_t rate) override;
  void Close() override;

  // A small number standing for the handle in log lines.
  int HandleNumber() const;

 private:
  std::string m_name;
  std::unique_ptr<platform::SerialPort> m_port;
  HarlinLog& m_log;
};

}  // namespace upgrade
