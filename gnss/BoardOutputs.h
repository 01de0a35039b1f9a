// Switching single board outputs outside the full configuration sequence:
// the base's correction outputs (RTCM 2, RTCM 3 with MSM, CMR, CMR+, KELP
// differential data, DBN), single navigation-data outputs, and the board's
// internal data logging (ATL) with its optional script "atl.ini" on the
// recording volume. Every sentence goes to port 'G' and is followed by a
// 50 ms pause. The acknowledged all-outputs-off command and the device-kind
// tests are in gnss/BoardControl.h.
#pragma once

#include <cstdint>

// Correction output kinds (the base output definitions 0 to 5, and 6 for
// every correction output).
enum BoardCorrectionKind : uint32_t {
  kCorrectionRtcm2 = 0,
  kCorrectionRtcm3 = 1,
  kCorrectionCmr = 2,
  kCorrectionCmrPlus = 3,
  kCorrectionKelp = 4,
  kCorrectionDbn = 5,
  kCorrectionAll = 6,
};

// Switches one kind of correction output on (from the stored base message
// rates) or off; kind 6 switches every one off whatever `on` says.
void SetGnssCorrectionOutputs(uint32_t kind, bool on);

// The rows and output slots of the KELP output settings (instances and
// elements of `kelp_output_message`) and the rows of the raw output
// settings (instances of `raw_output_message`, the same 20 slots).
inline constexpr uint32_t kKelpRows = 8;
inline constexpr uint32_t kKelpRowNav = 4;
inline constexpr uint32_t kKelpRowRnx = 7;
inline constexpr uint32_t kKelpSlots = 20;
inline constexpr uint32_t kRawOutputRows = 11;

// The output settings whose starts are counted.
enum class OutputStartList : uint32_t { kKelp, kRaw };

// Each start of a port's output (its switch going from off to on), as the
// command that sets it notes it, before it writes the switch: a count per
// list, row and slot. The tasks that act on a start read the switches only
// now and then (Gnssout when a mail comes, the board configuration at its
// run); the count tells them of a start whose off they never saw, whatever
// the gap.
void NoteOutputStart(OutputStartList list, uint32_t row, uint32_t slot);
uint32_t OutputStarts(OutputStartList list, uint32_t row, uint32_t slot);
// The starts of a row over all its slots.
uint32_t OutputRowStarts(OutputStartList list, uint32_t row);

// The board's navigation data asked for again (a new recording file wants
// them), while the board is configured: counted, and sent by the
// configuration's next run, which reads the count with the KELP NAV starts.
// The run that switches the output on or off anyway sends that switch
// alone, so that a file never gets the data twice from one start.
void AskGnssNavDataAgain();
uint32_t GnssNavDataAsks();

// Only while the board is configured.
void EnableGnssNavOutput();
void EnableGnssAlmanacOutput();
// Raw navigation sentence of index 3 (SNV) to 9 (ION); others do nothing.
void EnableGnssRawNavData(uint32_t index);

// Internal logging: state "ON", "AUT" or "OFF", way 0..2, period in seconds.
void SetGnssInternalLogging(const char* state, uint32_t way, double periodS);
// The configuration run's last step: switches the board's internal logging
// off, unless logging was switched on (the internal-logging flag), which
// then goes on. True when it switched it off. Taken as one step with
// SetGnssInternalLogging, so that logging switched on meanwhile by the
// recording task is never switched off behind it.
bool SwitchGnssInternalLoggingOffUnlessOn();

// True when "atl.ini" can be opened on the present recording volume.
bool HasAtlScript();
// Sends the script's "$" lines for the state "ON" or "OFF" (each one
// sentence; a line longer than kAtlLineMax is skipped and logged).
void RunAtlScript(const char* state);
// The longest script line sent, in characters before its line end.
inline constexpr uint32_t kAtlLineMax = 253;
