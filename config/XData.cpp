/*
 * Reads and writes the device's factory block through kernel I/O control codes, and keeps the file
 * copy of its serial area in step. Partial reads and writes both fetch the whole block first, so
 * bytes outside the requested range go back unchanged. Also holds a mutex-guarded cache of network
 * settings, a process-wide pointer to the receiver's cache, and its start-up fill from stored
 * settings.
 */
#include "config/XData.h"

#include <atomic>
#include <cstring>
#include <string>

#include "config/ConfigFiles.h"
#include "config/ConfigKeys.h"
#include "config/ConfigTrace.h"
#include "platform/Devices.h"
#include "runtime/File.h"

static_assert(kXDataSize == platform::kFactoryBlockSize);

uint32_t ReadXDataBlock(uint8_t buffer[kXDataSize]) {
  uint32_t returned = 0;
  if (!platform::KernelIoControl(platform::kIoctlReadFactoryBlock, nullptr, 0, buffer, kXDataSize, &returned)) return 0;
  return kXDataSize;
}

uint32_t WriteXDataBlock(const uint8_t buffer[kXDataSize]) {
  uint32_t returned = 0;
  if (!platform::KernelIoControl(platform::kIoctlWriteFactoryBlock, buffer, kXDataSize, nullptr, 0, &returned)) {
    return 0;
  }
  return kXDataSize;
}

namespace {

// Whether `length` bytes at `position` lie inside the block.
bool FitsBlock(uint32_t position, uint32_t length) {
  // Only positions 0 and 16 are accepted, and subtracting from the size avoids overflow: from 16,
  // a length of 166 fits and 167 is refused.
  return (position == 0 || position == kXDataSerialPosition) && length <= kXDataSize - position;
}

}  // namespace

uint32_t ReadXData(uint32_t position, uint8_t* buffer, uint32_t length) {
  if (!FitsBlock(position, length)) return 0;
  uint8_t block[kXDataSize];
  if (ReadXDataBlock(block) == 0) return 0;
  std::memcpy(buffer, block + position, length);
  return length;
}

uint32_t WriteXData(uint32_t position, const uint8_t* data, uint32_t length) {
  // An empty write is refused here, though FitsBlock lets a zero length through.
  if (!FitsBlock(position, length) || length == 0) return 0;
  uint8_t block[kXDataSize];
  // The current block is read first so the bytes around the new data keep their values.
  if (ReadXDataBlock(block) == 0) return 0;
  std::memcpy(block + position, data, length);
  uint32_t returned = 0;
  if (position == 0) {
    // The first area's code takes the first length bytes of the block, which now start with the
    // new data.
    if (!platform::KernelIoControl(platform::kIoctlWriteFirstArea, block, length, nullptr, 0, &returned)) return 0;
    return length;
  }
  // The serial area is sent as the block's first 16 + length bytes (28 for a 12-character serial),
  // so the first area goes along unchanged.
  if (!platform::KernelIoControl(platform::kIoctlWriteFactoryBlock, block, kXDataSerialPosition + length, nullptr, 0,
                                 &returned)) {
    return 0;
  }
  // The copy is updated only after the device took the write; its status does not change the
  // answer, which is the device's count.
  SaveXDataFile(data, length);
  return returned;
}

CGNSSStatus SaveXDataFile(const uint8_t* data, uint32_t length) {
  if (length > kXDataSize - kXDataSerialPosition) return CGNSSStatusFailed;
  const std::string path = std::string(ConfigFolder()) + "/" + kXDataCopyFile;
  CGNSSFile file;
  if (file.Open(path.c_str(), "r+b") != CGNSSStatusOk) return CGNSSStatusFailed;
  uint8_t copy[kXDataSize];
  uint32_t done = 0;
  // Read may return fewer bytes than asked, so this loops until the block is full or the file
  // ends; a copy shorter than 182 bytes is left untouched.
  while (done < kXDataSize) {
    const int32_t n = file.Read(copy + done, kXDataSize - done);
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (done < kXDataSize) {
    file.Close();
    return CGNSSStatusFailed;
  }
  std::memcpy(copy + kXDataSerialPosition, data, length);
  file.Rewind();
  const bool written = file.Write(copy, kXDataSize) == static_cast<int32_t>(kXDataSize) && file.Flush() != 0;
  // The file is closed even when the write failed, and the close status is the answer after a good
  // write.
  const CGNSSStatus closed = file.Close();
  if (!written) return CGNSSStatusFailed;
  if (closed == CGNSSStatusOk) ConfigTrace("XData File updated\r\n");
  return closed;
}

// ---- the network cache -------------------------------------------------------

void CGNSSFactoryCache::Store(Address& a, const uint8_t* address) {
  static constexpr uint8_t kNone[4] = {255, 255, 255, 255};
  std::memcpy(a.bytes, address != nullptr ? address : kNone, 4);
  a.cached = true;
}

void CGNSSFactoryCache::SetDns1Address(const uint8_t* address) {
  // Every accessor takes the same lock, so the four bytes and the flag change together.
  std::lock_guard<std::mutex> lock(m_lock);
  Store(m_dns1, address);
}
void CGNSSFactoryCache::SetDns2Address(const uint8_t* address) {
  std::lock_guard<std::mutex> lock(m_lock);
  Store(m_dns2, address);
}
void CGNSSFactoryCache::SetGatewayAddress(const uint8_t* address) {
  std::lock_guard<std::mutex> lock(m_lock);
  Store(m_gateway, address);
}
void CGNSSFactoryCache::GetDns1Address(uint8_t out[4]) const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::memcpy(out, m_dns1.bytes, 4);
}
void CGNSSFactoryCache::GetDns2Address(uint8_t out[4]) const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::memcpy(out, m_dns2.bytes, 4);
}
void CGNSSFactoryCache::GetGatewayAddress(uint8_t out[4]) const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::memcpy(out, m_gateway.bytes, 4);
}
bool CGNSSFactoryCache::IsDns1Cached() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_dns1.cached;
}
bool CGNSSFactoryCache::IsDns2Cached() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_dns2.cached;
}
bool CGNSSFactoryCache::IsGatewayCached() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_gateway.cached;
}
void CGNSSFactoryCache::SetDhcpMode(uint8_t mode) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_dhcp = mode;
  m_dhcpCached = true;
}
uint8_t CGNSSFactoryCache::GetDhcpMode() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_dhcp;
}
void CGNSSFactoryCache::SetWebPort(uint32_t port) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_webPort = port;
  m_webPortCached = true;
}
uint32_t CGNSSFactoryCache::GetWebPort() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_webPort;
}
void CGNSSFactoryCache::SetIpAddress(const uint8_t* address) {
  std::lock_guard<std::mutex> lock(m_lock);
  Store(m_ip, address);
}
void CGNSSFactoryCache::GetIpAddress(uint8_t out[4]) const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::memcpy(out, m_ip.bytes, 4);
}

// ---- the receiver's cache ------------------------------------------------------

namespace {
// Release on store and acquire on load let a thread that sees the pointer also see the cache as it
// was when registered.
std::atomic<CGNSSFactoryCache*> g_factoryCache{nullptr};

void StoredAddress(const cfg::Key<uint8_t>& key, uint8_t out[4]) {
  // Each address is stored as four elements of one item, element 0 first.
  for (uint32_t e = 0; e < 4; ++e) out[e] = cfg::Get(key, 0, e);
}
}  // namespace

CGNSSFactoryCache* FactoryCache() { return g_factoryCache.load(std::memory_order_acquire); }
void SetFactoryCache(CGNSSFactoryCache* cache) { g_factoryCache.store(cache, std::memory_order_release); }

void FillFactoryCache(CGNSSFactoryCache& cache) {
  namespace eth = cfg::ethernet_component;
  uint8_t address[4];
  cache.SetDhcpMode(cfg::Get(eth::mode));
  StoredAddress(eth::gateway, address);
  cache.SetGatewayAddress(address);
  StoredAddress(eth::DNS_1_IPaddress, address);
  cache.SetDns1Address(address);
  StoredAddress(eth::DNS_2_IPaddress, address);
  cache.SetDns2Address(address);
  cache.SetWebPort(cfg::Get(cfg::web_info::httpd_port));
  cache.SetIpAddress(nullptr);
}
