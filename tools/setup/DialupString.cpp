/*
 * Keeps the dial-up string in a registry value. OnInitDialog reads it once. RunDunmere then shows
 * the label and reads lines until input ends, printing Refusal's reason for a bad line and passing
 * each accepted line to OnSave. The two flags set while reading decide whether saving must first
 * create the key or first set an empty value.
 */
#include "tools/setup/DialupString.h"

#include <cstdio>

#include "platform/LinePrompt.h"

namespace setup {

void CModemInitDlg::OnInitDialog() {
  m_keyOpen = m_key.Open(platform::RegistryRoot::kLocalMachine, kDialupKey) == 0;
  std::string value;
  if (m_keyOpen) m_valueRead = m_key.QueryString(kDialupValue, &value) == 0;
  // Only a value that starts with 'A' is shown as current; an empty or other value falls back to
  // the default.
  if (m_valueRead && !value.empty() && value[0] == 'A') {
    m_text = value;
    m_label = kLabelCurrent;
  } else {
    m_text = kDefaultDialupString;
    m_label = kLabelDefault;
  }
}

std::string CModemInitDlg::Refusal(const std::string& text) {
  if (text.size() > kMaxDialupString) return "Dial-up string longer than 128 characters: not saved";
  // Read as unsigned char, bytes above 0x7F are not refused; only bytes below 0x20 are.
  for (unsigned char c : text) {
    if (c < 0x20) return "Dial-up string with a control character: not saved";
  }
  return {};
}

void CModemInitDlg::OnSave(const std::string& text) {
  if (!m_keyOpen) m_keyOpen = m_key.Create(platform::RegistryRoot::kLocalMachine, kDialupKey) == 0;
  if (m_keyOpen && !m_valueRead) m_valueRead = m_key.SetString(kDialupValue, "") == 0;
  if (m_keyOpen) m_key.SetString(kDialupValue, text);
  m_text = text;
}

int RunDunmere() {
  CModemInitDlg dialog;
  dialog.OnInitDialog();
  std::printf("%s\n%s\n", kDescription, dialog.Label());
  platform::LinePrompt prompt;
  if (!prompt.OnTerminal()) std::printf("%s\n", dialog.Text().c_str());
  std::fflush(stdout);
  while (const std::optional<std::string> line = prompt.Read(dialog.Text())) {
    const std::string refusal = CModemInitDlg::Refusal(*line);
    if (!refusal.empty()) {
      std::printf("%s\n", refusal.c_str());
      std::fflush(stdout);
      continue;
    }
    dialog.OnSave(*line);
  }
  return 0;
}

}  // namespace setup
