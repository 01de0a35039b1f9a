// The device's Bluetooth radio state as its stack publishes it: the DWORD
// "Bluetooth" under HKLM "System\State\Hardware", 11 while the radio is on,
// 8 while it is off. The stand-in's radio is on at every start of the
// service; another program switches it by writing the value (the service's
// watch of bits 0-1 then switches port C).
#pragma once

#include <cstdint>

namespace platform {

inline constexpr const char* kBluetoothStateKey = "System\\State\\Hardware";
inline constexpr const char* kBluetoothStateValue = "Bluetooth";
inline constexpr uint32_t kBluetoothRadioOn = 11;
inline constexpr uint32_t kBluetoothRadioOff = 8;

// Publishes the radio on (the stack's state at power-on): false when the
// registry could not be written.
bool PublishBluetoothRadioOn();

}  // namespace platform
