// The device's user-interface language: a language id such as 1033 (English)
// or 1040 (Italian), kept in <root>/device/ui-language (default 1033).
#pragma once

#include <cstdint>

namespace platform {

inline constexpr uint32_t kDefaultUiLanguage = 1033;

// The language id; the default when the file is missing, holds no number or
// is refused (a device file, DeviceFile.h).
uint32_t UserUiLanguage();

}  // namespace platform
