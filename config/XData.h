// The factory data block (XDATA): 182 bytes kept by the device outside the
// file system, read and written through its I/O control codes, with a copy in
// "SavedSystemSettings" in the configuration folder, and the network settings
// the receiver caches from it.
//
// Layout as far as the service uses it: position 0, the first area (up to 16
// bytes, written with its own control code); position 16, the 12-character
// serial number text (board code, year, week, unit number).
#pragma once

#include <cstdint>
#include <mutex>

#include "runtime/Status.h"

inline constexpr uint32_t kXDataSize = 182;
inline constexpr uint32_t kXDataSerialPosition = 16;
inline constexpr const char* kXDataCopyFile = "SavedSystemSettings";

// Reads the whole block: 182, or 0 when the device refuses.
uint32_t ReadXDataBlock(uint8_t buffer[kXDataSize]);
// Writes the whole block: 182, or 0.
uint32_t WriteXDataBlock(const uint8_t buffer[kXDataSize]);

// Copies `length` bytes from position 0 or 16 of the block: length, or 0 for
// another position, a length past the end of the block or a failed read.
uint32_t ReadXData(uint32_t position, uint8_t* buffer, uint32_t length);

// Reads the block, puts the data at position 0 or 16 and writes it back: the
// first area with its own code (answers length), the serial area over the
// block's first 16 + length bytes (answers the bytes the device took, and
// updates "SavedSystemSettings"). 0 for another position, data that would
// pass the end of the block (from 16: at most 166 bytes) or a device failure.
uint32_t WriteXData(uint32_t position, const uint8_t* data, uint32_t length);

// Replaces the bytes from position 16 of "SavedSystemSettings" with `data`:
// the close status, or 33 when the copy is missing, short or cannot be
// written, or the data would pass its end.
CGNSSStatus SaveXDataFile(const uint8_t* data, uint32_t length);

// The network settings cached beside the block, each with its cached flag.
class CGNSSFactoryCache {
 public:
  // nullptr stores 255.255.255.255. Each marks the address cached.
  void SetDns1Address(const uint8_t* address);
  void SetDns2Address(const uint8_t* address);
  void SetGatewayAddress(const uint8_t* address);
  void GetDns1Address(uint8_t out[4]) const;
  void GetDns2Address(uint8_t out[4]) const;
  void GetGatewayAddress(uint8_t out[4]) const;
  bool IsDns1Cached() const;
  bool IsDns2Cached() const;
  bool IsGatewayCached() const;

  void SetDhcpMode(uint8_t mode);
  uint8_t GetDhcpMode() const;
  void SetWebPort(uint32_t port);
  uint32_t GetWebPort() const;
  // nullptr marks the address unknown (255.255.255.255).
  void SetIpAddress(const uint8_t* address);
  void GetIpAddress(uint8_t out[4]) const;

 private:
  struct Address {
    uint8_t bytes[4] = {0, 0, 0, 0};
    bool cached = false;
  };
  static void Store(Address& a, const uint8_t* address);

  mutable std::mutex m_lock;
  uint8_t m_dhcp = 0;
  bool m_dhcpCached = false;
  Address m_dns1;
  Address m_dns2;
  Address m_gateway;
  uint32_t m_webPort = 0;
  bool m_webPortCached = false;
  Address m_ip;
};

// The receiver's cache, registered by the receiver object for its life
// (null while there is none): the ETH commands, the Ethernet state callback
// and port I's server keep it, the ETH listing reads it.
CGNSSFactoryCache* FactoryCache();
void SetFactoryCache(CGNSSFactoryCache* cache);

// Fills the cache at start-up from the stored Ethernet settings (group 51:
// the address mode, gateway, DNS 1 and DNS 2; group 62: the web server's
// port); the current address is unknown until port I listens.
void FillFactoryCache(CGNSSFactoryCache& cache);
