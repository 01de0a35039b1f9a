// Arbitrary bytes as a ".par" file through PAR,LOD's checks on model 3: the
// file is refused (NAK, the slot files and the save index byte for byte as
// they were) or accepted (slot 1 is the file), without undefined behaviour.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/AlarmManager.h"
#include "app/PowerSettings.h"
#include "commands/ParFilesInternal.h"
#include "commands/ReceiverCommands.h"
#include "config/ConfigFiles.h"
#include "config/ParamTable.h"
#include "fuzz/CapturingTransport.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "record/MassStorage.h"
#include "tests/config/DefaultConfig.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct World {
  fs::path root;
  std::unique_ptr<CGNSSPortStream> port;
  fuzzsupport::CapturingTransport* transport = nullptr;
  std::string slot1, slot2, index;  // as saved at the start
  // The configuration folder (volume 0) and the internal disk (volume 1),
  // registered for the whole run.
  CGNSSMassStorage* configVolume = nullptr;
  CGNSSMassStorage* disk = nullptr;
};

fs::path Config(const World& w, const char* name) { return w.root / "Program Files/GNSS Ostrel/Config" / name; }

World& Setup() {
  static World world = [] {
    World w;
    // A root of its own: the seed run and the timed run go side by side.
    w.root = fs::temp_directory_path() / ("ostrel-par-file-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(w.root);
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("ostrel-par-file-fuzz-" + std::to_string(::getpid()))); });
    fs::create_directories(w.root / "Storage Disk/GNSS Raw Data");
    fs::create_directories(w.root / "Program Files/GNSS Ostrel/Config");
    platform::SetDeviceRoot(w.root.string());
    platform::ClockSetSpeed(1e6);  // the copy's pauses
    gl_Config = configtest::NewDefaultConfig();
    CreateAlarmObjects();
    CreatePowerObjects();
    CreateStreamTables();
    SetConfigFolder(kDefaultConfigFolder);
    CGNSSConfigFiles files;
    SaveConfiguration(files);
    SaveConfiguration(files);
    w.configVolume = new CGNSSMassStorage(kVolumeConfiguration, kDefaultConfigFolder, "");
    w.disk = new CGNSSMassStorage(kVolumeInternal, "/Storage Disk/GNSS Raw Data", kMountStorageDisk);
    Check(w.disk->Mount() == CGNSSStatusOk);
    SetTransportFactory(kPortTypeTcpClient, [](const CGNSSPortConfig&) -> std::unique_ptr<CGNSSStreamIO> {
      return std::make_unique<fuzzsupport::CapturingTransport>();
    });
    w.port = std::make_unique<CGNSSPortStream>('A', CGNSSStream::kPortBufferSize, 1);
    CGNSSPortConfig settings;
    settings.portType = kPortTypeTcpClient;
    w.port->Open(settings);
    w.transport = dynamic_cast<fuzzsupport::CapturingTransport*>(w.port->Transport().get());
    w.slot1 = Read(Config(w, kConfigSlot1));
    w.slot2 = Read(Config(w, kConfigSlot2));
    w.index = Read(Config(w, kConfigIndexFile));
    return w;
  }();
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  World& w = Setup();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Write(w.root / "Storage Disk/GNSS Raw Data/LV_fuzz.par", bytes);
  CGNSSConfigFiles files;
  CParFileContext context;
  context.files = &files;
  context.model = 3;
  context.serial = "020021150001";
  w.transport->written.clear();
  const CommandStatus status = ParLoadIn(*w.port, 0, "LV_fuzz.par", context);
  if (status == CGNSSStatusOk) {
    Check(Read(Config(w, kConfigSlot1)) == bytes);
    // Back to the starting slots for the next input.
    Write(Config(w, kConfigSlot1), w.slot1);
    Write(Config(w, kConfigSlot2), w.slot2);
    Write(Config(w, kConfigIndexFile), w.index);
  } else {
    Check(status == CGNSSStatusAnswered && w.transport->written == "$PQRVR,NAK*3F\r\n");
    Check(Read(Config(w, kConfigSlot1)) == w.slot1);
    Check(Read(Config(w, kConfigSlot2)) == w.slot2);
    Check(Read(Config(w, kConfigIndexFile)) == w.index);
  }
  return 0;
}
