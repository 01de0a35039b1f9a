// gnss-image-gen: writes a generated firmware image, for trying the loader.
//
//   gnss-image-gen OUT [--size BYTES] [--short] [--no-sfl] [--layout4000]
//
// It prints the flash range a load programs (file offsets), for comparing
// the loader simulator's flash file with `cmp`.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/loader/ImageGenerator.h"
#include "sim/pty/SimArgs.h"

namespace {

constexpr const char* kUsage =
    "usage: gnss-image-gen OUT [--size BYTES] [--short] [--no-sfl] [--layout4000] | gnss-image-gen -h|--help\n";

// A command line it does not take: what is wrong, then the usage.
int Usage(const std::string& why) {
  std::fprintf(stderr, "gnss-image-gen: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // The output file comes first; an option there is no file name.
  if (argc < 2 || argv[1][0] == '\0') return Usage("no output file");
  if (argv[1][0] == '-') return Usage(std::string("unknown argument ") + argv[1] + " (the output file comes first)");
  loadersim::ImageSpec spec;
  bool shortImage = false;
  uint32_t size = 0x40000;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--size") {
      if (i + 1 >= argc) return Usage("--size needs a value");
      int64_t bytes = 0;
      if (!sim::ParseWholeArg(argv[++i], 0x1000, 0x4000000, bytes)) {
        return Usage(sim::BadValue(word, "a number of bytes from 4096 to 67108864", argv[i]));
      }
      size = static_cast<uint32_t>(bytes);
    } else if (word == "--short") shortImage = true;
    else if (word == "--no-sfl") spec.sflBytes = 0;
    else if (word == "--layout4000") spec.layout8000 = false;
    else return Usage("unknown argument " + word);
  }
  loadersim::GeneratedImage image;
  if (shortImage) {
    image = loadersim::GenerateShortImage(256);
  } else {
    const uint32_t room = size > 0x10000 ? size - 0x10000 : 0x1000;
    spec.slaveDataBytes = (room / spec.slaveImages) & ~3u;
    image = loadersim::GenerateImage(spec);
  }
  if (!loadersim::WriteImageFile(argv[1], image)) {
    std::fprintf(stderr, "gnss-image-gen: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("image %s: %zu bytes; flash range with the PFL: 0..%u; without: %u..%u\n", argv[1], image.bytes.size(),
              image.endOffset, image.ProgramStart(false), image.endOffset);
  return 0;
}
