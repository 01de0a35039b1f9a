// The receiver's message 4095 frames (the data wrapper's and the station
// frames of every kind) against gpsd's gpsdecode and RTKLIB's convbin: each
// good frame is one gpsdecode object of type 4095 whose data are the frame's
// payload, and one "type=4095" line of convbin's trace; a frame with one
// flipped bit is dropped by both.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corrections/Msg4095Encoder.h"
#include "corrections/Msg4095StationEncoder.h"
#include "tests/corrections/Msg4095StationSample.h"
#include "tests/support/Files.h"
#include "tests/support/Skip.h"

namespace {

bool Have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

double StationClock() { return 388861.375; }

class Msg4095Interop : public ::testing::Test {
 protected:
  Msg4095Interop() : dir_("msg4095-interop") {}

  std::string Path(const std::string& name) const { return (dir_.Path() / name).string(); }

  // Frames of 0, 1 and 999 data bytes in every transform mode.
  void MakeFrames() {
    std::vector<uint8_t> data(999);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    for (uint16_t length : {0, 1, 999}) {
      for (uint8_t mode = 0; mode < 3; ++mode) {
        CGNSSMsg4095DataRecord r;
        r.stationId = 17;
        r.sequence = static_cast<uint16_t>(frames_.size());
        r.dataType = 3;
        r.transformMode = mode;
        r.dataLength = length;
        r.data = data.data();
        std::vector<uint8_t> frame(2048);
        frame.resize(EncodeMsg4095DataMessage(r, frame.data(), frame.size()));
        ASSERT_EQ(frame.size(), length + 18u);
        frames_.push_back(frame);
      }
    }
  }
  // One station frame of every kind, from a description with every field set.
  void MakeStationFrames() {
    const CGNSSStationData d = SampleStationData();
    const CGNSSSiteOccupation occupation = SampleOccupation();
    CGNSSMsg4095Encoder encoder(&d, &StationClock);
    encoder.SetOccupation(&occupation);
    for (uint32_t kind : {1u, 2u, 3u, 21u, 22u, 23u, 24u, 27u}) {
      std::vector<uint8_t> frame(CGNSSMsg4095Encoder::kBufferSize);
      frame.resize(encoder.Encode(frame.data(), frame.size(), kind));
      ASSERT_FALSE(frame.empty()) << kind;
      frames_.push_back(frame);
    }
  }
  // gpsdecode prints each frame's payload once; one flipped bit in `flip`
  // drops that frame without a word.
  void ExpectGpsdecode(size_t flip, size_t at) {
    const std::string capture = Path("frames.rtcm3");
    Write(capture, frames_);
    const auto payloads = Gpsdecode(capture);
    ASSERT_EQ(payloads.size(), frames_.size());
    for (size_t i = 0; i < frames_.size(); ++i) {
      const std::vector<uint8_t> payload(frames_[i].begin() + 3, frames_[i].end() - 3);
      EXPECT_EQ(payloads[i], payload) << "frame " << i;
    }
    std::vector<std::vector<uint8_t>> flipped = {frames_[flip]};
    flipped[0][at] ^= 0x10;
    Write(capture, flipped);
    EXPECT_TRUE(Gpsdecode(capture).empty());
  }
  // convbin traces every frame as type 4095 without a parity error, and the
  // flipped frame as a parity error.
  void ExpectConvbin(size_t flip, size_t at) {
    const std::string capture = Path("frames.rtcm3");
    Write(capture, frames_);
    size_t good = 0, bad = 0;
    Convbin(capture, good, bad);
    EXPECT_EQ(good, frames_.size());
    EXPECT_EQ(bad, 0u);
    std::vector<std::vector<uint8_t>> flipped = {frames_[flip]};
    flipped[0][at] ^= 0x01;
    Write(capture, flipped);
    Convbin(capture, good, bad);
    EXPECT_EQ(good, 0u);
    EXPECT_EQ(bad, 1u);
  }

  void Write(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) const {
    std::ofstream out(path, std::ios::binary);
    for (const auto& f : frames) out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The payload gpsdecode printed in each line, as bytes.
  std::vector<std::vector<uint8_t>> Gpsdecode(const std::string& capture) const {
    const std::string out = Path("gpsdecode.json");
    EXPECT_EQ(std::system(("gpsdecode < '" + capture + "' > '" + out + "' 2>/dev/null").c_str()), 0);
    std::vector<std::vector<uint8_t>> payloads;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
      EXPECT_NE(line.find("\"type\":4095"), std::string::npos) << line.substr(0, 120);
      std::vector<uint8_t> bytes;
      for (size_t at = line.find("\"0x"); at != std::string::npos; at = line.find("\"0x", at + 1)) {
        bytes.push_back(static_cast<uint8_t>(std::strtoul(line.c_str() + at + 1, nullptr, 16)));
      }
      payloads.push_back(bytes);
    }
    return payloads;
  }
  // convbin's trace lines of 4095 frames and of parity errors. rtklib
  // 2.4.3b34 may end with a fault after writing the trace: the exit status
  // is not looked at.
  void Convbin(const std::string& capture, size_t& good, size_t& bad) const {
    const std::string work = Path("convbin");
    std::system(("mkdir -p '" + work + "' && cd '" + work + "' && convbin -r rtcm3 -trace 3 -o out.obs '" + capture +
                 "' >/dev/null 2>&1")
                    .c_str());
    good = bad = 0;
    std::ifstream in(work + "/convbin.trace");
    for (std::string line; std::getline(in, line);) {
      if (line.find("type=4095") != std::string::npos) ++good;
      if (line.find("parity error") != std::string::npos) ++bad;
    }
  }

  testsupport::TempFolder dir_;
  std::vector<std::vector<uint8_t>> frames_;
};

TEST_F(Msg4095Interop, GpsdecodeReadsEveryWrappedBlockAndDropsAFlippedBit) {
  if (!Have("gpsdecode")) OSTREL_SKIP_UNLESS_CI() << "gpsdecode is not installed (Debian package gpsd-clients)";
  MakeFrames();
  ExpectGpsdecode(1, 9);
}

TEST_F(Msg4095Interop, ConvbinFindsNoParityErrorInWrappedBlocks) {
  if (!Have("convbin")) OSTREL_SKIP_UNLESS_CI() << "convbin is not installed (Debian package rtklib)";
  MakeFrames();
  ExpectConvbin(7, 20);  // 999 data bytes
}

TEST_F(Msg4095Interop, GpsdecodeReadsEveryStationFrameAndDropsAFlippedBit) {
  if (!Have("gpsdecode")) OSTREL_SKIP_UNLESS_CI() << "gpsdecode is not installed (Debian package gpsd-clients)";
  MakeStationFrames();
  ExpectGpsdecode(7, 12);  // kind 27
}

TEST_F(Msg4095Interop, ConvbinFindsNoParityErrorInStationFrames) {
  if (!Have("convbin")) OSTREL_SKIP_UNLESS_CI() << "convbin is not installed (Debian package rtklib)";
  MakeStationFrames();
  ExpectConvbin(5, 10);  // kind 23
}

}  // namespace
