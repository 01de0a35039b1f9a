// What the base output commands (BAS, CMR, DBN, MSM, ATD, RTC, CPD) share:
// the base-mode test, the period rules and the board command they send.
#pragma once

#include <cstdint>
#include <string>

// The board's port letter in every base output command, and the port letter
// of the board's KELP observation data.
inline constexpr char kBoardOutputPort = 'A';
inline constexpr char kKelpDataPort = 'Z';

// True when the receiver is a base (`fct_mode` "BAS").
bool IsBaseMode();

// True when the period truncated to a whole number lies in 0..max (a negative
// period below -1 or a NaN does not).
bool BasePeriodWithin(double period, uint32_t max);
bool IsWholeSeconds(double period);
// period x 100 truncated is a multiple of 10 and equals period x 100.
bool IsWholeTenths(double period);
// The period in tenths of a second, truncated.
uint32_t PeriodTenths(double period);
// The rate rule of RTC and ATD: at most 1800 s; 0 off; from 0.1; whole
// seconds from 1, whole tenths below (exactly 0.5 on model 3).
bool RtcPeriodAccepted(double period, uint32_t model);
// "OFF" for 0 tenths, "ON,<s>" from a second up, else "ON,<s.s>".
std::string RateTail(uint32_t tenths, double period);

// Formats a board command (no line end: CR LF is added), writes it to port
// 'G', logs "Send to GNSS : <command>" and pauses 50 ms; not waited for.
void SendBaseCommand(const char* format, ...) __attribute__((format(printf, 1, 2)));
