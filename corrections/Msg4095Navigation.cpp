// Message 4095 sub-types 5 and 6: decoded navigation data (ephemerides,
// almanacs, ionosphere and UTC parameters, a time record) and raw navigation
// data (sub-frames, pages, bit runs and free-length data blocks).
//
// The GPS, GLONASS and Galileo ephemerides are RTCM 3 ephemeris bodies and
// are read with the RTCM 3 codec's field lists. Runs whose length the message
// announces are checked against the payload before they are copied.
#include "corrections/Msg4095Codec.h"
#include "corrections/Rtcm3Decoders.h"

namespace {

// The RTCM 3 field lists read through an RTCM 3 codec on the same reader.
template <typename Record>
void ReadRtcm3Ephemeris(CGNSSMsg4095Codec& c, int64_t bits, void (*read)(CRtcm3Codec&, Record&), Record& record) {
  // Need first compares the announced bit count with what remains. The RTCM 3 codec shares this
  // codec's stream, so its reads advance the same position and the next field follows the
  // ephemeris.
  if (!c.Need(bits)) {
    return;
  }
  CRtcm3Codec rtcm3;
  rtcm3.Connect(c.Stream());
  read(rtcm3, record);
}

void ReadSbasEphemeris(CGNSSMsg4095Codec& c, CGNSSMsg4095SbasEphemeris& e) {
  e.satelliteId = c.U8(8);
  e.iodn = c.U8(8);
  e.t0 = c.Scaled(13, 16.0);
  e.ura = c.U8(4);
  e.x = c.SignedScaled(30, 0.08);
  e.y = c.SignedScaled(30, 0.08);
  e.z = c.SignedScaled(25, 0.4);
  e.xRate = c.SignedScaled(17, 0.000625);
  e.yRate = c.SignedScaled(17, 0.000625);
  e.zRate = c.SignedScaled(18, 0.004);
  e.xAcc = c.SignedScaled(10, 0.0000125);
  e.yAcc = c.SignedScaled(10, 0.0000125);
  e.zAcc = c.SignedScaled(10, 0.0000625);
  e.agf0 = c.SignedScaled(12, 0x1p-31);
  e.agf1 = c.SignedScaled(8, 0x1p-40);
  c.Reserved(4);
}

void ReadGpsAlmanac(CGNSSMsg4095Codec& c, CGNSSMsg4095GpsAlmanac& a) {
  a.satelliteId = c.U8(5);
  a.health = c.U8(8);
  a.e = c.SignedScaled(16, 0x1p-21);
  a.toa = c.Scaled(8, 4096.0);
  a.deltaI = c.SignedScaled(16, 0x1p-19);
  a.omegaDot = c.SignedScaled(16, 0x1p-38);
  a.sqrtA = c.Scaled(24, 0x1p-11);
  a.omega0 = c.SignedScaled(24, 0x1p-23);
  a.omega = c.SignedScaled(24, 0x1p-23);
  a.m0 = c.SignedScaled(24, 0x1p-23);
  a.af0 = c.SignedScaled(11, 0x1p-20);
  a.af1 = c.SignedScaled(11, 0x1p-38);
  a.almanacWeek = c.U16(8);
  c.Reserved(5);
}

void ReadGlonassAlmanac(CGNSSMsg4095Codec& c, CGNSSMsg4095GlonassAlmanac& a) {
  a.slot = c.U8(5);
  // The 8-bit wire value is offset by 7, so 0 becomes channel -7 and 13 becomes 6.
  a.Liter = static_cast<int8_t>(static_cast<int32_t>(c.U(8)) - 7);
  a.healthFlag = c.U8(1);
  a.eccentricity = c.Scaled(15, 0x1p-20);
  a.dayNumber = c.U16(11);
  a.deltaI = c.SignedScaled(18, 0x1p-20);
  a.lambda = c.SignedScaled(21, 0x1p-20);
  a.tLambda = c.Scaled(21, 0x1p-5);
  a.omega = c.SignedScaled(16, 0x1p-15);
  a.deltaT = c.SignedScaled(22, 0x1p-9);
  a.deltaTRate = c.SignedScaled(7, 0x1p-14);
  a.extraCode = c.U8(5);
  a.tau = c.SignedScaled(10, 0x1p-18);
}

void ReadSbasAlmanac(CGNSSMsg4095Codec& c, CGNSSMsg4095SbasAlmanac& a) {
  a.dataId = c.U8(2);
  a.satelliteId = c.U8(8);
  a.health = c.U8(8);
  a.x = c.SignedScaled(15, 2600.0);
  a.y = c.SignedScaled(15, 2600.0);
  a.z = c.SignedScaled(9, 26000.0);
  a.xRate = c.SignedScaled(3, 10.0);
  a.yRate = c.SignedScaled(3, 10.0);
  a.zRate = c.SignedScaled(4, 60.0);
  a.t0 = c.Scaled(11, 64.0);
  c.Reserved(2);
}

void ReadIonoUtc(CGNSSMsg4095Codec& c, CGNSSMsg4095IonoUtc& p) {
  p.alpha0 = c.SignedScaled(8, 0x1p-30);
  p.alpha1 = c.SignedScaled(8, 0x1p-27);
  p.alpha2 = c.SignedScaled(8, 0x1p-24);
  p.alpha3 = c.SignedScaled(8, 0x1p-24);
  p.beta0 = c.SignedScaled(8, 0x1p11);
  p.beta1 = c.SignedScaled(8, 0x1p14);
  p.beta2 = c.SignedScaled(8, 0x1p16);
  p.beta3 = c.SignedScaled(8, 0x1p16);
  p.a1 = c.SignedScaled(24, 0x1p-50);
  p.a0 = c.SignedScaled(32, 0x1p-30);
  p.tot = c.Scaled(8, 4096.0);
  p.wnt = c.U8(8);
  // S(8) stays within -128..127, so narrowing to int8_t keeps the value.
  p.deltaTls = static_cast<int8_t>(c.S(8));
  p.wnlsf = c.U8(8);
  p.dn = c.U8(8);
  p.deltaTlsf = static_cast<int8_t>(c.S(8));
}

// The frame data of sub-type 6 kinds 1 to 4.
void ReadFrameData(CGNSSMsg4095Codec& c, CGNSSMsg4095NavFrame& f, uint8_t bytes) {
  // The fixed length is stored even when Need refuses the copy. In that case frameData stays zero
  // from the cleared record.
  f.frameDataLength = bytes;
  if (c.Need(int64_t{bytes} * 8)) {
    c.Bytes(f.frameData, bytes);
  }
}

void ReadNavBits(CGNSSMsg4095Codec& c, CGNSSMsg4095NavBits& n) {
  n.system = c.U8(3);
  n.satelliteId = c.U8(6);
  n.signal = c.U8(5);
  c.Reserved(22);
  n.bitCount = c.U16(12);
  // Example: 300 bits round up to 38 bytes. The largest count, 4095 bits, fills all 512 bytes of
  // bits.
  const uint32_t bytes = (uint32_t{n.bitCount} + 7) / 8;  // at most 512: fits
  if (c.Need(int64_t{bytes} * 8)) {
    c.Bytes(n.bits, bytes);
  }
}

void ReadDataBlock(CGNSSMsg4095Codec& c, CGNSSMsg4095DataBlock& d, uint32_t version) {
  // Version 0 has an 8-bit type followed by 24 reserved bits. Later versions follow the order
  // EncodeMsg4095DataMessage writes after its kind: a 16-bit type, 16 zero bits and an 8-bit
  // sequence.
  if (version == 0) {
    d.dataType = c.U8(8);
    c.Reserved(24);
  } else {
    d.dataType = static_cast<uint8_t>(c.U(16));  // the low 8 bits are kept
    c.Reserved(16);
    d.sequenceNumber = c.U8(8);
  }
  // The data is kept as sent; transform is only recorded and is not undone here.
  d.transform = c.U8(6);
  d.dataLength = c.U16(10);  // at most 1023: fits
  // The 10-bit length allows up to 1023 bytes, which fills data[] exactly at the limit.
  if (c.Need(int64_t{d.dataLength} * 8)) {
    c.Bytes(d.data, d.dataLength);
  }
}

}  // namespace

namespace msg4095 {

void DecodeNavigationData(CGNSSMsg4095Codec& c, CGNSSMsg4095Record& record) {
  // Must run before the switch, which selects the body by the kind that SerializeHeader stores in
  // record.
  c.SerializeHeader(record);
  CGNSSMsg4095Body& body = record.body;
  switch (record.kind) {
    case 1:
      ReadRtcm3Ephemeris(c, rtcm3::kRtcm3GpsEphemerisBits, rtcm3::ReadGpsEphemeris, body.gpsEphemeris);
      break;
    case 2:
      ReadRtcm3Ephemeris(c, rtcm3::kRtcm3GlonassEphemerisBits, rtcm3::ReadGlonassEphemeris, body.glonassEphemeris);
      break;
    case 3: ReadSbasEphemeris(c, body.sbasEphemeris); break;
    case 4: {
      // The longer layout carries both broadcast group delays.
      const bool withE5b = c.BitsLeft() >= rtcm3::kRtcm3GalileoEphemerisBitsWithE5b;
      // The layout is chosen by what remains. If at least the longer bit count is left, the E5b
      // layout is read; otherwise the shorter one must fit.
      if (c.Need(withE5b ? rtcm3::kRtcm3GalileoEphemerisBitsWithE5b : rtcm3::kRtcm3GalileoEphemerisBits)) {
        CRtcm3Codec rtcm3;
        rtcm3.Connect(c.Stream());
        rtcm3::ReadGalileoEphemeris(rtcm3, body.galileoEphemeris, withE5b);
      }
      break;
    }
    case 11: ReadGpsAlmanac(c, body.gpsAlmanac); break;
    case 12: ReadGlonassAlmanac(c, body.glonassAlmanac); break;
    case 13: ReadSbasAlmanac(c, body.sbasAlmanac); break;
    case 21: ReadIonoUtc(c, body.ionoUtc); break;
    case 22:
      // Kind 22 reads 20 + 12 + 6 bits plus 2 reserved, 40 bits in all.
      body.timeRecord.timeValue = c.U(20);
      body.timeRecord.weekValue = c.U16(12);
      body.timeRecord.countValue = c.U8(6);
      c.Reserved(2);
      break;
    default:  // the header alone
      break;
  }
}

void DecodeNavigationFrames(CGNSSMsg4095Codec& c, CGNSSMsg4095Record& record) {
  c.SerializeHeader(record);
  CGNSSMsg4095Body& body = record.body;
  CGNSSMsg4095NavFrame& f = body.navFrame;
  // Kinds 1 to 4 read 24, 32, 48 and 24 bits of fields, then a fixed run of 38, 13, 32 and 38
  // frame bytes.
  switch (record.kind) {
    case 1:  // GPS sub-frame
      f.satelliteId = c.U8(6);
      f.frameId = c.U8(3);
      f.frameCode = c.U8(8);
      f.frameFlags = c.U8(3);
      c.Reserved(4);
      ReadFrameData(c, f, 38);
      break;
    case 2:  // GLONASS string
      f.slot = c.U8(5);
      f.frameId = c.U8(3);
      f.frameCode = c.U8(8);
      // The 5-bit channel is offset by 7 like the almanac's, so it spans -7 to 24.
      f.Liter = static_cast<int8_t>(static_cast<int32_t>(c.U(5)) - 7);
      f.frameFlags = c.U8(4);
      c.Reserved(7);
      ReadFrameData(c, f, 13);
      break;
    case 3:  // page (SBAS)
      f.satelliteId = c.U8(5);
      f.frameId = c.U8(3);
      f.frameCode = c.U8(8);
      f.pageType = c.U8(6);
      f.pageTime = c.U(20);
      c.Reserved(6);
      ReadFrameData(c, f, 32);
      break;
    case 4:
      f.satelliteId = c.U8(6);
      f.frameId = c.U8(3);
      f.frameCode = c.U8(8);
      c.Reserved(7);
      ReadFrameData(c, f, 38);
      break;
    case 9: ReadNavBits(c, body.navBits); break;
    case 10:
    // Kinds 10 and 11 share one layout and one body; record.version selects the field order inside
    // it.
    case 11: ReadDataBlock(c, body.dataBlock, record.version); break;
    default:  // the header alone
      break;
  }
}

}  // namespace msg4095
