/*
 * Reads the device's user-interface language id from its device file and falls back to the default
 * whenever the text does not parse.
 */
#include "platform/UiLanguage.h"

#include <cstdlib>
#include <string>

#include "platform/DeviceFile.h"

namespace platform {

uint32_t UserUiLanguage() {
  const DeviceFileRead file = ReadDeviceFile("device/ui-language");
  if (!file.Read()) return kDefaultUiLanguage;
  const size_t begin = file.text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return kDefaultUiLanguage;
  const std::string word = file.text.substr(begin, file.text.find_first_of(" \t\r\n", begin) - begin);
  char* end = nullptr;
  const unsigned long id = std::strtoul(word.c_str(), &end, 10);
  // Only the first whitespace-separated word counts: "1040 x" gives 1040, while "1040x", "0" or
  // "70000" give 1033.
  if (end == word.c_str() || *end != '\0' || id == 0 || id > 0xFFFF) return kDefaultUiLanguage;
  return static_cast<uint32_t>(id);
}

}  // namespace platform
