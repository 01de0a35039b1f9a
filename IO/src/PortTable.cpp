/*
 * Keeps the process-wide stream and connection slots for port letters 'A'..'Z', the transport
 * factory for each port type, and a list of every registered stream linked through each stream's
 * next-stream link, newest first. Slot lookups are plain atomic loads; registering, unregistering
 * and walking the list hold one mutex, so a ForEachStream callback must not register or
 * unregister, since std::mutex is not recursive.
 */
#include "IO/src/PortTable.h"

#include <array>
#include <atomic>
#include <mutex>

#include "IO/src/Stream.h"

namespace {

constexpr uint32_t kLetters = 26;
// Indexed by port type directly, so type 13 fits and slot 0 stays unused.
constexpr uint32_t kPortTypes = 14;

// Slots 'A'..'Z' of the stream table; the list of all streams runs through
// each stream's next-stream link from g_firstStream.
std::array<std::atomic<CGNSSStream*>, kLetters> g_streams{};
std::array<std::atomic<CGNSSConnection*>, kLetters> g_connections{};
std::mutex g_listLock;
CGNSSStream* g_firstStream = nullptr;

std::array<std::atomic<TransportFactory>, kPortTypes> g_factories{};

bool IsLetter(uint8_t letter) { return letter >= 'A' && letter <= 'Z'; }

}  // namespace

// Accepts 1..3 and 7..13: type 5, say, is refused, so its factory is never stored or returned.
bool IsPortType(uint32_t type) { return type >= 1 && type <= 13 && (type < 4 || type > 6); }

void SetTransportFactory(uint32_t portType, TransportFactory factory) {
  if (IsPortType(portType)) g_factories[portType].store(factory, std::memory_order_release);
}

TransportFactory GetTransportFactory(uint32_t portType) {
  return IsPortType(portType) ? g_factories[portType].load(std::memory_order_acquire) : nullptr;
}

void CreateStreamTables() {
  // Clears only the slots; the stream list and the factories stay as they are.
  for (auto& slot : g_streams) slot.store(nullptr, std::memory_order_release);
  for (auto& slot : g_connections) slot.store(nullptr, std::memory_order_release);
}

void DeleteStreamTables() { CreateStreamTables(); }

CGNSSStream* GetStreamByPort(uint8_t letter) {
  return IsLetter(letter) ? g_streams[letter - 'A'].load(std::memory_order_acquire) : nullptr;
}

CGNSSConnection* GetConnectionByPort(uint8_t letter) {
  return IsLetter(letter) ? g_connections[letter - 'A'].load(std::memory_order_acquire) : nullptr;
}

void SetConnectionByPort(uint8_t letter, CGNSSConnection* link) {
  if (IsLetter(letter)) g_connections[letter - 'A'].store(link, std::memory_order_release);
}

void ForEachStream(void (*fn)(CGNSSStream& stream, void* context), void* context) {
  std::lock_guard<std::mutex> guard(g_listLock);
  for (CGNSSStream* s = g_firstStream; s != nullptr; s = s->NextStream()) fn(*s, context);
}

void RegisterStream(CGNSSStream* stream, uint8_t letter) {
  std::lock_guard<std::mutex> guard(g_listLock);
  // A stream with a non-letter still joins the list, just without a slot.
  if (IsLetter(letter)) g_streams[letter - 'A'].store(stream, std::memory_order_release);
  stream->SetNextStream(g_firstStream);
  g_firstStream = stream;
}

void UnregisterStream(CGNSSStream* stream, uint8_t letter) {
  std::lock_guard<std::mutex> guard(g_listLock);
  if (IsLetter(letter)) {
    CGNSSStream* expected = stream;
    // Clears the slot only while it still holds this stream, so a stream registered later on the
    // same letter keeps it.
    g_streams[letter - 'A'].compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  }
  if (g_firstStream == stream) {
    g_firstStream = stream->NextStream();
    return;
  }
  // A stream not in the list leaves it unchanged.
  for (CGNSSStream* s = g_firstStream; s != nullptr; s = s->NextStream()) {
    if (s->NextStream() == stream) {
      s->SetNextStream(stream->NextStream());
      return;
    }
  }
}
