// The fixture that the golden sentence tests share: a default configuration,
// a clock at week 2400, Wednesday 12:34:56 GPS time (12:34:38 UTC), an epoch
// store fed by the real epoch intake, and a context that emits one sentence
// of a kind from it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "gnss/EpochStoreIntake.h"
#include "output/OutputMessage.h"
#include "output/Sentences.h"
#include "tests/IO/ports/PortTestSupport.h"
#include "tests/config/DefaultConfig.h"
#include "tests/gnss/EpochStoreTestHost.h"
#include "tests/gnss/GnssTestSupport.h"

namespace outputtest {

// "$" body "*hh" CR LF, the checksum computed here, apart from the code
// under test.
inline std::string Framed(const std::string& body) {
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

inline constexpr uint16_t kWeek = 2400;
inline constexpr uint16_t kSecondsInHour = 34 * 60 + 56;

// The station of the real-data recording (ECEF, m).
inline constexpr double kStationX = -3869297.5138, kStationY = 3436571.3345, kStationZ = 3717369.3757;

class SentenceFixture : public porttest::PortFixture {
 protected:
  void SetUp() override {
    PortFixture::SetUp();
    config.reset(configtest::NewDefaultConfig());
    ASSERT_NE(config, nullptr);
    gl_Config = config.get();
    gnsstest::SetNow(kWeek, 3 * 86400.0 + 12 * 3600.0 + kSecondsInHour, 18.0);
    store = std::make_unique<CGNSSEpochStore>();
    host.pvtOn[0] = true;
    intake = std::make_unique<CGNSSEpochIntake>(*store, host);
    context = std::make_unique<CNmeaOutputContext>();
    context->m_store = store.get();
  }
  void TearDown() override {
    gl_Config = nullptr;
    DestroyTimeReference();
    PortFixture::TearDown();
  }

  // Takes a PVT message into the store; the context then names its epoch.
  void TakePvt(const CGNSSMsg4095Record& message) {
    intake->OnEpochMessage(kEpochMessagePvt, message);
    CGNSSPvtEpoch pvt;
    store->m_pvt.Read(0, pvt);
    context->m_epochTime = pvt.m_time.m_seconds;
  }

  // The text of one sentence of `kind`, "" when nothing is sent.
  std::string EmitKind(uint32_t kind, uint32_t state = kOutputScheduled) {
    std::unique_ptr<COutputMessage> sentence = CreateSentence(kind);
    EXPECT_NE(sentence, nullptr);
    if (sentence == nullptr) return {};
    context->m_state = state;
    NmeaBufferReset(context->m_buffer);
    EXPECT_EQ(sentence->Emit(*context), 0u);
    const char* text = sentence->GetOutput(*context);
    return text != nullptr ? std::string(text, context->m_buffer.Length()) : std::string();
  }

  std::unique_ptr<CGNSSConfig> config;
  std::unique_ptr<CGNSSEpochStore> store;
  gnsstest::FakeHost host;
  std::unique_ptr<CGNSSEpochIntake> intake;
  std::unique_ptr<CNmeaOutputContext> context;
};

}  // namespace outputtest
