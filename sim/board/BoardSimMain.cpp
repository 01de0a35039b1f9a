// gnss-board-sim: the board simulator program (see sim/board/BoardSim.h).
#include <cstdio>
#include <string>

#include "sim/board/BoardSim.h"

int main(int argc, char** argv) {
  sim::BoardSimOptions options;
  std::string message;
  switch (sim::ParseBoardSimArgs(argc, argv, options, message)) {
    case sim::BoardSimArgs::kHelp:
      std::fputs(sim::kBoardSimUsage, stdout);
      return 0;
    case sim::BoardSimArgs::kError:
      std::fprintf(stderr, "gnss-board-sim: %s\n%s", message.c_str(), sim::kBoardSimUsage);
      return 2;
    case sim::BoardSimArgs::kRun:
      break;
  }
  return sim::RunBoardSim(options);
}
