/*
 * Finds a user-interface language's two Today item names by a linear search of a fixed table. It
 * writes each item's "Enabled" value under that item's own key, the Windows-default item before
 * the wireless one. Each key is created, written, flushed and closed before the next is touched.
 */
#include "tools/setup/TodayItems.h"

#include <cstdio>
#include <string>

#include "platform/Registry.h"

namespace setup {
namespace {

// UTF-8 on the host; wide text on the device.
constexpr TodayItemNames kNames[] = {
    {1028, "Windows 預設", "無線裝置"},
    {1031, "Windows-Standard", "Drahtlos"},
    {1032, "Προεπιλογή Windows", "Ασύρματο"},
    {1033, "Windows Default", "Wireless"},
    {1036, "Windows par défaut", "Sans fil"},
    {1040, "Windows predef.", "Wireless"},
    {1041, "Windows 標準", "ワイヤレス"},
    {1042, "Windows 기본값", "무선"},
    {1049, "Стандартны Windows", "Беспр. связь"},
    {2052, "Windows 默认方案", "无线"},
    {2070, "Predefinição do Windows", "Sem fios"},
    {3082, "Predet. Windows", "Inalámbrico"},
};

constexpr const char* kItemsKey = "Software\\Microsoft\\Today\\Items\\";

bool SetItem(const char* name, uint32_t enabled) {
  platform::RegistryKey key;
  // The name goes in double quotes: for 1033 the disabled item's key ends in Items\"Windows
  // Default".
  const std::string path = std::string(kItemsKey) + "\"" + name + "\"";
  if (key.Create(platform::RegistryRoot::kLocalMachine, path) != 0) return false;
  // Only Create's result counts: once the key exists, the item is taken as written.
  key.SetDword("Enabled", enabled);
  key.Flush();
  key.Close();
  return true;
}

}  // namespace

// The first entry with a matching id wins; the table holds each id once.
const TodayItemNames* TodayItemsOfLanguage(uint32_t language) {
  for (const TodayItemNames& names : kNames) {
    if (names.language == language) return &names;
  }
  return nullptr;
}

int SetTodayItemsByLanguage(uint32_t language) {
  const TodayItemNames* names = TodayItemsOfLanguage(language);
  if (names == nullptr) {
    // No names for this language: a key under another language's name would
    // be read by no Today screen.
    std::fprintf(stderr, "pellin: no Today item names for user-interface language %u; items left as they are\n",
                 language);
    return 0;
  }
  if (!SetItem(names->windowsDefault, 0)) return 0;
  if (!SetItem(names->wireless, 1)) return 0;
  return 1;
}

}  // namespace setup
