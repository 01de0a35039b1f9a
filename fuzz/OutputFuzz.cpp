// The position outputs on arbitrary input. The first byte picks the path:
//  - a PVT block list or a status record filled from the bytes (its counts
//    and view cells kept within what the codec delivers) goes through the
//    epoch intake into a store, then every position sentence is built from
//    it, scheduled and on demand: each line must begin with "$", end in
//    "*hh" CR LF with the right checksum and hold no control character
//    (PBN: its header and a block with its word sum and CR LF);
//  - the geodesy and angle operations on arbitrary doubles must end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "gnss/EpochStoreIntake.h"
#include "output/Angles.h"
#include "output/Geodesy.h"
#include "output/OutputMessage.h"
#include "output/ProprietarySentences.h"
#include "output/Sentences.h"
#include "runtime/GnssTime.h"
#include "tests/gnss/EpochStoreTestHost.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckLines(const char* text, uint32_t length) {
  uint32_t start = 0;
  while (start < length) {
    const char* end = static_cast<const char*>(std::memchr(text + start, '\n', length - start));
    Require(end != nullptr);
    const uint32_t stop = static_cast<uint32_t>(end - text);  // the LF
    Require(text[start] == '$' && stop >= start + 6 && text[stop - 1] == '\r' && text[stop - 4] == '*');
    uint8_t sum = 0;
    for (uint32_t i = start + 1; i < stop - 4; ++i) {
      const auto c = static_cast<uint8_t>(text[i]);
      Require(c >= 0x20 && c < 0x7F);
      sum ^= c;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    Require(text[stop - 3] == kHex[sum >> 4] && text[stop - 2] == kHex[sum & 15]);
    start = stop + 1;
  }
}

// PBN: the header, a comma and the 58-byte block with its word sum and CR LF.
void CheckPbn(const char* text, uint32_t length) {
  static constexpr char kHeader[] = "$PQRVR,PBN,";
  constexpr uint32_t kHeaderBytes = sizeof kHeader - 1;
  Require(length == kHeaderBytes + kPbnBlockBytes && std::memcmp(text, kHeader, kHeaderBytes) == 0);
  const auto* block = reinterpret_cast<const uint8_t*>(text + kHeaderBytes);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 54; i += 2) sum += static_cast<uint32_t>(block[i] << 8 | block[i + 1]);
  Require((block[54] << 8 | block[55]) == static_cast<int>(sum & 0xFFFF) && block[56] == '\r' && block[57] == '\n');
}

void Sanitise(CGNSSMsg4095BlockList& list) {
  // The codec's split time: a fraction in [0, 1), seconds of the hour, hour, day of week.
  CGNSSMsg4095SplitTime& t = list.Time;
  if (!(t.fraction >= 0.0 && t.fraction < 1.0)) t.fraction = 0.0;
  t.seconds = static_cast<uint16_t>(t.seconds % 3600);
  t.flag &= 1;
  t.hour = static_cast<uint8_t>(t.hour % 24);
  t.day = static_cast<uint8_t>(t.day % 8);
  if (list.blockCount > kMsg4095MaxBlocks) list.blockCount = kMsg4095MaxBlocks;
  for (uint32_t i = 0; i < list.blockCount; ++i) {
    CGNSSMsg4095Block& block = list.blocks[i];
    if (block.blockType == 13 && block.b13.count > kMsg4095MaxListEntries) block.b13.count = kMsg4095MaxListEntries;
    if (block.blockType == 14) {
      CGNSSMsg4095SatelliteView& v = block.b14;
      if (v.satCount > kMsg4095MaxViewSatellites) v.satCount = kMsg4095MaxViewSatellites;
      if (v.cellCount > kMsg4095MaxViewCells) v.cellCount = kMsg4095MaxViewCells;
      for (uint32_t c = 0; c < v.cellCount; ++c) {
        const uint32_t signal = v.CellSignal(v.cells[c]);
        if (v.CellSatellite(v.cells[c]) >= v.satCount || signal < 1 || signal > kMsg4095MaxViewSignals) {
          v.cellCount = 0;
          break;
        }
      }
    }
    if (block.blockType == 15) block.b15.Target[sizeof block.b15.Target - 1] = 0;
  }
}

struct State {
  State() {
    CreateTimeReference();
    host.pvtOn[0] = true;
    context->m_store = store.get();
    for (uint32_t kind = 0; kind < kOutputKinds; ++kind) sentences[kind] = CreateSentence(kind);
  }
  std::unique_ptr<CGNSSEpochStore> store = std::make_unique<CGNSSEpochStore>();
  gnsstest::FakeHost host;
  CGNSSEpochIntake intake{*store, host};
  std::unique_ptr<CNmeaOutputContext> context = std::make_unique<CNmeaOutputContext>();
  std::unique_ptr<COutputMessage> sentences[kOutputKinds];
  std::unique_ptr<CGNSSMsg4095Record> record = std::make_unique<CGNSSMsg4095Record>();
};

void Epoch(State& s, uint8_t selector, const uint8_t* data, size_t size) {
  std::memset(static_cast<void*>(s.record.get()), 0, sizeof *s.record);
  if ((selector & 2) == 0) {
    s.record->subType = 3;
    s.record->version = 2;
    std::memcpy(&s.record->body.blockList, data, std::min(size, sizeof s.record->body.blockList));
    Sanitise(s.record->body.blockList);
    s.intake.OnEpochMessage(kEpochMessagePvt, *s.record);
  } else {
    s.record->subType = 13;
    s.record->kind = 2;
    std::memcpy(&s.record->body, data, std::min(size, sizeof s.record->body.r13k2));
    CGNSSMsg4095Record13Kind2& k = s.record->body.r13k2;
    if (k.entryCount > kDiffStatusEntries) k.entryCount = kDiffStatusEntries;
    // Tenths from bit fields of the codec: never negative, never huge.
    for (float* v : {&k.value7, &k.value8}) {
      if (!(*v >= 0.0f && *v < 1e6f)) *v = 0.0f;
    }
    s.intake.OnEpochMessage(kEpochMessageStatus, *s.record);
  }
  CGNSSPvtEpoch pvt;
  s.store->m_pvt.Read(0, pvt);
  for (uint32_t state : {kOutputScheduled, kOutputOnDemand}) {
    for (uint32_t kind = 0; kind < kOutputKinds; ++kind) {
      if (s.sentences[kind] == nullptr) continue;
      s.context->m_state = state;
      // DDS: every stream on demand, a stream chosen by the flags otherwise.
      s.context->m_diffFlags = state == kOutputOnDemand ? -1 : static_cast<int32_t>((selector >> 2) & 7);
      s.context->m_epochTime = pvt.m_time.m_seconds;
      NmeaBufferReset(s.context->m_buffer);
      s.sentences[kind]->Emit(*s.context);
      if (s.sentences[kind]->GetOutput(*s.context) == nullptr) continue;
      if (kind == kOutPbn) {
        CheckPbn(s.context->m_buffer.m_text, s.context->m_buffer.Length());
      } else {
        CheckLines(s.context->m_buffer.m_text, s.context->m_buffer.Length());
      }
    }
  }
}

void Geodesy(const uint8_t* data, size_t size) {
  double v[6] = {};
  std::memcpy(v, data, std::min(size, sizeof v));
  CGNSSPosition p;
  p.SetECEF(v[0], v[1], v[2]);
  double lat, lon, h, m, n;
  p.ToGeodetic(lat, lon, h);
  p.ToGeodeticWithRadii(lat, lon, h, m, n);
  p.ApplyLocalOffset(v[3], v[4], v[5]);
  p.FromGeodetic(v[3], v[4], v[5]);
  CRefPosition ref;
  ref.SetEcef(v[0], v[1], v[2]);
  ref.SetGeodetic(v[3], v[4], v[5]);
  uint8_t bcd[15] = {};
  std::memcpy(bcd, data, std::min(size, sizeof bcd));
  ref.SetEcefFromBcd(bcd);
  for (uint32_t from = 96; from <= 103; ++from) {
    for (uint32_t to = 96; to <= 103; ++to) {
      double angle = v[from % 6];
      ConvertAngle(angle, from, to);
    }
  }
  AdjustAngleNear360(v[0], size % 12);
  CLocalFrame frame(6378137.0, 6356752.3141);
  frame.SetOrigin(v[0], v[1], v[2]);
  CGNSSCourseSpeed cs;
  cs.checkA = cs.checkB = 0.0;
  cs.velocity[0] = v[3];
  cs.velocity[1] = v[4];
  cs.velocity[2] = v[5];
  cs.Update(v[0], v[1], v[2]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State state;
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  if ((selector & 1) == 0) {
    Epoch(state, selector, data + 1, size - 1);
  } else {
    Geodesy(data + 1, size - 1);
  }
  return 0;
}
