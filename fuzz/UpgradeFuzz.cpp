// Harlin's readings of outside input: the image check over arbitrary files
// (no read outside the file; a pass only when every sum matches), the board
// sequence fed arbitrary board bytes (it ends with a result code within a
// bounded number of reads), and the loader's version answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/upgrade/FakeLoaderLink.h"
#include "tools/upgrade/BoardUpload.h"
#include "tools/upgrade/ImageCheck.h"
#include "tools/upgrade/LoaderFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace upgrade;
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  // An exact-size copy, so that AddressSanitizer sees any read past the end.
  const std::vector<uint8_t> input(data + 1, data + size);
  if (mode == 0) {
    const ImageCheckResult result = CheckImage(input, [](const std::string&) {});
    if (result.Passed() && input.size() >= kShortImageSize) {
      // A pass means the PFLD sum matched: check it again by hand.
      const uint32_t end = *WordAt(input, 40) - 0x10000000;
      if (XorWords(std::span(input).first(end)) != *WordAt(input, end)) std::abort();
    }
    (void)FindImageSfl(input, result.layout);
  } else if (mode == 1) {
    const std::string text(input.begin(), input.end());
    (void)parse_version_answer(text);
    (void)VersionAnswerLogText(text);
  } else {
    const std::vector<uint8_t> image(0x9000, 0x5A);
    FakeLoaderLink link(input, input.empty() ? 1 : 1 + input[0] % 64);
    MemoryImageCopy copy(image);
    LoaderSettings settings;
    const std::vector<uint8_t> sfl(4096, 0x11);
    settings.sfl = sfl;
    settings.blockWords = 512;
    BoardState board;
    board.link = &link;
    board.copy = &copy;
    HarlinLog log;
    const bool loaded = board_upload(board, settings, log);
    if (loaded != (board.result == kBoardOk)) std::abort();
    // Every byte is read at most once, and each silent read ends a bounded wait.
    if (link.Reads() > 20 * input.size() + 5000) std::abort();
  }
  return 0;
}
