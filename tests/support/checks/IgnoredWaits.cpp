// Never built into a test: CheckIgnoredWaits.cmake compiles it as a build
// step and requires a warning for every line marked "answer dropped", so
// that a wait helper that lost its [[nodiscard]] breaks the build, whatever
// the build makes of warnings. A wait's answer (false, nothing, an empty
// line) is what tells a test that its event never came: a caller that drops
// it goes on as if the event had come.
#include <chrono>
#include <string>

#include "tests/integration/harness/Harness.h"
#include "tests/support/ModemSim.h"
#include "tests/support/Process.h"
#include "tests/support/SimLine.h"
#include "tests/support/WaitUntil.h"

namespace {

void DropEveryAnswer(harness::LineChannel& channel, harness::PseudoTerminal& terminal,
                     harness::WriteCloseWatch& watch, testsupport::Process& program, testsupport::SimLine& line,
                     testsupport::ModemSim& modem) {
  const std::chrono::milliseconds bound(1);
  const std::filesystem::path path("file");
  const auto any = [](const std::string&) { return true; };
  testsupport::WaitUntil([] { return true; }, bound);  // answer dropped
  program.WaitExit(bound);  // answer dropped
  line.Open(path);  // answer dropped
  line.ReadUntil("x", bound);  // answer dropped
  modem.Start("modem", "root");  // answer dropped
  modem.TranscriptHas("x");  // answer dropped
  channel.ReadLine(bound);  // answer dropped
  channel.WaitLine("x");  // answer dropped
  channel.ReadTimedUntil(any, bound);  // answer dropped
  channel.WaitHangUp(bound);  // answer dropped
  terminal.WaitOpened(bound);  // answer dropped
  watch.WaitClosed(bound);  // answer dropped
  harness::WaitUntilAnswering(channel, program);  // answer dropped
  harness::AskWhenUp(channel, "x", program);  // answer dropped
  harness::WaitForPath(path, bound);  // answer dropped
  harness::WaitForPathGone(path, bound);  // answer dropped
  harness::WaitForFileLine(path, "x");  // answer dropped
  harness::WaitForFile(path, any, bound);  // answer dropped
  harness::WaitForDailyLog(path, any, bound);  // answer dropped
  harness::StartBoardSim(program, path);  // answer dropped
  harness::ConnectWhenUp(1, program);  // answer dropped
}

}  // namespace

// Keeps the function from being unused.
void (*const kDropEveryAnswer)(harness::LineChannel&, harness::PseudoTerminal&, harness::WriteCloseWatch&,
                               testsupport::Process&, testsupport::SimLine&, testsupport::ModemSim&) = DropEveryAnswer;
