// A loader link that plays given board bytes on a virtual clock: a read
// without bytes left costs its time-out, sleeps cost their time, nothing
// waits. For the board sequence's tests and its fuzz target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/upgrade/LoaderLink.h"

namespace upgrade {

class FakeLoaderLink final : public LoaderLink {
 public:
  // A read of what has arrived gets at most `available` bytes.
  explicit FakeLoaderLink(std::span<const uint8_t> board, size_t available = 1)
      : m_board(board), m_available(available) {}

  bool Write(const uint8_t* data, size_t count) override {
    m_written += count;
    if (m_host.size() < 1 << 16) m_host.insert(m_host.end(), data, data + count);
    return true;
  }
  bool ReadByte(uint8_t* byte, uint32_t timeoutMs) override {
    ++m_reads;
    if (m_at >= m_board.size()) {
      m_now += timeoutMs;
      return false;
    }
    *byte = m_board[m_at++];
    return true;
  }
  size_t ReadAvailable(uint8_t* buffer, size_t count) override {
    ++m_reads;
    const size_t n = std::min({count, m_available, m_board.size() - m_at});
    std::copy_n(m_board.begin() + static_cast<std::ptrdiff_t>(m_at), n, buffer);
    m_at += n;
    return n;
  }
  bool SetRate(uint32_t) override { return true; }
  void FlushOutput() override {}
  void SleepMs(uint32_t ms) override { m_now += ms; }
  uint64_t NowMs() override { return m_now; }
  bool Reopen(uint32_t) override { return true; }
  void Close() override {}

  uint64_t Reads() const { return m_reads; }
  const std::vector<uint8_t>& Host() const { return m_host; }

 private:
  std::span<const uint8_t> m_board;
  size_t m_available;
  size_t m_at = 0;
  uint64_t m_now = 0;
  uint64_t m_reads = 0;
  size_t m_written = 0;
  std::vector<uint8_t> m_host;
};

// An image copy held in memory.
class MemoryImageCopy final : public ImageCopy {
 public:
  explicit MemoryImageCopy(std::span<const uint8_t> image) : m_image(image) {}
  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t count, size_t* got) override {
    *got = offset >= m_image.size() ? 0 : static_cast<size_t>(std::min<uint64_t>(count, m_image.size() - offset));
    std::copy_n(m_image.begin() + static_cast<std::ptrdiff_t>(offset < m_image.size() ? offset : 0), *got, buffer);
    return true;
  }

 private:
  std::span<const uint8_t> m_image;
};

}  // namespace upgrade
