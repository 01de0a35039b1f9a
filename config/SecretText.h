// How a stored secret (a password, a PIN) is shown in answers and listings:
// as it is only where the user is logged in; elsewhere a set secret reads
// "********" and an empty one reads empty. The Bluetooth PIN "-1" says that
// no PIN is set (the PIN is off): it is no secret and reads as it is.
#pragma once

#include <string>

inline constexpr const char* kMaskedSecret = "********";

inline const char* ShownSecret(const std::string& secret, bool loggedIn) {
  if (loggedIn || secret.empty()) return secret.c_str();
  return kMaskedSecret;
}

inline constexpr const char* kBluetoothPinOff = "-1";

inline const char* ShownBluetoothPin(const std::string& pin) {
  return pin == kBluetoothPinOff ? pin.c_str() : ShownSecret(pin, false);
}
