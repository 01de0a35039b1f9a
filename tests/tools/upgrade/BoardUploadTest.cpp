// The board sequence on a played line: what it does with no copy, a silent
// board and a board that never stops talking.
#include "tools/upgrade/BoardUpload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/loader/ImageGenerator.h"
#include "tests/tools/upgrade/FakeLoaderLink.h"

namespace upgrade {
namespace {

struct Played {
  bool loaded = false;
  int result = 0;
  uint64_t reads = 0;
};

Played Play(const std::vector<uint8_t>& boardBytes, bool withCopy = true) {
  static const loadersim::GeneratedImage image = loadersim::GenerateImage({});
  FakeLoaderLink link(boardBytes);
  MemoryImageCopy copy(image.bytes);
  LoaderSettings settings;
  settings.layout = {0x5800, 0x1800, 0x1000, true, false};
  const std::vector<uint8_t> sfl(64, 0x11);
  settings.sfl = sfl;
  BoardState board;
  board.link = &link;
  board.copy = withCopy ? &copy : nullptr;
  HarlinLog log;  // not created: lines are dropped
  Played played;
  played.loaded = board_upload(board, settings, log);
  played.result = board.result;
  played.reads = link.Reads();
  return played;
}

TEST(BoardUpload, EndsWithItsCode) {
  EXPECT_EQ(Play({}, false).result, kBoardCopy);
  EXPECT_EQ(Play({}).result, kBoardTimeout);                              // never a 'D'
  EXPECT_EQ(Play({'D', '$', 'V', 'E', 'R', ' ', '1'}).result, kBoardBadVersion);  // "$VER" without 'v'
  EXPECT_EQ(Play({'D', '$', 'X'}).result, kBoardBadVersion);
  // A board that answers 'w' for ever with bit 15 set ends after a bounded dialogue.
  const std::string answer = "D$VERv80.1\r\n";
  std::vector<uint8_t> chatter(answer.size() + 5000, 'w');
  std::copy(answer.begin(), answer.end(), chatter.begin());
  const Played endless = Play(chatter);
  EXPECT_EQ(endless.result, kBoardTimeout);
  EXPECT_LT(endless.reads, 1000u);
}

}  // namespace
}  // namespace upgrade
