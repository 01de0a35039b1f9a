// Installs the radio drivers: the port streams create them by radio type.
#pragma once

#include <cstdint>
#include <memory>

class CRadio;
class CGNSSStream;
class CGNSSLinkProtocol;

// The driver of a radio type for a port (Init done), or null for a type
// without driver.
std::unique_ptr<CRadio> CreateRadioDriver(uint32_t radioType, uint8_t letter, CGNSSStream* owner,
                                          CGNSSLinkProtocol& link);

// Hands CreateRadioDriver to the streams (SetRadioFactory).
void InstallRadioDrivers();
