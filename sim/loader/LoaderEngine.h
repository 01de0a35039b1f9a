// The board's loaders as the host sees them over the line: the running
// firmware's entry into its primary flash loader (PFL), the SFL records it
// takes into RAM, the SFL's rate frame, version and type answers, the flash
// erase and the flash records, written into a flash image file.
//
// Written from the loaders' byte protocol alone. Where the protocol leaves
// the board's side open this loader chooses:
//   - a good flash record is answered with two OK_CODEs: the host reads one
//     answer byte, then waits for an OK_CODE;
//   - after the erase request a 'U' from the host gets no answer; records do;
//   - the end record is answered with three OK_CODEs, one per tick, as the
//     flash is written; then the board restarts into its firmware.
// Repeated bytes ('w' while waiting for a record, 0xAA 0x95 until the rate
// frame, HELLO while the SFL is idle) go out on each Tick().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace loadersim {

struct LoaderFaults {
  bool neverAnswerD = false;         // the PFL stays silent
  bool pflVersionBit15 = false;      // PFL version with bit 15 set
  int pflVersion = 0x0101;           // the PFL's own version (major << 8 | minor)
  int sflMinor = 3;                  // 1 or 2: an old SFL
  bool refuseRate = false;           // 0x97 to the rate frame
  bool silentAfterSfl = false;       // '6', then silence: the SFL never runs
  bool hangUpAfterSflStart = false;  // '6', then the line drops at SIGUSR1 (the host cannot set its rate)
  int refuseRecords = 0;             // refuse this many flash records of each load with 0x81, then accept
  bool refuseAllRecords = false;
  bool oneOkPerRecord = false;       // a good record gets one OK_CODE only
  bool failAtEnd = false;            // 0x84 after the end record
  bool silentAfterEnd = false;       // two OK_CODEs only after the end record
  bool versionWithoutV = false;      // "$VER" answer without 'v'
};

// Reads a fault script: one switch per line ("never-answer-d",
// "pfl-version-bit15", "pfl-version 0x0105", "sfl-minor 2", "refuse-rate",
// "silent-after-sfl", "hang-up-after-sfl-start", "refuse-records 3", "refuse-all-records",
// "one-ok-per-record", "fail-at-end", "silent-after-end",
// "version-without-v"); '#' starts a comment. False with *error on a bad line.
bool ReadFaultScript(const std::string& text, LoaderFaults* faults, std::string* error);

class LoaderEngine {
 public:
  enum class State {
    kFirmware,     // running firmware
    kPfl,          // the PFL answers 'D'
    kPflRecords,   // SFL records into RAM
    kSflStarting,  // '6' to the next poke
    kSflRunning,   // 0xAA 0x95 until the rate frame
    kUpload,       // at the upload rate: HELLO, versions, type
    kErase,        // 'U' came: erase request next
    kEraseRecord,  // the erase record next
    kData,         // flash records
    kWriting,      // the OK_CODEs of the flash write
  };

  LoaderEngine(std::string flashPath, LoaderFaults faults);
  void SetFaults(const LoaderFaults& faults) { m_faults = faults; }

  // The running firmware was told "$PQRVS,PFL,UPL": the PFL takes the line.
  void EnterLoader();
  // Power was taken away: the board starts in its firmware again.
  void PowerLost();

  // Bytes from the host; answers are appended to out.
  void Receive(const uint8_t* data, size_t count, std::string& out);
  // One tick of the loader's clock (a few hundred milliseconds).
  void Tick(std::string& out);

  State CurrentState() const { return m_state; }
  bool InLoader() const { return m_state != State::kFirmware; }
  // True once after a complete load, when the board restarts.
  bool TakeRestart();
  // Whether the host announced PFL programming (0x07) in this load.
  bool PflProgrammed() const { return m_pflProgrammed; }
  int LoadsCompleted() const { return m_loads; }

  // "$PQRVQ,RID" seen while running firmware; the caller answers it.
  bool TakeIdentityQuery();

  // True once when the line is to drop: the caller hangs it up as soon as
  // the host has taken the bytes already sent.
  bool TakeHangUp();

 private:
  void StartWhole();
  void ReceiveByte(uint8_t byte, std::string& out);
  void FirmwareByte(uint8_t byte);
  void FrameByte(uint8_t byte, std::string& out);
  void FrameDone(std::string& out);
  void EndFrame(uint8_t answer, std::string& out);
  void DataRecord(uint32_t address, const uint8_t* data, size_t bytes, std::string& out);
  void Erase(uint32_t start, uint32_t end, std::string& out);
  void WriteFlash(uint32_t address, const uint8_t* data, size_t bytes);
  void SendVersion(bool pfl, std::string& out) const;

  std::string m_flashPath;
  LoaderFaults m_faults;
  State m_state = State::kFirmware;
  std::string m_text;  // running firmware: the current sentence
  bool m_identityQuery = false;
  bool m_hangUp = false;
  bool m_restart = false;
  bool m_pflProgrammed = false;
  int m_loads = 0;
  int m_refused = 0;
  int m_endOks = 0;

  // A frame being received.
  bool m_inFrame = false;
  std::vector<uint8_t> m_frame;
  int m_frameIdleTicks = 0;
};

}  // namespace loadersim
