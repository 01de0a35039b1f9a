#include "platform/UiLanguage.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/Files.h"

namespace platform {

uint32_t UserUiLanguage() {
  const std::optional<std::string> path = MapDevicePath("/device/ui-language");
  if (!path) return kDefaultUiLanguage;
  std::ifstream in(*path);
  std::string word;
  if (!(in >> word)) return kDefaultUiLanguage;
  char* end = nullptr;
  const unsigned long id = std::strtoul(word.c_str(), &end, 10);
  if (end == word.c_str() || *end != '\0' || id == 0 || id > 0xFFFF) return kDefaultUiLanguage;
  return static_cast<uint32_t>(id);
}

}  // namespace platform
