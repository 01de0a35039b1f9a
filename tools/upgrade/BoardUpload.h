// One board's load (the per-board work of Harlin): connect to the running
// firmware and its primary flash loader, send the secondary flash loader,
// then erase and program the flash through it.
#pragma once

#include <cstdint>
#include <span>

#include "tools/upgrade/HarlinLog.h"
#include "tools/upgrade/ImageCheck.h"
#include "tools/upgrade/LoaderLink.h"

namespace upgrade {

// Board result codes.
enum BoardResult : int {
  kBoardOk = 0,
  kBoardPortFailed = 2,
  kBoardImageOpen = 3,
  kBoardImageCheck = 4,
  kBoardImageRead = 5,
  kBoardRateRefused = 6,
  kBoardIntermediateRate = 7,
  kBoardNoDefaultSfl = 8,
  kBoardThread = 9,
  kBoardTimeout = 10,
  kBoardProgramFailed = 11,
  kBoardSfl = 13,
  kBoardCopy = 14,
  kBoardSflNotStarted = 15,
  kBoardBadVersion = 16,
};

// What every board thread shares, read-only while they run.
struct LoaderSettings {
  uint32_t uploadRate = 115200;
  uint8_t uploadRateIndex = 9;
  uint32_t pflRate = 115200;
  uint32_t preuploadRate = 115200;
  uint32_t initialRate = 230400;
  uint32_t blockWords = 2048;
  bool forceBoot = false;
  std::span<const uint8_t> sfl;  // the SFL image, sizeCode bytes
  ImageLayout layout;
};

// One board's cells.
struct BoardState {
  int index = 0;                // 0-based
  const char* portName = "";    // "COM4:", for log lines
  LoaderLink* link = nullptr;   // null when the port did not open
  ImageCopy* copy = nullptr;    // null when no copy could be made
  int result = kBoardOk;
  uint16_t pflVersion = 0;
  uint16_t sflVersion = 0;

  // Sets the result code unless a first failure set it already.
  void Fail(int code) {
    if (result == kBoardOk) result = code;
  }
};

// Refused flash records are sent again at most this many times.
inline constexpr int kMaxRecordResends = 10;
// The PFL dialogue ends after this many bytes without the loader moving on.
inline constexpr int kMaxDialogueBytes = 200;

// Reads bytes (0.5 s each) until one equals `code` (true) or `ms` have passed
// since the call; logs every byte "z-> ...".
bool wait_for_code(LoaderLink& link, HarlinLog& log, uint8_t code, uint32_t ms);

bool connect_pfl(BoardState& board, const LoaderSettings& settings, HarlinLog& log);
bool upload_sfl(BoardState& board, const LoaderSettings& settings, HarlinLog& log);
bool program_flash(BoardState& board, const LoaderSettings& settings, HarlinLog& log);

// The whole sequence; true when the board was loaded (board.result stays 0).
bool board_upload(BoardState& board, const LoaderSettings& settings, HarlinLog& log);

}  // namespace upgrade
