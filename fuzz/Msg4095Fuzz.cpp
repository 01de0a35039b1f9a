// The message 4095 codec on arbitrary frames. Each input is decoded as it is,
// then again as a frame of message 4095 with its length field made right and
// its sub-type taken from the input's last byte, so that every sub-type
// decoder sees every payload. A frame is either refused or decoded to
// exactly its payload, with every list inside the record's room and every
// cell of a satellite view or an observation epoch on one of its satellites
// and signals.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "corrections/Msg4095Codec.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckBlockList(const CGNSSMsg4095BlockList& list) {
  Require(list.blockCount <= kMsg4095MaxBlocks);
  for (uint32_t i = 0; i < list.blockCount; ++i) {
    const CGNSSMsg4095Block& block = list.blocks[i];
    if (block.blockType == 13) {
      Require(block.b13.count <= kMsg4095MaxListEntries);
    } else if (block.blockType == 14) {
      const CGNSSMsg4095SatelliteView& v = block.b14;
      Require(v.satCount <= kMsg4095MaxViewSatellites && v.cellCount <= kMsg4095MaxViewCells);
      for (uint32_t c = 0; c < v.cellCount; ++c) {
        Require(v.CellSatellite(v.cells[c]) < v.satCount);
        const uint32_t signal = v.CellSignal(v.cells[c]);
        Require(signal >= 1 && signal <= kMsg4095MaxViewSignals);
      }
    } else if (block.blockType == 15 && block.b15.subKind == 1) {
      Require(block.b15.Target[sizeof block.b15.Target - 1] == 0);
    }
  }
}

void Check(const uint8_t* frame, size_t size, CGNSSMsg4095Record& record) {
  CGNSSBitStream stream;
  CGNSSMsg4095Codec codec;
  codec.Connect(&stream);
  const uint32_t decoded = codec.Decode(record, frame, static_cast<uint32_t>(size));
  if (decoded == 0) {
    return;
  }
  Require(decoded == size - CGNSSMsg4095Codec::kFrameOverhead);
  Require(codec.LastResult() == Msg4095Result::Decoded);
  if (record.subType == 3) {
    CheckBlockList(record.body.blockList);
  } else if (record.subType == 7) {
    const CGNSSMsg4095Epoch& e = record.body.epoch;
    Require(e.satelliteCount <= kMsg4095EpochSatellites && e.cellTotal <= kMsg4095EpochCells);
    for (uint32_t c = 0; c < e.cellTotal; ++c) {
      const CGNSSMsg4095EpochCell& cell = e.cells[c];
      Require(cell.system < kMsg4095EpochSystems && cell.satellite < e.satCount[cell.system]);
      Require(cell.signal >= 1 && cell.signal <= 32);
    }
  } else if (record.subType == 2) {
    for (const CGNSSMsg4095CompactBlock& block : record.body.compact.blocks) {
      Require(block.satCount <= kMsg4095CompactSatellites);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMaxFrame = CGNSSMsg4095Codec::kFrameOverhead + CGNSSMsg4095Codec::kMaxPayload;
  if (size > kMaxFrame) {
    return 0;
  }
  static auto record = std::make_unique<CGNSSMsg4095Record>();
  Check(data, size, *record);
  if (size >= 9) {
    uint8_t frame[kMaxFrame];
    std::memcpy(frame, data, size);
    const size_t payload = size - CGNSSMsg4095Codec::kFrameOverhead;
    frame[1] = static_cast<uint8_t>(payload >> 8);
    frame[2] = static_cast<uint8_t>(payload);
    frame[3] = 0xFF;
    frame[4] = static_cast<uint8_t>(0xF0 | (data[size - 1] & 0x0F));
    Check(frame, size, *record);
  }
  return 0;
}
