#include "app/LinkWatch.h"

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/AlarmManager.h"
#include "app/Receiver.h"
#include "config/ConfigKeys.h"
#include "net/ClientLink.h"
#include "net/GsmTask.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"

namespace {

// The link slots in the order of group 34's instances. Item 95 of the group
// (the port letter) reads 'E' in every instance by default, so the slots
// take their letters from their instances, as the links read them.
constexpr uint8_t kSlotLetters[CGNSSLinkWatch::kSlots] = {'E', 'P', 'Q'};

bool IsRover() { return cfg::Is(cfg::fonction_base_rover_DGPS::fct_mode, "ROV"); }

}  // namespace

void CGNSSLinkWatch::Minute() {
  const uint32_t period = cfg::Get(cfg::modem_watchdog::modem_timeout);
  const bool rover = IsRover();
  for (uint32_t i = 0; i < kSlots; ++i) {
    const uint8_t letter = kSlotLetters[i];
    Slot& slot = m_slots[i];
    CGNSSConnection* link = GetConnectionByPort(letter);
    if (link == nullptr || link->GetLinkState() == 0) {
      slot = Slot{};
      continue;
    }
    const uint32_t received = link->receiveCount.load();
    if (received != slot.lastReceive) slot.tested = false;
    if (rover && link->GetPsdSocket() != kLinkModeFtp && received == slot.lastReceive && !slot.tested) {
      slot.tested = true;
      ConsolePrintf("test network connection\n");
      if (auto* port = dynamic_cast<CGNSSPortStream*>(GetStreamByPort(letter))) {
        port->ProcessCommand("$PQRVQ,GGA\r\n", 1);
      }
    }
    slot.lastReceive = received;
    if (!rover || period == 0 || ++slot.minutes < period) continue;
    slot.minutes = 0;
    if (received == slot.periodReceive) {
      ConsolePrintf("GSM Watchdog !!!!!!!!\n");
      if (cMailBox* gsm = GetMailBox(kGsmMailBoxId)) {
        // The Gsm task's form: param the link's letter, no requester.
        SendMailAux(gsm, gsm_mail::kDisconnect, letter, kGsmNoRequester, 0, nullptr);
      }
      const CGNSSStream* stream = GetStreamByPort(letter);
      const bool gsm = stream != nullptr && stream->CurrentPortType() == kPortTypeGsm;
      RaiseAlarm(gsm ? kAlarmGsmFailed : kAlarmEthFailed, kWatchdogSubCode);
    }
    slot.periodReceive = received;
  }
}
