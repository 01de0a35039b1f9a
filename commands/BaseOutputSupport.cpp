/*
 * Holds the checks and text shared by the base output commands. IsBaseMode reads the stored
 * function mode. The period helpers combine in RtcPeriodAccepted, which bounds the period, accepts
 * zero, and then splits whole seconds from tenths. RateTail turns tenths into the command's tail.
 * SendBaseCommand pauses only after a send that succeeded.
 */
#include "commands/BaseOutputSupport.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "commands/GnssCommandSupport.h"
#include "config/ConfigKeys.h"
#include "gnss/BoardChannel.h"

bool IsBaseMode() { return cfg::Is(cfg::fonction_base_rover_DGPS::fct_mode, "BAS"); }

bool BasePeriodWithin(double period, uint32_t max) {
  // Truncation lets a period just above max through, and the -1.0 bound lets small negatives
  // through: for max 1800, 1800.9 truncates to 1800 and passes, and -0.5 truncates to 0 and
  // passes.
  return period > -1.0 && std::trunc(period) <= static_cast<double>(max);
}

bool IsWholeSeconds(double period) { return period == std::trunc(period); }

bool IsWholeTenths(double period) {
  const double hundredths = period * 100.0;
  // For example, 0.5 gives 50, a multiple of 10, so it passes; 0.25 gives 25 and fails.
  return hundredths >= 0.0 && hundredths == std::trunc(hundredths) && static_cast<uint32_t>(hundredths) % 10 == 0;
}

uint32_t PeriodTenths(double period) { return period > 0.0 ? static_cast<uint32_t>(period * 10.0) : 0; }

bool RtcPeriodAccepted(double period, uint32_t model) {
  if (!BasePeriodWithin(period, 1800)) return false;
  if (period == 0.0) return true;
  if (period < 0.1) return false;
  if (period >= 1.0) return IsWholeSeconds(period);
  // Below one second, model 3 takes only 0.5; other models take any whole tenth, such as 0.2.
  return model == 3 ? period == 0.5 : IsWholeTenths(period);
}

std::string RateTail(uint32_t tenths, double period) {
  char text[32];
  if (tenths == 0) return "OFF";
  // Ten tenths or more print as whole seconds: 2.0 gives "ON,2", while 0.5 gives "ON,0.5".
  if (tenths >= 10) {
    std::snprintf(text, sizeof text, "ON,%d", static_cast<int>(static_cast<uint32_t>(period)));
  } else {
    std::snprintf(text, sizeof text, "ON,%.1f", period);
  }
  return text;
}

void SendBaseCommand(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool sent = gnsscmd::SendToBoardV(format, args);
  va_end(args);
  if (sent) BoardPause(kBoardSentencePauseMs);
}
