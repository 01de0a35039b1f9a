/*
 * Drives the KVL radio through a request with text sentences. DropToCommandMode sends the
 * identification and waits, ProcessResponse advances one state per answer, QuerySettings or
 * WriteSettings asks for the MSK report, and ReturnToDataMode clears the link's waiting flags and
 * ends the request. Reported frequencies are mapped to channels of the shared channel table, which
 * can gain a channel and be saved to its file. Describe then copies the channel, the version and
 * the table's in-range frequencies into the configuration at this port's radio index.
 */
#include "net/radio/RadioKVL.h"

#include <cstdio>
#include <cstring>

#include "IO/src/RadioAnswers.h"
#include "config/ConfigKeys.h"
#include "net/radio/RadioChannelTable.h"
#include "runtime/Trace.h"

// The request: the identification answer (event 1 in state 1) enters
// command mode; a query asks for the MSK report and ends with it; a write
// sends the new frequency, asks for the report and ends the radio's command
// mode with "$ZUDO,TDMODE,1". The end of the request needs no answer from the
// radio: ReturnToDataMode ends it (ACK, or NAK after an error).

namespace {

// Pauses in milliseconds: before the first identification, between the two identifications, and
// after a frequency write before the report is requested.
constexpr uint32_t kSettleMs = 100;
constexpr uint32_t kIdentGapMs = 1;
constexpr uint32_t kMskPauseMs = 1000;
// Fixed link speed and protocol code that Describe stores; the speed matches the 4800 sent in the
// MSK sentence.
constexpr uint32_t kKvlLinkSpeed = 4800;
constexpr uint8_t kKvlProtocol = 2;

}  // namespace

CRadioKVL::CRadioKVL(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link) : CRadio(owner, letter, link) {
  m_type = kRadioKVL;
}

// Clears the request state and makes sure the table is loaded, then records the type as KVL in the
// configuration at once, before any query has succeeded.
void CRadioKVL::Init() {
  m_step = 0;
  m_error = 0;
  m_source = kSourceNone;
  m_channel = kNoChannel;
  m_frequency = 0;
  m_version[0] = '\0';
  EnsureRadioChannelTableLoaded();
  cfg::Set(cfg::typeTD::typeTD, "KVL", RadioIndexFromPort(m_letter));
}

// Clears both waiting flags on the link and then the base state; m_step goes back to 0 so that
// QuerySettings and WriteSettings accept the next request.
void CRadioKVL::Reset() {
  if (m_link != nullptr) {
    m_link->SetAwaitingIdentification(false);
    m_link->SetAwaitingMsk(false);
  }
  CRadio::Reset();
  m_step = 0;
}

// Pass-through requests are refused outright. A write takes the configured channel only when bit 0
// of the change mask is set; otherwise m_channel keeps its earlier value, and WriteSettings uses
// that.
CGNSSStatus CRadioKVL::ApplyNewSettings(const CGNSSRadioRequest& request, uint8_t port) {
  if (request.kind == kRadioRequestPassThrough) return CGNSSStatusRefused;
  const CGNSSStatus status = CRadio::ApplyNewSettings(request, port);
  if (status != CGNSSStatusOk) return status;
  m_step = 0;
  m_error = 0;
  m_source = kSourceNone;
  m_frequency = 0;
  if (request.kind == kRadioRequestWrite && (request.changeMask & 0x01) != 0) {
    m_channel = m_settings.channel;
    m_source = kSourceConfigured;
    TracePrintf("KVL NEW CHANNEL %d\n", m_channel);
  }
  return status;
}

void CRadioKVL::SendLine(const char* text) const {
  WriteRadio(text);
  WriteRadio("\r\n");
}

// The link is marked as awaiting identification before anything is sent; the identification goes
// out twice, 1 ms apart, and the driver waits in the Enter state.
CGNSSStatus CRadioKVL::DropToCommandMode() {
  if (m_requestKind == kRadioRequestPassThrough) return CGNSSStatusRefused;
  TracePrintf("KVL DropToCommandMode\r\n");
  SetLinkIdle(false);
  Pause(kSettleMs);
  if (m_link != nullptr) m_link->SetAwaitingIdentification(true);
  SendLine("$ZUDO,IDENT");
  Pause(kIdentGapMs);
  SendLine("$ZUDO,IDENT");
  m_state = kRadioStateEnter;
  return CGNSSRadioWait;
}

// Only the first step sends the request; ProcessResponse raises m_step, so a second call within
// the same request is refused.
CGNSSStatus CRadioKVL::QuerySettings() {
  if (m_step != 0) return CGNSSStatusRefused;
  if (m_link != nullptr) m_link->SetAwaitingMsk(true);
  SendLine("$GPCRQ,MSK");
  return CGNSSRadioWait;
}

// The frequency is taken from the table at m_channel and m_selector (transmit by default); having
// no channel, or a channel without that frequency, raises the channel alarm and refuses the write.
CGNSSStatus CRadioKVL::WriteSettings() {
  if (m_step != 0) return CGNSSStatusRefused;
  EnsureRadioChannelTableLoaded();
  const uint32_t hz = m_channel == kNoChannel ? 0 : RadioChannelTable().GetFrequency(m_channel, m_selector);
  if (hz == 0) {
    Alarm(CGNSSAlarmRadioChannel);
    return CGNSSStatusRefused;
  }
  char sentence[48];
  // Hz become kHz with one decimal: 446,775,000 Hz gives 446775.0, so the line sent is
  // "$GPMSK,446775.0,M,4800,M,1.0", which fits the 48-byte buffer.
  const double khz = hz / 1000.0;
  TracePrintf("KVL frequency %7.1lf\r\n", khz);
  std::snprintf(sentence, sizeof sentence, "$GPMSK,%7.1lf,M,4800,M,1.0", khz);
  SendLine(sentence);
  Pause(kMskPauseMs);
  if (m_link != nullptr) m_link->SetAwaitingMsk(true);
  SendLine("$GPCRQ,MSK");
  return CGNSSRadioWait;
}

// Enter moves on at once; Query and Write raise m_step so that the send methods refuse a repeat,
// and Write also sends TDMODE,1 to end command mode before moving on.
CGNSSStatus CRadioKVL::ProcessResponse() {
  switch (m_state) {
    case kRadioStateEnter: return CGNSSRadioNextState;
    case kRadioStateQuery: ++m_step; return CGNSSRadioNextState;
    case kRadioStateWrite:
      ++m_step;
      SendLine("$ZUDO,TDMODE,1");
      return CGNSSRadioNextState;
    default: return CGNSSStatusRefused;
  }
}

// Ends the request as answered without waiting for the radio, after clearing both flags so that
// identification and MSK sentences are no longer expected.
CGNSSStatus CRadioKVL::ReturnToDataMode() {
  if (m_link != nullptr) {
    m_link->SetAwaitingIdentification(false);
    m_link->SetAwaitingMsk(false);
  }
  EndRequest(CGNSSRadioEventAnswer);
  return CGNSSStatusOk;
}

// A frequency the radio reports reuses a channel that already holds it. Otherwise it is set under
// m_selector at the first free channel, and the table is saved as read from the radio. Example:
// with only channel 0 in use, 450,000,000 Hz lands in channel 1, and m_channel becomes 1. A full
// table sets m_error, which makes Describe skip.
void CRadioKVL::SetFrequencyAndRate(uint32_t hz, uint32_t /*bitRate*/) {
  m_frequency = hz;
  CRadioChannelTable& table = RadioChannelTable();
  EnsureRadioChannelTableLoaded();
  uint8_t channel = table.FindChannel(hz);
  if (channel == CRadioChannelTable::kNoChannel) {
    // A frequency the table does not hold goes to its first free channel.
    if (table.SetFrequency(m_selector, hz, CRadioChannelTable::kNoChannel) != CGNSSStatusOk) {
      Alarm(CGNSSAlarmRadioChannel);
      m_source = kSourceNone;
      m_error = 1;
      return;
    }
    table.SaveFromRadio(RadioChannelTablePath());
    channel = table.FindChannel(hz);
  }
  m_channel = channel;
  m_source = kSourceRadio;
}

// Null text stores an empty version; longer text is cut to 23 characters.
void CRadioKVL::StoreIdentification(const char* text, uint8_t /*region*/) {
  std::snprintf(m_version, sizeof m_version, "%s", text != nullptr ? text : "");
}

// Only a query without error whose channel came from the radio is written. Rows past the table's
// 16, and frequencies outside 410 to 470 MHz, are stored as 0; the count covers rows with either
// frequency nonzero.
void CRadioKVL::Describe(uint32_t /*event*/) {
  if (m_requestKind != kRadioRequestQuery || m_error != 0 || m_source != kSourceRadio) return;
  const uint32_t index = RadioIndexFromPort(m_letter);
  cfg::Set(cfg::typeTD::typeTD, "KVL", index);
  cfg::Set(cfg::configTD::channel, m_channel, index);
  cfg::Set(cfg::configTD::version, m_version, index);
  cfg::Set(cfg::configTD::protocolTD, kKvlProtocol, index);
  cfg::Set(cfg::configTD::linkspeed, kKvlLinkSpeed, index);
  cfg::Set(cfg::configTD::sensitivity, "OFF", index);
  cfg::Set(cfg::configTD::validity, 2, index);
  cfg::Set(cfg::channelsTD::typeTableTD, "NONE", index);
  const CRadioChannelTable& table = RadioChannelTable();
  uint32_t count = 0;
  const uint32_t elements = cfg::channelsTD::receive_frq.elements;
  for (uint32_t c = 0; c < elements; ++c) {
    uint32_t rx = c < CRadioChannelTable::kChannels ? table.GetFrequency(c, CRadioChannelTable::kReceive) : 0;
    uint32_t tx = c < CRadioChannelTable::kChannels ? table.GetFrequency(c, CRadioChannelTable::kTransmit) : 0;
    if (rx < kLowestHz || rx > kHighestHz) rx = 0;
    if (tx < kLowestHz || tx > kHighestHz) tx = 0;
    cfg::Set(cfg::channelsTD::receive_frq, rx, index, c);
    cfg::Set(cfg::channelsTD::transmit_frq, tx, index, c);
    if (rx != 0 || tx != 0) ++count;
  }
  cfg::Set(cfg::channelsTD::nb_channel, count, index);
}
