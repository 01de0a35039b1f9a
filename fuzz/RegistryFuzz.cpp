// The registry's reading of its file: any bytes are read up to the first bad
// line and reported, never past it.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Files.h"
#include "platform/Registry.h"

namespace {

const std::string& Root() {
  static const std::string root = [] {
    char pattern[] = "/tmp/ostrel-registry-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    std::string path = made != nullptr ? made : "/tmp";
    platform::SetDeviceRoot(path);
    std::filesystem::create_directories(path + "/registry");
    return path;
  }();
  return root;
}

// Walks every key and value below a key.
void Walk(platform::RegistryRoot root, const std::string& path, int depth) {
  platform::RegistryKey key;
  if (depth > 40 || key.Open(root, path) != 0) return;
  std::string name;
  platform::RegistryValue value;
  for (uint32_t i = 0; key.EnumValue(i, &name, &value) == 0; ++i) {
  }
  for (uint32_t i = 0; key.EnumKey(i, &name) == 0; ++i) Walk(root, path + "\\" + name, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = Root() + "/registry/registry.txt";
  // A new file (a new inode) each time, so that the registry reads it again.
  const std::string temporary = file + ".new";
  if (FILE* out = std::fopen(temporary.c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    std::rename(temporary.c_str(), file.c_str());
  }
  platform::RegistryLoadProblem();
  for (auto root : {platform::RegistryRoot::kClassesRoot, platform::RegistryRoot::kCurrentUser,
                    platform::RegistryRoot::kLocalMachine, platform::RegistryRoot::kUsers}) {
    Walk(root, "", 0);
  }
  return 0;
}
