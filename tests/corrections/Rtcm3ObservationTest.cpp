// Legacy observations, station descriptions, system parameters and network messages.
#include <gtest/gtest.h>

#include <cstring>

#include "corrections/Rtcm3Codec.h"
#include "tests/corrections/Rtcm3TestFrames.h"

namespace {

using namespace rtcm3test;

// A 1004 or 1012 header announcing `count` satellites, followed by `blocks`
// satellite blocks (GPS: 125 bits, GLONASS: 130 bits) of the given values.
std::vector<uint8_t> ObservationFrame(uint32_t number, uint32_t count, uint32_t blocks) {
  // Numbers from 1009 up get the GLONASS layout: a 27-bit epoch, a 5-bit channel, a 25-bit
  // pseudorange and a 7-bit ambiguity.
  const bool glonass = number >= 1009;
  FrameBuilder b;
  // The epoch is reduced modulo 2^27 for both systems so it fits the narrower field. The header
  // also holds station 17, synchronous flag 1, the 5-bit count, smoothing flag 0 and interval 2.
  b.U(12, number).U(12, 17).U(glonass ? 27 : 30, 515220000 % (1u << 27)).U(1, 1).U(5, count).U(1, 0).U(3, 2);
  for (uint32_t i = 0; i < blocks; ++i) {
    b.U(6, i + 1).U(1, 1);
    if (glonass) b.U(5, 0);
    // The pseudorange is 6391822 × 0.02 m and phase minus pseudorange is −135 × 0.0005 m. The CNR
    // fields give 200 × 0.25 = 50 and 169 × 0.25 = 42.25.
    b.U(glonass ? 25 : 24, 6391822).S(20, -135).U(7, 47);
    b.U(glonass ? 7 : 8, 67).U(8, 200);
    b.U(2, 3).S(14, -22).S(20, 404).U(7, 127).U(8, 169);
  }
  return b.Frame();
}

TEST(Rtcm3Observation, AtMostThirtySatellitesAreRead) {
  struct Case {
    uint32_t number, count, blocks;
    bool decodes;
  };
  // The 5-bit count can state 31, but only 30 are accepted. A count of zero decodes as an empty
  // message, while announcing 5 with only 4 blocks is refused.
  for (const Case& c : {Case{1004, 30, 30, true}, Case{1004, 31, 31, false}, Case{1004, 31, 0, false},
                        Case{1012, 30, 30, true}, Case{1012, 31, 31, false}, Case{1004, 0, 0, true},
                        Case{1004, 5, 4, false}}) {
    Rtcm3Message record;
    const DecodeResult r = Decode(ObservationFrame(c.number, c.count, c.blocks), record);
    EXPECT_EQ(r.bytes != 0, c.decodes) << c.number << " announcing " << c.count << " with " << c.blocks;
  }
}

TEST(Rtcm3Observation, ExtendedL1L2FieldsAreScaled) {
  for (uint32_t number : {1004u, 1012u}) {
    Rtcm3Message record;
    ASSERT_NE(Decode(ObservationFrame(number, 2, 2), record).bytes, 0u) << number;
    const Rtcm3LegacyObservations& r = record.observations;
    EXPECT_EQ(r.stationId, 17);
    EXPECT_EQ(r.synchronous, 1);
    EXPECT_EQ(r.satelliteCount, 2);
    EXPECT_EQ(r.smoothingInterval, 2);
    const Rtcm3LegacySatellite& s = r.satellites[1];
    EXPECT_EQ(s.satelliteId, 2);
    EXPECT_EQ(s.l1CodeIndicator, 1);
    EXPECT_DOUBLE_EQ(s.l1Pseudorange, 6391822 * 0.02);
    EXPECT_DOUBLE_EQ(s.l1PhaseMinusPseudorange, -135 * 0.0005);
    // Lock-time indicators 47 and 127 are expected to read back as 70 and 968.
    EXPECT_EQ(s.l1LockTime, 70);
    EXPECT_EQ(s.l1Ambiguity, 67);
    EXPECT_FLOAT_EQ(s.l1Cnr, 50.0f);
    EXPECT_EQ(s.l2CodeIndicator, 3);
    EXPECT_DOUBLE_EQ(s.l2PseudorangeDifference, -22 * 0.02);
    EXPECT_DOUBLE_EQ(s.l2PhaseMinusL1Pseudorange, 404 * 0.0005);
    EXPECT_EQ(s.l2LockTime, 968);
    EXPECT_FLOAT_EQ(s.l2Cnr, 42.25f);
    // The slot after the last announced satellite must stay zero.
    EXPECT_EQ(r.satellites[2].satelliteId, 0) << "nothing beyond the announced satellites";
  }
}

TEST(Rtcm3Observation, EachLevelReadsItsOwnFields) {
  // Bits of one satellite block per message: L1, L1 extended, L1/L2, L1/L2 extended.
  const std::pair<uint32_t, uint32_t> levels[] = {{1001, 58},  {1002, 74},  {1003, 101}, {1004, 125},
                                                  {1009, 64},  {1010, 79},  {1011, 107}, {1012, 130}};
  for (const auto& [number, bits] : levels) {
    // delta 0 gives exactly three blocks padded to a byte; delta 8 adds a whole byte, which must
    // be refused, so each level's block width is checked exactly. For 1001, 64 + 3 × 58 = 238 bits
    // gives 30 bytes, and one more byte makes 31.
    for (int delta : {0, 8}) {
      FrameBuilder b;
      b.U(12, number).U(12, 1).U(number >= 1009 ? 27 : 30, 0).U(1, 0).U(5, 3).U(1, 0).U(3, 0);
      b.U(3 * bits + delta, 0).Pad();
      Rtcm3Message record;
      EXPECT_EQ(Decode(b.Frame(), record).bytes != 0, delta == 0) << number << " + " << delta;
    }
  }
}

TEST(Rtcm3Observation, GlonassChannelIsFieldMinusSeven) {
  // Field 0 gives −7, 7 gives 0 and 31 gives 24.
  for (const auto& [field, channel] : {std::pair{0, -7}, std::pair{7, 0}, std::pair{31, 24}}) {
    FrameBuilder b;
    b.U(12, 1010).U(12, 0).U(27, 0).U(1, 0).U(5, 1).U(1, 0).U(3, 0);
    // A 1010 block: ID 9, code indicator, 5-bit channel, then pseudorange, phase difference, lock,
    // ambiguity and CNR.
    b.U(6, 9).U(1, 0).U(5, field).U(25, 0).S(20, 0).U(7, 0).U(7, 0).U(8, 0);
    Rtcm3Message record;
    ASSERT_NE(Decode(b.Frame(), record).bytes, 0u);
    EXPECT_EQ(record.observations.satellites[0].frequencyChannel, channel) << field;
  }
}

TEST(Rtcm3Observation, FirstLegacyFrameOfTheCapture) {
  for (const auto& frame : LoadFrames(kLegacyCapture)) {
    if (MessageNumber(frame) != 1004) continue;
    Rtcm3Message record;
    // 64 header bits plus 11 × 125 bits make 1439 bits, padded to 180 bytes.
    ASSERT_EQ(Decode(frame, record).bytes, 180u);
    const Rtcm3LegacyObservations& r = record.observations;
    EXPECT_EQ(r.epochTime, 515220000u);
    EXPECT_EQ(r.satelliteCount, 11);
    const Rtcm3LegacySatellite& s = r.satellites[0];
    EXPECT_EQ(s.satelliteId, 3);
    EXPECT_DOUBLE_EQ(s.l1Pseudorange, 127836.44);
    EXPECT_DOUBLE_EQ(s.l1PhaseMinusPseudorange, 0.0675);
    EXPECT_EQ(s.l1Ambiguity, 67);
    EXPECT_DOUBLE_EQ(s.l2PseudorangeDifference, -0.44);
    EXPECT_FLOAT_EQ(s.l2Cnr, 42.25f);
    return;
  }
  FAIL() << "no 1004 in the capture";
}

// ---------------------------------------------------------------------------

std::vector<uint8_t> ArpFrame(uint32_t number, bool withHeight) {
  FrameBuilder b;
  // Station 4095 and ITRF 63 are the largest 12- and 6-bit values. z is the largest 38-bit value,
  // 2^37 − 1, which at 0.0001 m gives 13743895.3471; x and y are −1 and 1 units.
  b.U(12, number).U(12, 4095).U(6, 63).U(1, 1).U(1, 0).U(1, 1).U(1, 0).S(38, -1).U(1, 1).U(1, 0).S(38, 1)
      .U(2, 3).S(38, (int64_t{1} << 37) - 1);
  // The 16-bit height, 15432 × 0.0001 = 1.5432, makes the 1006 payload 168 bits (21 bytes);
  // without it the layout is 152 bits (19 bytes).
  if (withHeight) b.U(16, 15432);
  return b.Frame();
}

TEST(Rtcm3Station, AntennaHeightFollowsTheCoordinatesIn1006) {
  Rtcm3Message record;
  ASSERT_EQ(Decode(ArpFrame(1006, true), record).bytes, 21u);
  const Rtcm3StationArp& r = record.arp;
  EXPECT_EQ(r.stationId, 4095);
  EXPECT_EQ(r.itrfYear, 63);
  EXPECT_EQ(r.gpsIndicator, 1);
  EXPECT_EQ(r.glonassIndicator, 0);
  EXPECT_EQ(r.galileoIndicator, 1);
  EXPECT_EQ(r.oscillatorIndicator, 1);
  EXPECT_EQ(r.quarterCycleIndicator, 3);
  EXPECT_DOUBLE_EQ(r.x, -0.0001);
  EXPECT_DOUBLE_EQ(r.y, 0.0001);
  EXPECT_DOUBLE_EQ(r.z, 13743895.3471);
  EXPECT_DOUBLE_EQ(r.antennaHeight, 1.5432);

  std::vector<uint8_t> asOther = ArpFrame(1006, true);
  // Byte 3 and the high nibble of byte 4 hold the 12-bit number 0x3EE. Replacing that nibble E
  // with D gives 0x3ED = 1005.
  asOther[4] = static_cast<uint8_t>((asOther[4] & 0x0F) | 0xD0);  // number 1005, payload still 21 bytes
  // The three CRC bytes are dropped, then the three header bytes are stripped and the payload
  // rewrapped, so the frame gets a new length and CRC for the changed number.
  asOther.resize(asOther.size() - 3);
  asOther = FrameBuilder::Wrap(std::vector<uint8_t>(asOther.begin() + 3, asOther.end()));
  EXPECT_EQ(MessageNumber(asOther), 1005u);
  // A 21-byte payload is longer than the 1005 layout, so it is refused as TooLong.
  EXPECT_EQ(Decode(asOther, record).result, Rtcm3Result::TooLong);
}

TEST(Rtcm3Station, DescriptorTexts) {
  struct Case {
    uint32_t number;
    std::vector<std::string> texts;
    bool decodes;
  };
  // Five 255-character texts with their counts need 32 + 5 × 2048 = 10272 bits, 1284 bytes. Cut to
  // kRtcm3MaxPayload, the texts run past the end of the payload.
  const std::string longest(255, 'A');
  const Case cases[] = {
      {1007, {"LEIAR25.R3      LEIT"}, true},
      {1008, {"", ""}, true},
      {1008, {"TRM57971.00     NONE", "1440911917"}, true},
      {1033, {"ASH701945C_M    SCIS", "CR620012101", "LEICA GRX1200GGPRO", "8.71/3.823", "354063"}, true},
      {1033, {longest, longest, longest, longest, longest}, false},  // beyond the largest payload
  };
  for (const Case& c : cases) {
    FrameBuilder b;
    // Layout: number, station, the counted descriptor, setup ID 4, then the other counted texts in
    // the order of the fields below.
    b.U(12, c.number).U(12, 611).Text(8, c.texts[0]).U(8, 4);
    for (size_t i = 1; i < c.texts.size(); ++i) b.Text(8, c.texts[i]);
    std::vector<uint8_t> payload = b.Pad().Payload();
    if (payload.size() > kRtcm3MaxPayload) payload.resize(kRtcm3MaxPayload);
    Rtcm3Message record;
    const DecodeResult r = Decode(FrameBuilder::Wrap(payload), record);
    ASSERT_EQ(r.bytes != 0, c.decodes) << c.number;
    if (!c.decodes) continue;
    const Rtcm3AntennaDescriptor& a = record.antenna;
    EXPECT_EQ(a.stationId, 611);
    EXPECT_EQ(a.setupId, 4);
    const char* fields[] = {a.descriptor, a.serial, a.receiverType, a.firmware, a.receiverSerial};
    for (size_t i = 0; i < 5; ++i) {
      // Texts that a message does not carry must read back as empty strings.
      EXPECT_STREQ(fields[i], i < c.texts.size() ? c.texts[i].c_str() : "") << c.number << " text " << i;
    }
  }
}

TEST(Rtcm3Station, TextCountBeyondThePayloadIsRefused) {
  FrameBuilder b;
  // Text with width 0 writes only the four characters, so the 40 announced bytes run past the
  // 9-byte payload.
  b.U(12, 1007).U(12, 1).U(8, 40).Text(0, "ABCD").U(8, 0);  // 40 announced, 4 present
  Rtcm3Message record;
  EXPECT_EQ(Decode(b.Frame(), record).result, Rtcm3Result::TooShort);
  // After TooShort, the descriptor keeps no part of the partial text.
  EXPECT_EQ(record.antenna.descriptor[0], '\0');
}

TEST(Rtcm3Station, PhysicalReferenceStation1032) {
  FrameBuilder b;
  // 12 + 12 + 12 + 6 + 3 × 38 = 156 bits, padded to 20 bytes. Coordinates are in 0.0001 units, so
  // −87654321 gives −8765.4321.
  b.U(12, 1032).U(12, 100).U(12, 200).U(6, 8).S(38, 12345678).S(38, -87654321).S(38, 5);
  Rtcm3Message record;
  ASSERT_EQ(Decode(b.Frame(), record).bytes, 20u);
  EXPECT_EQ(record.physicalStation.nonPhysicalStationId, 100);
  EXPECT_EQ(record.physicalStation.physicalStationId, 200);
  EXPECT_DOUBLE_EQ(record.physicalStation.y, -8765.4321);
}

TEST(Rtcm3Station, SystemParameterAnnouncements) {
  FrameBuilder b;
  // Modified Julian day 55162, second 86399, 2 announcements and 15 leap seconds.
  b.U(12, 1013).U(12, 7).U(16, 55162).U(17, 86399).U(5, 2).U(8, 15);
  // Each announcement is a 12-bit message number, a sync flag and a 16-bit interval in 0.1 s: 10
  // gives 1 s and 3000 gives 300 s.
  b.U(12, 1004).U(1, 1).U(16, 10).U(12, 1019).U(1, 0).U(16, 3000);
  Rtcm3Message record;
  ASSERT_NE(Decode(b.Frame(), record).bytes, 0u);
  const Rtcm3SystemParameters& r = record.systemParameters;
  EXPECT_EQ(r.modifiedJulianDay, 55162);
  EXPECT_EQ(r.secondsOfDay, 86399u);
  EXPECT_EQ(r.leapSeconds, 15);
  ASSERT_EQ(r.announcementCount, 2);
  EXPECT_EQ(r.announcements[0].messageId, 1004);
  EXPECT_EQ(r.announcements[0].synchronous, 1);
  EXPECT_FLOAT_EQ(r.announcements[0].interval, 1.0f);
  EXPECT_FLOAT_EQ(r.announcements[1].interval, 300.0f);
}

// ---------------------------------------------------------------------------

TEST(Rtcm3Network, CorrectionDifferencesPerMessage) {
  struct Case {
    uint32_t number;
    uint32_t epochBits;
    bool geometric, iode, ionospheric;
  };
  // 1015 to 1017 use a 23-bit epoch and 1037 to 1039 a 20-bit one; both read 12345 at 0.1 s as
  // 1234.5.
  const Case cases[] = {{1015, 23, false, false, true}, {1016, 23, true, true, false},
                        {1017, 23, true, true, true},   {1037, 20, false, false, true},
                        {1038, 20, true, true, false},  {1039, 20, true, true, true}};
  for (const Case& c : cases) {
    FrameBuilder b;
    // Header: network 3, subnetwork 2, epoch, multiple-message flag 1, master 10, auxiliary 11,
    // then 2 satellites.
    b.U(12, c.number).U(8, 3).U(4, 2).U(c.epochBits, 12345).U(1, 1).U(12, 10).U(12, 11).U(4, 2);
    for (uint32_t sat = 1; sat <= 2; ++sat) {
      b.U(6, sat).U(2, 1).U(3, 5);
      // Geometric difference −2000 × 0.0005 = −1 comes with an 8-bit issue of data, and
      // ionospheric 1000 × 0.0005 = 0.5. Fields a message lacks must decode as zero.
      if (c.geometric) b.S(17, -2000).U(8, 77);
      if (c.ionospheric) b.S(17, 1000);
    }
    Rtcm3Message record;
    ASSERT_NE(Decode(b.Frame(), record).bytes, 0u) << c.number;
    const Rtcm3NetworkCorrections& r = record.network;
    EXPECT_FLOAT_EQ(r.epochTime, 1234.5f);
    EXPECT_EQ(r.masterStationId, 10);
    EXPECT_EQ(r.auxiliaryStationId, 11);
    ASSERT_EQ(r.satelliteCount, 2);
    const Rtcm3NetworkSatellite& s = r.satellites[1];
    EXPECT_EQ(s.satelliteId, 2);
    EXPECT_EQ(s.nonSyncCount, 5);
    EXPECT_FLOAT_EQ(s.geometricDifference, c.geometric ? -1.0f : 0.0f) << c.number;
    EXPECT_EQ(s.issueOfData, c.iode ? 77 : 0) << c.number;
    EXPECT_FLOAT_EQ(s.ionosphericDifference, c.ionospheric ? 0.5f : 0.0f) << c.number;
  }
}

TEST(Rtcm3Network, AuxiliaryStationResidualsAndGradients) {
  Rtcm3Message record;
  FrameBuilder aux;
  // Latitude and longitude deltas are ±40000 × 0.000025 = ±1.0, and the height delta is −1500 ×
  // 0.001 = −1.5.
  aux.U(12, 1014).U(8, 1).U(4, 2).U(5, 3).U(12, 4).U(12, 5).S(20, -40000).S(21, 40000).S(23, -1500);
  ASSERT_NE(Decode(aux.Frame(), record).bytes, 0u);
  EXPECT_DOUBLE_EQ(record.auxiliaryStation.deltaLatitude, -1.0);
  EXPECT_DOUBLE_EQ(record.auxiliaryStation.deltaLongitude, 1.0);
  EXPECT_DOUBLE_EQ(record.auxiliaryStation.deltaHeight, -1.5);

  FrameBuilder residuals;
  // One satellite: s0c 10 × 0.5, b0c 100 × 0.01, s0h 5 × 0.1, sIc 20 × 0.5 and sId 300 × 0.01.
  residuals.U(12, 1031).U(17, 3600).U(12, 9).U(7, 4).U(5, 1).U(6, 12).U(8, 10).U(9, 100).U(6, 5).U(10, 20).U(10, 300);
  ASSERT_NE(Decode(residuals.Frame(), record).bytes, 0u);
  EXPECT_FLOAT_EQ(record.residuals.epochTime, 3600.0f);
  EXPECT_EQ(record.residuals.referenceStationCount, 4);
  EXPECT_FLOAT_EQ(record.residuals.satellites[0].s0c, 5.0f);
  EXPECT_FLOAT_EQ(record.residuals.satellites[0].b0c, 1.0f);
  EXPECT_FLOAT_EQ(record.residuals.satellites[0].s0h, 0.5f);
  EXPECT_FLOAT_EQ(record.residuals.satellites[0].sIc, 10.0f);
  EXPECT_FLOAT_EQ(record.residuals.satellites[0].sId, 3.0f);

  FrameBuilder fkp;
  // Gradients are in 0.01 units, so −100 gives −1.0 and 8000 gives 80.0; the issue of data is 200.
  fkp.U(12, 1034).U(12, 9).U(20, 500000).U(5, 1).U(6, 31).U(8, 200).S(12, -100).S(12, 100).S(14, -8000).S(14, 8000);
  ASSERT_NE(Decode(fkp.Frame(), record).bytes, 0u);
  EXPECT_EQ(record.fkp.epochTime, 500000u);
  EXPECT_EQ(record.fkp.satellites[0].issueOfData, 200);
  EXPECT_FLOAT_EQ(record.fkp.satellites[0].northGeometric, -1.0f);
  EXPECT_FLOAT_EQ(record.fkp.satellites[0].eastIonospheric, 80.0f);

  FrameBuilder m1036;
  // An entry count of 2 is followed by two 33-bit entries. The last field holds the largest 24-bit
  // value, which must come back unsigned.
  m1036.U(12, 1036).U(12, 44).U(4, 2).U(6, 1).U(3, 2).U(24, 3).U(6, 4).U(3, 5).U(24, 0xFFFFFF);
  ASSERT_NE(Decode(m1036.Frame(), record).bytes, 0u);
  EXPECT_EQ(record.message1036.entryCount, 2);
  EXPECT_EQ(record.message1036.entries[1].field3, 0xFFFFFFu);
}

}  // namespace
