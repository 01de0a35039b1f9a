/*
 * Keeps, for each port letter A to Z, a ring of the latest 32768 spans, each an end time minus the
 * calling thread's origin, in one table that EnableSpans makes and publishes through g_table;
 * until then every record call returns at once. Writers of one letter take distinct slots through
 * an atomic counter, and WriteSpans prints each ring oldest first.
 */
#include "runtime/Span.h"

#include <time.h>

#include <array>
#include <atomic>
#include <cstdio>

namespace runtime {
namespace {

constexpr uint32_t kLetters = 26;
constexpr uint32_t kSpansPerPort = 1u << 15;  // the latest ones are kept

struct PortSpans {
  std::atomic<uint32_t> next{0};  // spans recorded so far
  std::array<std::atomic<int64_t>, kSpansPerPort> ns{};
};

struct SpanTable {
  std::array<PortSpans, kLetters> ports;
};

std::atomic<SpanTable*> g_table{nullptr};
thread_local int64_t t_origin = 0;

}  // namespace

int64_t SpanClockNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

int64_t SpanOrigin() { return t_origin; }
void SetSpanOrigin(int64_t originNs) { t_origin = originNs; }

bool SpansOn() { return g_table.load(std::memory_order_acquire) != nullptr; }

void EnableSpans() {
  if (SpansOn()) return;
  // Never freed: a write late in the program's exit may still record into it.
  static SpanTable* const table = new SpanTable;
  g_table.store(table, std::memory_order_release);
}

void StampSpanOrigin() {
  if (SpansOn()) t_origin = SpanClockNs();
}

void RecordSpanTo(uint8_t letter, int64_t endNs) {
  SpanTable* table = g_table.load(std::memory_order_acquire);
  // An origin of 0 means none has been stamped on this thread, so nothing is recorded.
  if (table == nullptr || t_origin == 0 || letter < 'A' || letter > 'Z') return;
  PortSpans& port = table->ports[letter - 'A'];
  const uint32_t at = port.next.fetch_add(1, std::memory_order_relaxed);
  port.ns[at % kSpansPerPort].store(endNs - t_origin, std::memory_order_relaxed);
}

void RecordSpansTo(uint8_t letter, std::span<const int64_t> origins, int64_t endNs) {
  if (origins.empty()) RecordSpanTo(letter, endNs);
  for (const int64_t origin : origins) {
    t_origin = origin;
    RecordSpanTo(letter, endNs);
  }
}

void RecordSpan(uint8_t letter) {
  if (SpansOn()) RecordSpanTo(letter, SpanClockNs());
}

bool WriteSpans(const char* path) {
  SpanTable* table = g_table.load(std::memory_order_acquire);
  if (table == nullptr) return false;
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  for (uint32_t i = 0; i < kLetters; ++i) {
    const PortSpans& port = table->ports[i];
    const uint32_t count = port.next.load(std::memory_order_acquire);
    // Example: a count of 32770 gives first 2, so n runs from 2 to 32769, which is slots 2 to
    // 32767 and then 0 and 1, the oldest kept span first.
    const uint32_t first = count > kSpansPerPort ? count - kSpansPerPort : 0;
    for (uint32_t n = first; n < count; ++n) {
      std::fprintf(file, "%c %lld\n", static_cast<char>('A' + i),
                   static_cast<long long>(port.ns[n % kSpansPerPort].load(std::memory_order_relaxed)));
    }
  }
  return std::fclose(file) == 0;
}

}  // namespace runtime
