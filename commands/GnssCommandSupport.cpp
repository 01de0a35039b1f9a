/*
 * Gathers the helpers that the GNSS keyword handlers share: the receiver model, forwarding and
 * tracing sentences to the board, formatting replies, writing plain name listings with paced
 * pauses, and finding the reference station being received. The board path formats a sentence,
 * adds CR LF and hands it to SendBoardSentence without waiting. The station lookup reads the
 * newest site record from the epoch store and looks up its station number in the differential
 * input statistics.
 */
#include "commands/GnssCommandSupport.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "IO/command/Dispatch.h"
#include "app/LogManager.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ReceiverHooks.h"
#include "corrections/dgps/RtcInputStats.h"
#include "gnss/BoardChannel.h"
#include "gnss/EpochStore.h"
#include "record/RecordTask.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace gnsscmd {

uint32_t Model() { return config::ReceiverModelCode(); }

void SignalRecordTask(uint32_t bit) {
  SignalTask(kRecordTaskId, bit);
}

CGNSSStream* StreamOf(char letter) { return GetStreamByPort(static_cast<uint8_t>(letter)); }

bool IsForwardableText(const char* text) {
  // A null text counts as forwardable, the same as an empty one.
  if (text == nullptr) return true;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == ',' || c == '"' || c == '*') return false;
  }
  return true;
}

bool SendToBoard(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool sent = SendToBoardV(format, args);
  va_end(args);
  return sent;
}

bool SendToBoardV(const char* format, va_list args) {
  char sentence[kBoardSentenceSize];
  // Two bytes are kept back for CR LF. With a buffer of S bytes, n is at most S-3, so the NUL
  // lands at S-1 at the latest, and a longer sentence is refused rather than cut short.
  const int n = std::vsnprintf(sentence, sizeof sentence - 2, format, args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof sentence - 2) return false;
  // The command path never waits for the board: no pause after the sentence.
  sentence[n] = '\r';
  sentence[n + 1] = '\n';
  sentence[n + 2] = '\0';
  if (!SendBoardSentence(sentence, 0)) return false;
  // The sentence with its CR LF: the trace line ends with it.
  TracePrintf("Send to GNSS : %s", sentence);
  return true;
}

CommandStatus Answer(CGNSSPortStream& port, const char* format, ...) {
  char text[200];
  va_list args;
  va_start(args, format);
  // Replies longer than 199 characters are cut short, and the format's return value is not
  // checked.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return port.SendAnswer(text, 1);
}

bool WritePlain(CGNSSPortStream& port, const char* text) { return WriteCommandAnswer(port, text) > 0; }

bool WriteNamePairs(CGNSSPortStream& port, std::span<const ListedName> names, uint32_t pauseMs) {
  for (size_t i = 0; i < names.size(); i += 2) {
    // The line holds two 32-character columns, CR LF and the NUL, which is 67 bytes.
    char line[2 * 32 + 3];
    if (i + 1 < names.size()) {
      std::snprintf(line, sizeof line, "%-32s%-32s\r\n", names[i].data(), names[i + 1].data());
    } else {
      std::snprintf(line, sizeof line, "%-32s\r\n", names[i].data());
    }
    if (!WritePlain(port, line)) return false;
    // The pacing gives way to the service's stop, which ends the list.
    if (pauseMs != 0 && runtime::Pause(runtime::StopOnlyWork(), pauseMs) != runtime::cWaitEnd::kTimeout) return false;
  }
  return true;
}

bool FindReceivedStation(CRtcStationInfo* out, bool trace) {
  uint16_t station = 0;
  if (gl_EpochStore != nullptr) {
    // With no epoch store, station 0 is looked up.
    gl_EpochStore->m_site.Inspect(0, [&station](const CGNSSSiteRecord& record) { station = record.m_stationNumber; });
  }
  const int index = GetRtcInputStats().FindReference(static_cast<int32_t>(station), out);
  // The traced value is the index plus one, so a failed lookup (-1) shows as 0.
  if (trace) TracePrintf("Search station with identifier %d ==> %08x\n", static_cast<int>(station),
                         static_cast<unsigned>(index + 1));
  return index >= 0;
}

// strnlen stops at `size`, so a name field that fills its buffer with no NUL is still read safely.
std::string StationName(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

bool ReceivedStation(std::string* antenna, std::string* receiver) {
  CRtcStationInfo station;
  if (!FindReceivedStation(&station)) return false;
  if (antenna != nullptr) *antenna = StationName(station.antennaName, sizeof station.antennaName);
  if (receiver != nullptr) *receiver = StationName(station.receiverName, sizeof station.receiverName);
  return true;
}

}  // namespace gnsscmd
