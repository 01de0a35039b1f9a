/*
 * Builds the table that maps each RTCM 3 message number from 1001 to 1099 to its field function,
 * and runs one frame through it. `Process` checks the reader and the frame length, reads the
 * 12-bit message number and finds its function. It then points the bit reader at the payload and
 * lets the function fill the record. The frame is accepted only if the fields use up the payload
 * exactly; field functions report trouble through `Refuse`, where the first reason stays. The file
 * also holds the converters applied to fields after they are read, and an insertion sort for
 * fixed-size records.
 */
#include "corrections/Rtcm3Codec.h"

#include <cstring>

#include "corrections/Rtcm3Decoders.h"
#include "corrections/Rtcm3Time.h"

namespace {

constexpr uint32_t kFirstNumber = Rtcm3Counters::kFirst;
constexpr uint32_t kLastNumber = Rtcm3Counters::kFirst + Rtcm3Counters::kCount - 1;
// Six bytes of preamble, length and CRC, plus two more so that frame[3] and frame[4], which hold
// the 12-bit number, exist.
constexpr uint32_t kMinFrame = CRtcm3Codec::kFrameOverhead + 2;  // room for the 12-bit number
constexpr uint32_t kMaxFrame = CRtcm3Codec::kFrameOverhead + kRtcm3MaxPayload;

constexpr std::array<Rtcm3FieldFunction, Rtcm3Counters::kCount> MakeTable() {
  using namespace rtcm3;
  std::array<Rtcm3FieldFunction, Rtcm3Counters::kCount> table{};
  // Slots are indexed by number - 1001. Numbers never set here, such as 1018 or 1028, stay null,
  // and `Process` counts them as unsupported.
  const auto set = [&table](uint32_t number, Rtcm3FieldFunction function) { table[number - kFirstNumber] = function; };
  set(1001, Decode1001);
  set(1002, Decode1002);
  set(1003, Decode1003);
  set(1004, Decode1004);
  set(1005, Decode1005);
  set(1006, Decode1006);
  set(1007, Decode1007);
  set(1008, Decode1008);
  set(1009, Decode1009);
  set(1010, Decode1010);
  set(1011, Decode1011);
  set(1012, Decode1012);
  set(1013, Decode1013);
  set(1014, Decode1014);
  set(1015, Decode1015);
  set(1016, Decode1016);
  set(1017, Decode1017);
  set(1019, Decode1019);
  set(1020, Decode1020);
  set(1021, Decode1021);
  set(1022, Decode1021);
  set(1023, Decode1023);
  set(1024, Decode1024);
  set(1025, Decode1025);
  set(1026, Decode1026);
  set(1027, Decode1027);
  set(1029, Decode1029);
  set(1030, Decode1030);
  set(1031, Decode1031);
  set(1032, Decode1032);
  set(1033, Decode1033);
  set(1034, Decode1034);
  set(1035, Decode1035);
  set(1036, Decode1036);
  set(1037, Decode1037);
  set(1038, Decode1038);
  set(1039, Decode1039);
  set(1045, Decode1045);
  set(1047, Decode1047);
  set(1048, Decode1048);
  set(1049, Decode1049);
  set(1050, Decode1050);
  set(1051, Decode1051);
  set(1052, Decode1052);
  set(1053, Decode1053);
  set(1054, Decode1054);
  set(1055, Decode1055);
  set(1056, Decode1056);
  // GPS state-space corrections; GLONASS uses the list six numbers below.
  constexpr Rtcm3FieldFunction kSsr[] = {Decode1057, Decode1058, Decode1059, Decode1060, Decode1061, Decode1062};
  // The GPS and GLONASS state-space corrections share decoders. For example, i = 2 sets both 1059
  // and 1065 to Decode1059.
  for (uint32_t i = 0; i < 6; ++i) {
    set(1057 + i, kSsr[i]);
    set(1063 + i, kSsr[i]);
  }
  // MSM1 to MSM7 of GPS, GLONASS and Galileo.
  for (uint32_t base : {1070u, 1080u, 1090u}) {
    // Only base+1 to base+7 are set (1071-1077, 1081-1087, 1091-1097), so 1070, 1080 and 1090 stay
    // null.
    for (uint32_t i = 1; i <= 7; ++i) {
      set(base + i, CRtcm3Codec::Msm);
    }
  }
  return table;
}

}  // namespace

const std::array<Rtcm3FieldFunction, Rtcm3Counters::kCount> kRtcm3MessageTable = MakeTable();

// ---------------------------------------------------------------------------

uint32_t CRtcm3Codec::Process(Rtcm3Message& record, const uint8_t* frame, uint32_t frameLength) {
  // Reset for each frame, because `Refuse` keeps only the first reason and would otherwise keep a
  // refusal from the previous frame.
  m_refused = false;
  m_result = Rtcm3Result::Decoded;
  if (m_stream == nullptr || m_direction == kDirectionNone) {
    m_result = Rtcm3Result::NoStream;
    return 0;
  }
  if (frame == nullptr || frameLength < kMinFrame || frameLength > kMaxFrame) {
    m_result = Rtcm3Result::BadFrame;
    return 0;
  }

  // The number is byte 3 followed by the high nibble of byte 4. For example, 0x3E and 0xD0 give
  // 0x3E0 | 0xD = 0x3ED = 1005.
  const uint32_t number = (uint32_t{frame[3]} << 4) | (frame[4] >> 4);
  // Written before the lookup, so an unsupported frame still names its number.
  record.messageNumber = static_cast<uint16_t>(number);
  const Rtcm3FieldFunction function =
      (number >= kFirstNumber && number <= kLastNumber) ? kRtcm3MessageTable[number - kFirstNumber] : nullptr;
  if (function == nullptr) {
    m_result = Rtcm3Result::Unsupported;
    if (m_counters != nullptr) {
      ++m_counters->unsupported;
    }
    return 0;
  }

  m_payloadStart = frame + 3;
  // Frame minus 3 header bytes and 3 CRC bytes. The reader starts at the number itself, so each
  // field function reads the number again.
  m_payloadLength = frameLength - kFrameOverhead;
  m_stream->Init(m_payloadStart, static_cast<int32_t>(m_payloadLength));
  std::memset(record.bytes, 0, sizeof record.bytes);

  function(*this, record);

  // A partly read last byte counts as consumed. So 488 bits fill a 61-byte payload exactly, while
  // 490 bits would consume 62 bytes.
  if (!m_refused) {
    const int64_t consumed = BytesConsumed();
    if (consumed > static_cast<int64_t>(m_payloadLength)) {
      Refuse(Rtcm3Result::TooShort);
    } else if (consumed < static_cast<int64_t>(m_payloadLength)) {
      Refuse(Rtcm3Result::TooLong);
    }
  }
  const uint32_t index = number - kFirstNumber;
  if (m_refused) {
    // Nothing of a refused frame stays in the record but its number.
    std::memset(record.bytes, 0, sizeof record.bytes);
    // Written again after the clear, so the record still names the refused frame.
    record.messageNumber = static_cast<uint16_t>(number);
    if (m_counters != nullptr) {
      ++m_counters->refused[index];
    }
    return 0;
  }
  if (m_counters != nullptr) {
    ++m_counters->decoded[index];
  }
  // The result is the payload length, not the frame length.
  return m_payloadLength;
}

bool CRtcm3Codec::CountedString(uint8_t& count, char* text, size_t capacity) {
  return String(8, count, text, capacity);
}

bool CRtcm3Codec::String(uint32_t countWidth, uint8_t& count, char* text, size_t capacity) {
  count = U8(countWidth);
  // One byte is kept for the closing NUL. With capacity 32, a count of 31 fits and 32 is refused.
  if (count >= capacity) {
    Refuse(Rtcm3Result::BadValue);
    return false;
  }
  // Checking the payload before copying means no byte is read past its end.
  if (!Need(int64_t{count} * 8)) {
    return false;
  }
  Bytes(reinterpret_cast<uint8_t*>(text), count);
  text[count] = '\0';
  return true;
}

void CRtcm3Codec::Bytes(uint8_t* destination, size_t count) {
  if (count == 0) {
    return;
  }
  // Byte-aligned reads copy in bulk; otherwise each byte is assembled from 8 bits.
  if (m_stream->GetBitPosition() % 8 == 0) {
    m_stream->GetBytes(destination, static_cast<int32_t>(count));
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    destination[i] = U8(8);
  }
}

// ---------------------------------------------------------------------------
// Conversions

uint32_t Rtcm3LockTimeSeconds(uint32_t indicator) {
  // Each band doubles the step and joins the one before it. For example, 48 gives 2*48-24 = 72 and
  // also 4*48-120 = 72; 127 gives 968.
  if (indicator < 24) return indicator;
  if (indicator < 48) return 2 * indicator - 24;
  if (indicator < 72) return 4 * indicator - 120;
  if (indicator < 96) return 8 * indicator - 408;
  if (indicator < 120) return 16 * indicator - 1176;
  if (indicator < 128) return 32 * indicator - 3096;
  return 0;
}

int32_t Rtcm3LockTimeIndicator(int32_t value, int32_t direction, int32_t previous) {
  (void)previous;
  // Only reads are converted; any other direction passes the value through.
  if (direction != CRtcm3Codec::kDirectionRead) {
    return value;
  }
  return value < 0 ? 0 : static_cast<int32_t>(Rtcm3LockTimeSeconds(static_cast<uint32_t>(value)));
}

uint32_t Rtcm3ResolveGpsWeek(uint32_t tenBits, uint32_t currentWeek) {
  const uint32_t low = tenBits & 1023u;
  // The unsigned difference masked to 10 bits is how far ahead the field lies. For example,
  // current week 2300 and field 250 give (250-2300) & 1023 = 1022, which becomes -2 and so week
  // 2298. A delta of exactly 512 stays positive, so ties go to the later week.
  int64_t delta = static_cast<int64_t>((low - currentWeek) & 1023u);  // 0..1023 weeks ahead
  if (delta > 512) {
    delta -= 1024;
  }
  int64_t week = static_cast<int64_t>(currentWeek) + delta;
  // This can happen only when currentWeek is below 512.
  if (week < 0) {
    week += 1024;
  }
  return static_cast<uint32_t>(week);
}

int32_t Rtcm3WeekFromTenBits(int32_t value, int32_t direction, int32_t previous) {
  (void)previous;
  if (direction != CRtcm3Codec::kDirectionRead) {
    return value;
  }
  return static_cast<int32_t>(Rtcm3ResolveGpsWeek(static_cast<uint32_t>(value), Rtcm3CurrentGpsWeek()));
}

int32_t Rtcm3AddPrevious(int32_t value, int32_t direction, int32_t previous) {
  (void)direction;
  // The addition is done in unsigned so that overflow wraps instead of being undefined.
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(previous));
}

int32_t Rtcm3GlonassChannelFromField(int32_t value, int32_t direction, int32_t previous) {
  (void)direction;
  (void)previous;
  // The 5-bit field 0..31 maps to channels -7..24.
  return value - 7;
}

int32_t Rtcm3ShiftUpTen(int32_t value, int32_t direction, int32_t previous) {
  (void)direction;
  (void)previous;
  return static_cast<int32_t>(static_cast<uint32_t>(value) << 10);
}

// ---------------------------------------------------------------------------

void SortRecords(void* base, size_t count, size_t recordSize, int (*compare)(const void*, const void*)) {
  constexpr size_t kMaxRecord = 512;
  // Records are bounded by the 512-byte stack buffer `held`.
  if (base == nullptr || compare == nullptr || recordSize == 0 || recordSize > kMaxRecord || count < 2) {
    return;
  }
  auto* bytes = static_cast<uint8_t*>(base);
  uint8_t held[kMaxRecord];
  for (size_t i = 1; i < count; ++i) {
    std::memcpy(held, bytes + i * recordSize, recordSize);
    // Walk back over every record the held one does not compare above.
    size_t slot = i;
    // The held record stops only above a record that compares lower, so it lands before records
    // that compare equal; equal records therefore end in reverse order of arrival.
    while (slot > 0 && compare(held, bytes + (slot - 1) * recordSize) <= 0) {
      --slot;
    }
    if (slot != i) {
      // The ranges overlap, so memmove shifts the records from slot to i-1 up by one record before
      // the held record goes in.
      std::memmove(bytes + (slot + 1) * recordSize, bytes + slot * recordSize, (i - slot) * recordSize);
      std::memcpy(bytes + slot * recordSize, held, recordSize);
    }
  }
}
