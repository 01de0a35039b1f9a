// What the sentence benchmarks share: a store filled once by the benchmark's
// own fill, and a context that emits one sentence from it.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>

#include "output/OutputMessage.h"
#include "runtime/GnssTime.h"

namespace benchsupport {

inline constexpr double kEpochSeconds = 304496.0;  // a Wednesday 12:34:56 of GPS week 2400

struct SentenceBench {
  explicit SentenceBench(void (*fill)(CGNSSEpochStore&)) {
    CreateTimeReference();
    fill(*store);
    context->m_store = store.get();
    context->m_epochTime = kEpochSeconds;
  }
  void Emit(COutputMessage& sentence) {
    NmeaBufferReset(context->m_buffer);
    sentence.Emit(*context);
    benchmark::DoNotOptimize(context->m_buffer.m_text[0]);
  }
  std::unique_ptr<CGNSSEpochStore> store = std::make_unique<CGNSSEpochStore>();
  std::unique_ptr<CNmeaOutputContext> context = std::make_unique<CNmeaOutputContext>();
};

}  // namespace benchsupport
