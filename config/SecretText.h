// How a stored secret (a password, a PIN) is shown in answers and listings:
// as it is only where the user is logged in; elsewhere a set secret reads
// kMaskedSecret and an empty one reads empty. The Bluetooth PIN "-1" says
// that no PIN is set (the PIN is off): it is no secret and reads as it is.
#pragma once

#include <string>

// The mask: the same length whatever the secret's, and plain field
// characters only (no '*', ',', '$', CR or LF), so that a reader that ends a
// sentence's data at its first '*' still finds the checksum there.
inline constexpr const char* kMaskedSecret = "########";

inline const char* ShownSecret(const std::string& secret, bool loggedIn) {
  if (loggedIn || secret.empty()) return secret.c_str();
  return kMaskedSecret;
}

inline constexpr const char* kBluetoothPinOff = "-1";

inline const char* ShownBluetoothPin(const std::string& pin) {
  return pin == kBluetoothPinOff ? pin.c_str() : ShownSecret(pin, false);
}
