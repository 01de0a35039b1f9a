// The reference-station decoders on arbitrary input: the first byte picks a
// 'T' packet or a CMR packet (the rest is the framed packet, in a buffer of
// exactly its size) or one of the RTCM 2 station messages, whose word count (0..31) and data words come from the rest. No
// decoder reads beyond what it is given, and every text stays terminated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "corrections/dgps/CmrMessages.h"
#include "corrections/dgps/RefStationMessages.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

CGNSSRtcm2Framer Framed(uint8_t index, const uint8_t* data, size_t size) {
  CGNSSRtcm2Framer m;
  m.messageIndex = index;
  m.wordCount = size > 0 ? static_cast<uint8_t>(data[0] % 32) : 0;
  ++data;
  size = size > 0 ? size - 1 : 0;
  for (uint32_t i = 0; i < m.wordCount; ++i) {
    uint32_t word = 0;
    for (size_t b = 3 * i; b < 3 * i + 3; ++b) word = word << 8 | (b < size ? data[b] : 0u);
    m.words[i + 2] = word;
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 512) {
    return 0;
  }
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 10) {
    case 0:
    case 1: {
      // The packet in a buffer of exactly its size, so that a read beyond it
      // shows under the address sanitizer.
      auto packet = std::make_unique<uint8_t[]>(n);
      if (n > 0) std::memcpy(packet.get(), rest, n);
      static auto record = std::make_unique<CRefDataPacket>();
      const uint32_t status = DecodeTPacket(*record, packet.get(), n);
      if (status == 0) Require(record->count <= kTPacketMaxBlocks && n >= kTPacketMinLength);
      break;
    }
    case 2: {
      CRtcm2Msg3 m(data[0] & 8 ? kRtcm2IndexType32 : kRtcm2IndexType3);
      m.Decode(Framed(m.m_kind, rest, n));
      break;
    }
    case 3: {
      CRtcm2Message m;
      if (m.Decode(Framed(kRtcm2IndexType16, rest, n)) == 0) Require(std::memchr(m.m_text, 0, sizeof m.m_text) != nullptr);
      break;
    }
    case 4: {
      CRtcm2Msg22 m;
      m.Decode(Framed(kRtcm2IndexType22, rest, n));
      break;
    }
    case 5: {
      CRtcm2Msg23 m;
      if (m.Decode(Framed(kRtcm2IndexType23, rest, n)) == 0) {
        Require(m.m_descriptor[sizeof m.m_descriptor - 1] == 0 && m.m_serial[sizeof m.m_serial - 1] == 0);
      }
      break;
    }
    case 6:
    case 7: {
      auto packet = std::make_unique<uint8_t[]>(n);
      if (n > 0) std::memcpy(packet.get(), rest, n);
      if (data[0] % 10 == 6) {
        CCmrMsg1 m;
        m.Decode(packet.get(), n);
      } else {
        CCmrMsg2 m;
        if (m.Decode(packet.get(), n) == 0) {
          Require(m.m_description[sizeof m.m_description - 1] == 0 && m.m_shortName[8] == 0 && m.m_longName[16] == 0);
        }
      }
      break;
    }
    default: {
      CRtcm2Msg24 m;
      m.Decode(Framed(kRtcm2IndexType24, rest, n));
      break;
    }
  }
  return 0;
}
