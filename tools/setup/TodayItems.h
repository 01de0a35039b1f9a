// The Today-screen items that the installation enables and disables, named
// in the device's user-interface language.
#pragma once

#include <cstdint>

namespace setup {

struct TodayItemNames {
  uint32_t language;
  const char* windowsDefault;  // disabled
  const char* wireless;        // enabled
};

// The names of a language, or null for a language outside the table.
const TodayItemNames* TodayItemsOfLanguage(uint32_t language);

// Writes "Enabled" 0 for the Windows-default item and 1 for the wireless item
// under HKLM "Software\Microsoft\Today\Items\"<name>"": 1 when both keys were
// written, 0 when a key could not be created (the rest is then not written)
// or the language has no names (logged; nothing is written).
int SetTodayItemsByLanguage(uint32_t language);

}  // namespace setup
