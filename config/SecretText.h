// How a stored secret (a password, a PIN) is shown in answers and listings:
// as it is only where the user is logged in; elsewhere a set secret reads
// kMaskedSecret and an empty one reads empty. The Bluetooth PIN "-1" says
// that no PIN is set (the PIN is off): it is no secret and reads as it is.
//
// A setting whose secret field is exactly the mask keeps the stored secret
// (the rest of the setting applies as usual): an answer or a listing sent
// back as it was shown never replaces a secret with its mask.
#pragma once

#include <cstring>
#include <string>

// The mask: the same length whatever the secret's, and plain field
// characters only (no '*', ',', '$', CR or LF), so that a reader that ends a
// sentence's data at its first '*' still finds the checksum there.
inline constexpr const char* kMaskedSecret = "########";

// Whether a secret field of a setting is the mask: the handler then keeps
// the stored secret.
inline bool IsMaskedSecret(const char* value) { return value != nullptr && std::strcmp(value, kMaskedSecret) == 0; }

inline const char* ShownSecret(const std::string& secret, bool loggedIn) {
  if (loggedIn || secret.empty()) return secret.c_str();
  return kMaskedSecret;
}

inline constexpr const char* kBluetoothPinOff = "-1";

inline const char* ShownBluetoothPin(const std::string& pin) {
  return pin == kBluetoothPinOff ? pin.c_str() : ShownSecret(pin, false);
}
