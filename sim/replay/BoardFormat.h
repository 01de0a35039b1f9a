// The GNSS board's binary outputs as the board simulator writes them: the MPC
// measurement message and the navigation-data sentences SNV, SNG, SNW, SAL,
// SAG, SAW and ION.
//
// Each encoder takes a plain record of the message's fields in the board's
// units and writes the whole message ("$PQRVR,XXX," header, big-endian body,
// check bytes, CR LF) into a buffer of exactly the message's length. The
// records say what each word holds; where the board leaves a word's meaning to
// its own documentation, the record's comment says what the simulator puts
// there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// ---- MPC measurement message --------------------------------------------------
// "$PQRVR,MPC," + 94-byte body + XOR of the body + CR LF.
inline constexpr std::size_t kMpcMessageLength = 108;

enum MpcBlock : int { kMpcCa = 0, kMpcL1p = 1, kMpcL2p = 2, kMpcBlockCount = 3 };

// One 29-byte signal block. A block with goodness 0 is empty: only its
// warning and goodness bytes are written, the rest is zeros.
struct MpcSignal {
  uint8_t warning = 0;         // bit 6: lock lost since the previous epoch
  uint8_t goodness = 0;        // 0: block empty
  uint8_t polarity = 0;
  uint8_t snr = 0;             // dB-Hz
  uint8_t status = 0;          // the block's fifth byte
  double phase = 0.0;          // full carrier phase, cycles
  double range = 0.0;          // raw range, s
  double doppler = 0.0;        // Hz, sent in steps of 0.0001 Hz
  double smoothing = 0.0;      // m, sent in steps of 1 cm (magnitude below 83886.08 m)
  uint8_t smoothingCount = 0;
};

struct MpcMeasurement {
  // Seconds of week of the epoch on the satellite's time line (GPS time;
  // GLONASS satellites: GPS time minus the leap seconds). The message keeps
  // them modulo 1800 s in steps of 50 ms.
  double tagSeconds = 0.0;
  uint8_t remaining = 0;   // measurements of the same epoch that follow this one
  uint8_t satellite = 0;   // GPS 1-32, SBAS 120-151, GLONASS 65-96
  double elevation = 0.0;  // degrees (sent as a whole degree, 0..90)
  double azimuth = 0.0;    // degrees (sent halved)
  uint8_t channel = 0;
  MpcSignal block[kMpcBlockCount];
};

// Writes the 108-byte message.
void EncodeMpc(const MpcMeasurement& m, uint8_t* out);

// ---- navigation-data sentences ----------------------------------------------
// "$PQRVR,XXX," + body + 16-bit sum of the body's big-endian words + CR LF.
// Reals travel as IEEE big-endian doubles or floats; angles in semicircles.
inline constexpr std::size_t kSnvLength = 145;
inline constexpr std::size_t kSngLength = 95;
inline constexpr std::size_t kSnwLength = 83;
inline constexpr std::size_t kSalLength = 83;
inline constexpr std::size_t kSagLength = 57;
inline constexpr std::size_t kSawLength = 51;
inline constexpr std::size_t kIonLength = 89;

// GPS ephemeris, body of 130 bytes.
struct SnvSentence {
  uint16_t week = 0;        // the time the board sends the sentence
  uint32_t seconds = 0;
  float tgd = 0;            // s
  uint32_t iodc = 0;
  uint32_t toc = 0;         // clock reference, s of week
  float af2 = 0, af1 = 0, af0 = 0;  // s/s^2, s/s, s
  uint32_t iode = 0;        // the issue word
  float deltaN = 0;         // semicircles/s
  double m0 = 0;            // semicircles
  double e = 0;
  double sqrtA = 0;         // m^0.5
  uint32_t toe = 0;         // reference time, s of week
  float cic = 0, crc = 0, cis = 0, crs = 0, cuc = 0, cus = 0;  // rad, m
  double omega0 = 0, omega = 0, i0 = 0;                        // semicircles
  float omegaDot = 0, idot = 0;                                // semicircles/s
  uint16_t uraIndex = 0;
  uint16_t health = 0;
  uint16_t fitFlag = 0;     // 0: fit interval of 4 hours, 1: longer
  uint8_t prn = 0;          // 1-32 (the body holds prn - 1)
};

// GPS almanac, body of 68 bytes.
struct SalSentence {
  uint8_t prn = 0;          // 1-32 (the body holds prn - 1)
  uint16_t health = 0;
  float e = 0;
  uint32_t toa = 0;         // s of week
  float i0 = 0;             // semicircles (the full inclination)
  float omegaDot = 0;       // semicircles/s
  double sqrtA = 0, omega0 = 0, omega = 0, m0 = 0;  // m^0.5, semicircles
  float af0 = 0, af1 = 0;   // s, s/s
  uint16_t almanacWeek = 0; // full week of toa
  uint16_t week = 0;        // the time the board sends the sentence
  uint32_t seconds = 0;
};

// GLONASS ephemeris, body of 80 bytes; no send time.
struct SngSentence {
  uint32_t tb = 0;          // reference time, s of the GLONASS (Moscow) day
  uint16_t dayNumber = 0;   // day of the four-year interval, 1..1461
  uint32_t tk = 0;          // frame start, s of the GLONASS day
  float minusTauN = 0;      // s
  float gammaN = 0;
  double x = 0, y = 0, z = 0;       // km, PZ-90
  float vx = 0, vy = 0, vz = 0;     // km/s
  float ax = 0, ay = 0, az = 0;     // km/s^2
  double tauGps = 0;        // GLONASS - GPS time, fractional part, s
  uint8_t ageDays = 0;      // En
  uint8_t health = 0;       // Bn
  uint8_t valid = 1;
  int8_t frequencyNumber = 0;
  uint8_t slot = 0;         // 1-32
};

// GLONASS almanac, body of 42 bytes; no send time.
struct SagSentence {
  uint8_t slot = 0;
  int16_t frequencyNumber = 0;
  uint16_t healthy = 0;     // 1 when the satellite is usable
  float eccentricity = 0;
  float deltaI = 0;         // inclination - 63 degrees, semicircles
  float omega = 0;          // argument of perigee, semicircles
  float tauN = 0;           // clock offset (coarse), s
  float lambda = 0;         // longitude of the first ascending node of the day, semicircles
  float tLambda = 0;        // its time, s of the GLONASS day
  float deltaT = 0;         // draconic period - 43200 s
  float deltaTDot = 0;      // its rate, s/orbit^2
  uint32_t dayNumber = 0;   // day of the four-year interval of tLambda
};

// SBAS ephemeris (geostationary satellite), body of 68 bytes.
struct SnwSentence {
  uint8_t iodn = 0;         // issue of data: the first body byte
  uint8_t uraIndex = 0;
  uint32_t t0 = 0;          // reference time, s of the GPS day
  double x = 0, y = 0, z = 0;       // m, ECEF
  float vx = 0, vy = 0, vz = 0;     // m/s
  float ax = 0, ay = 0, az = 0;     // m/s^2
  float af0 = 0, af1 = 0;           // s, s/s
  uint32_t seconds = 0;     // the time the board sends the sentence
  uint16_t week = 0;        // full week; the body keeps it modulo 256
  uint8_t prn = 0;          // 120-151
};

// SBAS almanac, body of 36 bytes.
struct SawSentence {
  uint8_t dataId = 0;
  uint8_t health = 0;
  float x = 0, y = 0, z = 0;        // m, ECEF
  float vx = 0, vy = 0, vz = 0;     // m/s
  uint32_t t0 = 0;          // s of the GPS day
  uint32_t seconds = 0;     // the time the board sends the sentence
  uint16_t week = 0;        // full week; the body keeps it modulo 256
  uint8_t prn = 0;          // 120-151
};

// GPS ionosphere and UTC parameters, body of 74 bytes.
struct IonSentence {
  float alpha[4] = {};      // Klobuchar: s, s/semicircle, ...
  float beta[4] = {};       // s, s/semicircle, ...
  double a1 = 0;            // UTC: s/s
  double a0 = 0;            // s
  uint32_t tot = 0;         // UTC reference, s of week
  uint16_t wnt = 0;         // UTC reference week
  int16_t leapSeconds = 0;  // GPS - UTC now
  uint16_t wnlsf = 0;       // week of the next leap second
  uint16_t dn = 0;          // its day of week, 1..7
  int16_t leapSecondsFuture = 0;
  uint16_t week = 0;        // the time the board sends the sentence
  uint32_t seconds = 0;
};

void EncodeSnv(const SnvSentence& s, uint8_t* out);
void EncodeSal(const SalSentence& s, uint8_t* out);
void EncodeSng(const SngSentence& s, uint8_t* out);
void EncodeSag(const SagSentence& s, uint8_t* out);
void EncodeSnw(const SnwSentence& s, uint8_t* out);
void EncodeSaw(const SawSentence& s, uint8_t* out);
void EncodeIon(const IonSentence& s, uint8_t* out);

}  // namespace sim
