// Hands arbitrary entry texts of the board's antenna and receiver lists to
// both tables, in both list modes, and checks that a stored record reads back
// with a name that fits its field. The first byte chooses table and mode.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "gnss/AntennaTable.h"
#include "gnss/ReceiverTable.h"
#include "platform/Files.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string& TempRoot() {
  static std::string root;
  return root;
}

bool SetUp() {
  char root[] = "/tmp/ostrel-tables-fuzz-XXXXXX";
  Check(::mkdtemp(root) != nullptr && platform::SetDeviceRoot(root));
  TempRoot() = root;
  // Registered after the platform's state exists, so it runs before that
  // goes: the tables close their files while the platform still knows them.
  std::atexit([] {
    DestroyAntennaTable();
    DestroyReceiverTable();
    std::filesystem::remove_all(TempRoot());
  });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = SetUp();
  (void)ready;
  if (size == 0) return 0;
  const uint32_t mode = data[0] & 1U;
  const bool antenna = (data[0] & 2U) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const uint32_t length = static_cast<uint32_t>(text.size());
  if (antenna) {
    CGNSSAntennaManager& table = *GetAntennaTable();
    platform::FileDelete(table.Path());  // the file then holds this entry alone
    table.SetTableMax(1, mode);
    if (table.AddGnssRecord(text.c_str(), length) == CGNSSStatusOk) {
      CGNSSAntennaRecord record;
      Check(table.FindFirstGnss(&record) + table.FindFirstUser(&record) == 1);
      Check(std::strlen(record.name) > 0 && std::strlen(record.name) < CGNSSBoardTable::kNameSize);
    }
  } else {
    CGNSSReceiverManager& table = *GetReceiverTable();
    platform::FileDelete(table.Path());
    table.SetTableMax(1, mode);
    if (table.AddGnssRecord(text.c_str(), length) == CGNSSStatusOk) {
      CGNSSReceiverRecord record;
      Check(table.FindFirstGnss(&record) + table.FindFirstUser(&record) == 1);
      Check(std::strlen(record.name) > 0 && std::strlen(record.name) < CGNSSBoardTable::kNameSize);
    }
  }
  return 0;
}
