// The running state of the server's entries 1 to 9 (net/ServerIO.cpp and
// net/ServerEntries.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "net/ServerIO.h"
#include "platform/Socket.h"

struct CGNSSStreamIOServer::EntryRun {
  struct Client {
    platform::Socket socket;
    uint32_t connection = 0;
    uint32_t address = 0;
    uint16_t port = 0;
    int64_t connectedMs = 0;
    bool broken = false;  // a send failed: the read task closes it
  };
  CGNSSServerEntrySettings config;  // what the write task last applied
  bool changed = false;
  uint8_t runningRole = kEntryOff;
  uint8_t state = 0;  // role 2: 1 waiting, 2 connecting, 3 connected
  bool udp = false;
  bool broken = false;  // role 2: the connection failed a send
  platform::Socket socket;  // role 1: listening or datagram socket; role 2: the connection
  uint32_t connection = 0;  // the datagram socket's or the outgoing connection's id
  uint16_t localPort = 0;
  uint32_t remoteAddress = 0;  // role 2: the peer; role 1 datagram: where it sends
  uint16_t remotePort = 0;
  uint32_t senderAddress = 0;  // role 1 datagram: the sender of the last datagram taken
  uint16_t senderPort = 0;
  int64_t connectedMs = 0;
  uint64_t received = 0;  // bytes read from its sockets, whatever became of them
  std::vector<Client> clients;  // role 1 stream: newest first
};
