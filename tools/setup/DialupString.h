// Dunmere's dialog: the modem initialisation string of the Bluetooth dial-up
// profile, value "3" of HKLM "\Drivers\Unimodem\Init".
#pragma once

#include <string>

#include "platform/Registry.h"

namespace setup {

inline constexpr const char* kDialupKey = "\\Drivers\\Unimodem\\Init";
inline constexpr const char* kDialupValue = "3";
inline constexpr const char* kDefaultDialupString = "AT+CGDCONT=1,\"IP\",\"APN\"<cr>";
inline constexpr size_t kMaxDialupString = 128;

inline constexpr const char* kDescription =
    "Edit and Save dialup string to allow internet connection via a Bluetooth-enabled Dialup Network Profile.";
inline constexpr const char* kLabelDefault = "Default dialup string.";
inline constexpr const char* kLabelCurrent = "Current dialup string.";

class CModemInitDlg {
 public:
  // Opens the key and reads the value.
  void OnInitDialog();

  const std::string& Text() const { return m_text; }
  const char* Label() const { return m_label; }

  // Why a line cannot be saved ("" when it can): longer than 128
  // characters, or holding a control character.
  static std::string Refusal(const std::string& text);

  // Stores the text: creates the key when it is not open, sets an empty
  // value first when none was read. Failures are silent.
  void OnSave(const std::string& text);

 private:
  platform::RegistryKey m_key;
  bool m_keyOpen = false;
  bool m_valueRead = false;
  std::string m_text;
  const char* m_label = kLabelDefault;
};

// The program: the dialog on the terminal or over standard input.
int RunDunmere();

}  // namespace setup
