/*
 * Runs the board side of the loader protocol as a state machine fed one byte at a time. In the
 * running-firmware state it scans text for the loader-entry and identity sentences. Inside the
 * loaders, single poke bytes move between states, and '[' opens a frame that FrameByte checks for
 * length, closing bracket and two XOR sums. FrameDone then routes the frame as an end record, an
 * erase record or a data record. Tick sends the repeated bytes, drops stalled frames and paces the
 * write-phase OK_CODEs that end in a restart, while flash data lands in the image file at address
 * minus 0x10000000.
 */
#include "sim/loader/LoaderEngine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "sim/loader/ImageGenerator.h"

namespace loadersim {
namespace {

constexpr uint8_t kOk = 0x55;
constexpr uint8_t kRecWait = 0x77;
constexpr uint8_t kHello = 0xAA;
constexpr uint8_t kErase = 0x6A;
constexpr uint8_t kSectorErased = 0x8F;
constexpr uint8_t kBadSum = 0x81;
constexpr uint8_t kBadLength = 0x82;
constexpr uint8_t kRecordTimeout = 0x85;
constexpr uint8_t kNoEnd = 0x88;
constexpr uint8_t kProgramFailed = 0x84;
constexpr uint8_t kRateRefused = 0x97;
// The erase answer counts sectors of this size.
constexpr uint32_t kSectorBytes = 0x10000;
constexpr int kRateCount = 14;
// A frame that gets no byte for this many ticks is dropped. Receive resets the count on any
// non-empty batch.
constexpr int kFrameTimeoutTicks = 2;
// The largest record: length field 0xFFFF.
constexpr size_t kMaxFrame = 3 + 2 * size_t{0xFFFF} + 3;

// Record addresses arrive big-endian in the frame, unlike the little-endian words of the image.
uint32_t Big32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Base 0 takes a "0x" prefix. The whole text must be the number, so an empty or missing value
// fails, as does anything outside 0..0xFFFF.
bool ParseNumber(const std::string& text, int* value) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 0);
  if (end == text.c_str() || *end != '\0' || n < 0 || n > 0xFFFF) return false;
  *value = static_cast<int>(n);
  return true;
}

}  // namespace

// Sets only the named fields, so defaults and earlier values stay for switches not mentioned. It
// stops at the first bad line, and the lines before it have already changed *faults.
bool ReadFaultScript(const std::string& text, LoaderFaults* faults, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    // Everything from '#' on is dropped, and a line left blank is skipped by the next check.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string name;
    std::string value;
    if (!(words >> name)) continue;
    // The value word is optional; flag switches ignore it, and numeric switches fail without it.
    words >> value;
    bool ok = true;
    if (name == "never-answer-d") faults->neverAnswerD = true;
    else if (name == "pfl-version-bit15") faults->pflVersionBit15 = true;
    else if (name == "pfl-version") ok = ParseNumber(value, &faults->pflVersion);
    else if (name == "sfl-minor") ok = ParseNumber(value, &faults->sflMinor);
    else if (name == "refuse-rate") faults->refuseRate = true;
    else if (name == "silent-after-sfl") faults->silentAfterSfl = true;
    else if (name == "hang-up-after-sfl-start") faults->hangUpAfterSflStart = true;
    else if (name == "refuse-records") ok = ParseNumber(value, &faults->refuseRecords);
    else if (name == "refuse-all-records") faults->refuseAllRecords = true;
    else if (name == "one-ok-per-record") faults->oneOkPerRecord = true;
    else if (name == "fail-at-end") faults->failAtEnd = true;
    else if (name == "silent-after-end") faults->silentAfterEnd = true;
    else if (name == "version-without-v") faults->versionWithoutV = true;
    else ok = false;
    if (!ok) {
      *error = "line " + std::to_string(number) + ": unknown switch or bad value: " + line;
      return false;
    }
  }
  return true;
}

LoaderEngine::LoaderEngine(std::string flashPath, LoaderFaults faults)
    : m_flashPath(std::move(flashPath)), m_faults(faults) {}

// The Take methods read and clear their flag, so each event is reported once.
bool LoaderEngine::TakeRestart() {
  const bool restart = m_restart;
  m_restart = false;
  return restart;
}

bool LoaderEngine::TakeHangUp() {
  const bool hangUp = m_hangUp;
  m_hangUp = false;
  return hangUp;
}

bool LoaderEngine::TakeIdentityQuery() {
  const bool query = m_identityQuery;
  m_identityQuery = false;
  return query;
}

void LoaderEngine::EnterLoader() {
  StartWhole();
  m_state = State::kPfl;
}

void LoaderEngine::PowerLost() {
  StartWhole();
  m_state = State::kFirmware;
}

// Each entry into the loaders, and each start of the firmware after a power
// loss, begins with nothing of an earlier load: no sentence or record half
// received, no count of refused records or OK_CODEs, no PFL announcement.
void LoaderEngine::StartWhole() {
  m_text.clear();
  m_inFrame = false;
  m_frame.clear();
  m_frameIdleTicks = 0;
  m_refused = 0;
  m_endOks = 0;
  m_pflProgrammed = false;
}

void LoaderEngine::Receive(const uint8_t* data, size_t count, std::string& out) {
  if (count > 0) m_frameIdleTicks = 0;
  for (size_t i = 0; i < count; ++i) ReceiveByte(data[i], out);
}

void LoaderEngine::Tick(std::string& out) {
  // Example: a byte arrives (count 0), the first tick makes it 1, and the second makes it 2, which
  // drops the frame with 0x85. That tick sends nothing else.
  if (m_inFrame && ++m_frameIdleTicks >= kFrameTimeoutTicks) {
    m_inFrame = false;
    m_frame.clear();
    out += static_cast<char>(kRecordTimeout);
    return;
  }
  if (m_inFrame) return;
  switch (m_state) {
    case State::kPflRecords: out += static_cast<char>(kRecWait); break;
    case State::kSflRunning:
      if (m_faults.silentAfterSfl || m_faults.hangUpAfterSflStart) break;
      out += static_cast<char>(kHello);
      out += static_cast<char>(0x95);
      break;
    case State::kUpload: out += static_cast<char>(kHello); break;
    case State::kWriting:
      if (m_faults.failAtEnd) {
        out += static_cast<char>(kProgramFailed);
        m_state = State::kFirmware;
        break;
      }
      out += static_cast<char>(kOk);
      // Three OK_CODEs normally, two with silentAfterEnd. The last one returns to firmware and
      // counts a completed load.
      if (++m_endOks == (m_faults.silentAfterEnd ? 2 : 3)) {
        m_state = State::kFirmware;
        m_restart = true;
        ++m_loads;
      }
      break;
    default: break;
  }
}

void LoaderEngine::SendVersion(bool pfl, std::string& out) const {
  char text[64];
  if (pfl) {
    // 0x0101 prints "v1.1"; with bit 15 it becomes 0x8101, printed "v81.1".
    const int version = m_faults.pflVersion | (m_faults.pflVersionBit15 ? 0x8000 : 0);
    std::snprintf(text, sizeof text, m_faults.versionWithoutV ? "$VER PFL %X.%X\r\n" : "$VER PFL v%X.%X\r\n",
                  version >> 8, version & 0xFF);
  } else {
    std::snprintf(text, sizeof text, "$VER SFL v0.%X\r\n", m_faults.sflMinor);
  }
  out += text;
}

void LoaderEngine::FirmwareByte(uint8_t byte) {
  // NUL bytes never enter the sentence buffer.
  if (byte == 0) return;
  m_text += static_cast<char>(byte);
  if (m_text.find("$PQRVS,PFL,UPL") != std::string::npos) {
    EnterLoader();
    return;
  }
  if (m_text.find("$PQRVQ,RID") != std::string::npos) {
    m_identityQuery = true;
    m_text.clear();
  }
  // Entry and identity are matched before this clear, so the sentence must arrive within one line
  // of at most 129 characters.
  if (byte == '\n' || m_text.size() > 128) m_text.clear();
}

void LoaderEngine::ReceiveByte(uint8_t byte, std::string& out) {
  if (m_inFrame) {
    FrameByte(byte, out);
    return;
  }
  switch (m_state) {
    case State::kFirmware: FirmwareByte(byte); return;
    case State::kPfl:
      // 'U' is answered with 'D', and a 'D' from the host starts the SFL records.
      if (byte == 'U' && !m_faults.neverAnswerD) out += 'D';
      if (byte == 'E') SendVersion(true, out);
      if (byte == 'D') {
        m_state = State::kPflRecords;
        out += static_cast<char>(kRecWait);
      }
      return;
    case State::kSflStarting:
      if (byte == 'U') {
        out += '6';
        m_hangUp = m_faults.hangUpAfterSflStart;
        if (!m_faults.silentAfterSfl && !m_hangUp) {
          out += static_cast<char>(kHello);
          out += static_cast<char>(0x95);
        }
        m_state = State::kSflRunning;
      }
      return;
    case State::kUpload:
      if (byte == 0x90) SendVersion(false, out);
      // A fixed six-byte type answer.
      if (byte == 0x91) out += std::string("\x91\x05\x01\x02\x03\x04", 6);
      if (byte == 0x07) m_pflProgrammed = true;
      if (byte == 'U') {
        out += static_cast<char>(kOk);
        m_state = State::kErase;
      }
      // kUpload and kEraseRecord break to the frame-start check below. The states that return
      // never open a frame on '['.
      break;
    case State::kErase:
      if (byte == 'U' || byte == kErase) out += static_cast<char>(kOk);
      if (byte == kErase) m_state = State::kEraseRecord;
      return;
    case State::kEraseRecord:
      if (byte == kErase) out += static_cast<char>(kOk);
      break;
    default: break;
  }
  // While the flash write is answering, no new frame starts.
  if (byte == '[' && m_state != State::kWriting) {
    m_inFrame = true;
    m_frame.assign(1, byte);
    m_frameIdleTicks = 0;
  }
}

void LoaderEngine::FrameByte(uint8_t byte, std::string& out) {
  m_frame.push_back(byte);
  // Once the SFL runs, a frame is three bytes: '[', a rate index below 14, and ']'.
  const bool rateFrame = m_state == State::kSflRunning || m_state == State::kUpload;
  if (rateFrame) {
    if (m_frame.size() < 3) return;
    m_inFrame = false;
    const bool good = m_frame[2] == ']' && m_frame[1] < kRateCount && !m_faults.refuseRate;
    if (!good) {
      out += static_cast<char>(kRateRefused);
      return;
    }
    out += static_cast<char>(kOk);
    if (m_state == State::kSflRunning) {
      m_state = State::kUpload;
      out += static_cast<char>(kHello);
    }
    return;
  }
  if (m_frame.size() < 3) return;
  // The length counts two-byte units. The total is the 3 header bytes, 2 * units, two sum bytes
  // and ']'; for example, units 4 gives 3 + 8 + 3 = 14 bytes. The length is checked as soon as it
  // is known, before the rest arrives.
  const size_t units = size_t{m_frame[1]} << 8 | m_frame[2];
  const size_t total = 3 + 2 * units + 3;
  // Units 0 is the end record, and one unit cannot hold the 4-byte address. An erase record is
  // exactly 4 units: start and end address.
  if (total > kMaxFrame || (units != 0 && units < 2) || (m_state == State::kEraseRecord && units != 4)) {
    EndFrame(kBadLength, out);
    return;
  }
  if (m_frame.size() < total) return;
  if (m_frame.back() != ']') {
    EndFrame(kNoEnd, out);
    return;
  }
  uint8_t sum0 = 0;
  uint8_t sum1 = 0;
  // Two XOR sums, one over the even and one over the odd payload bytes.
  for (size_t i = 0; i < units; ++i) {
    sum0 ^= m_frame[3 + 2 * i];
    sum1 ^= m_frame[4 + 2 * i];
  }
  if (sum0 != m_frame[3 + 2 * units] || sum1 != m_frame[4 + 2 * units]) {
    EndFrame(kBadSum, out);
    return;
  }
  FrameDone(out);
}

void LoaderEngine::EndFrame(uint8_t answer, std::string& out) {
  m_inFrame = false;
  m_frame.clear();
  out += static_cast<char>(answer);
}

void LoaderEngine::FrameDone(std::string& out) {
  m_inFrame = false;
  const size_t units = size_t{m_frame[1]} << 8 | m_frame[2];
  if (units == 0) {  // the end record
    out += static_cast<char>(kOk);
    if (m_state == State::kPflRecords) {
      m_state = State::kSflStarting;
    } else if (m_state == State::kData) {
      m_state = State::kWriting;
      m_endOks = 0;
      // The OK just added is removed, so an end record in kData gets no immediate answer; Tick
      // sends the OK_CODEs instead.
      out.pop_back();  // the flash write answers on its own ticks
    }
    return;
  }
  const uint32_t address = Big32(&m_frame[3]);
  if (m_state == State::kEraseRecord) {
    Erase(address, Big32(&m_frame[7]), out);
    return;
  }
  // The data follows the two address units. For example, units 0x102 gives 2 * 0x100 = 512 bytes.
  DataRecord(address, &m_frame[7], 2 * (units - 2), out);
}

void LoaderEngine::Erase(uint32_t start, uint32_t end, std::string& out) {
  // Rounded up to whole sectors and capped at 255, because the count goes out as one byte. For
  // example, 0x18000 bytes gives 2 sectors.
  const uint32_t bytes = end > start ? end - start : 0;
  const uint32_t sectors = std::min<uint32_t>((bytes + kSectorBytes - 1) / kSectorBytes, 255);
  // Ranges below the flash base are answered but not written. The erase fills the image with 0xFF.
  if (start >= kFlashBase && bytes > 0) {
    const std::vector<uint8_t> erased(bytes, 0xFF);
    WriteFlash(start, erased.data(), erased.size());
  }
  out += static_cast<char>(kOk);
  out += static_cast<char>(kErase);
  out += static_cast<char>(sectors);
  out.append(sectors, static_cast<char>(kSectorErased));
  out += static_cast<char>(kOk);
  m_state = State::kData;
}

void LoaderEngine::DataRecord(uint32_t address, const uint8_t* data, size_t bytes, std::string& out) {
  // SFL records are acknowledged but not stored.
  if (m_state == State::kPflRecords) {  // the SFL, into RAM
    out += static_cast<char>(kOk);
    out += static_cast<char>(kRecWait);
    return;
  }
  // Data records in any other state get no answer.
  if (m_state != State::kData) return;
  // m_refused is cleared by StartWhole, so refuseRecords applies to each load afresh.
  if (m_faults.refuseAllRecords || m_refused < m_faults.refuseRecords) {
    ++m_refused;
    out += static_cast<char>(kBadSum);
    return;
  }
  if (address >= kFlashBase) WriteFlash(address, data, bytes);
  out += static_cast<char>(kOk);
  if (!m_faults.oneOkPerRecord) out += static_cast<char>(kOk);
}

void LoaderEngine::WriteFlash(uint32_t address, const uint8_t* data, size_t bytes) {
  // The file is opened for each write and created if absent. An open or write that does not
  // succeed is not reported to the caller.
  const int fd = ::open(m_flashPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // For example, address 0x10008000 maps to file offset 0x8000.
  const off_t offset = static_cast<off_t>(address - kFlashBase);
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::pwrite(fd, data + done, bytes - done, offset + static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace loadersim
