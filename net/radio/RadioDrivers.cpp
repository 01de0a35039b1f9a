/*
 * Maps a radio type number to its driver object and registers that mapping as the streams' radio
 * factory, so a port stream that asks for a driver by type gets one that is already initialised.
 */
#include "net/radio/RadioDrivers.h"

#include "IO/src/RadioAnswers.h"
#include "net/radio/RadioADL.h"
#include "net/radio/RadioAT.h"
#include "net/radio/RadioAutoDetect.h"
#include "net/radio/RadioKVL.h"
#include "net/radio/RadioPDL.h"

std::unique_ptr<CRadio> CreateRadioDriver(uint32_t radioType, uint8_t letter, CGNSSStream* owner,
                                          CGNSSLinkProtocol& link) {
  std::unique_ptr<CRadio> radio;
  // Each known type gets a driver bound to the same owner stream, port letter and link; any other
  // type returns null before Init runs, so callers must check for null.
  switch (radioType) {
    case kRadioPDL: radio = std::make_unique<CRadioPDL>(owner, letter, &link); break;
    case kRadioAutoDetect: radio = std::make_unique<CRadioAutoDetect>(owner, letter, &link); break;
    case kRadioADL: radio = std::make_unique<CRadioADL>(owner, letter, &link); break;
    case kRadioKVL: radio = std::make_unique<CRadioKVL>(owner, letter, &link); break;
    case kRadioKDL: radio = std::make_unique<CRadioKDL>(owner, letter, &link); break;
    case kRadioLFE: radio = std::make_unique<CRadioLFE>(owner, letter, &link); break;
    case kRadioLFA: radio = std::make_unique<CRadioLFA>(owner, letter, &link); break;
    default: return nullptr;
  }
  radio->Init();
  return radio;
}

void InstallRadioDrivers() { SetRadioFactory(CreateRadioDriver); }
