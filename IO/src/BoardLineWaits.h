// How long writers wait for room on the way to the GNSS board's line.
//
// Every write to a serial line is one or more mails of its write mailbox;
// the write task empties it onto the device, one mail at a time, bounded by
// the line's write time-out (a constant and so much a byte). A writer that
// finds the mailbox full waits as long as the mail ahead may take.
//
// Corrections share the board's line with the board's sentences, which the
// write task paces half a second apart: while the start-up configuration
// runs, a correction waits behind them. The tasks on the corrections' way
// (a port's read task posting to mailbox 9, the Dgps in task posting to
// mailbox 12) therefore wait as long as the board's line may hold up the
// task ahead of them, so that a correction is delayed there, not dropped.
// Only a line that stays blocked longer loses corrections (counted, logged
// and alarm 24). None of these waits outlasts the service: once its stop
// begins they give up at once (runtime/ServiceStop.h), and the board's line
// is left to the stop's own sentences.
#pragma once

#include <cstdint>

// The write time-out of a configured serial line.
inline constexpr uint32_t kSerialWriteMsPerByte = 2;
inline constexpr uint32_t kSerialWriteConstantMs = 5000;

// The payload of one write mail of the board's line.
inline constexpr uint32_t kBoardWriteMailBytes = 1050;

// How long a writer waits for room in a full write mailbox of
// `payload`-byte mails: the line's write time-out of one full mail.
constexpr uint32_t SerialWriteWaitMs(uint32_t payload) {
  return kSerialWriteConstantMs + kSerialWriteMsPerByte * payload;
}

// How long the DgpsOutGNSS task may stay in one write to the board's line:
// the turn of a writer that holds the line (the configuration run) and its
// own turn.
inline constexpr uint32_t kBoardLineHoldMs = 2 * SerialWriteWaitMs(kBoardWriteMailBytes);

// The Dgps in task's wait for room in mailbox 12 and a port read task's wait
// for room in mailbox 9: each covers the task ahead of it.
inline constexpr uint32_t kDgpsOutGnssPostWaitMs = kBoardLineHoldMs + 500;
inline constexpr uint32_t kDgpsInPostWaitMs = kDgpsOutGnssPostWaitMs + 500;
