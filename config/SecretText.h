// How a stored secret (a password, a PIN) is shown in answers and listings:
// as it is only where the user is logged in; elsewhere a set secret reads
// "********" and an empty one reads empty.
#pragma once

#include <string>

inline constexpr const char* kMaskedSecret = "********";

inline const char* ShownSecret(const std::string& secret, bool loggedIn) {
  if (loggedIn || secret.empty()) return secret.c_str();
  return kMaskedSecret;
}
