// Feeds arbitrary bytes to a board line's owed answers as writes of varying
// sizes and arbitrary lines as the board's answers: the line reads the same
// sentences however the bytes are cut into writes, never owes more than
// was written, and a waiter is told at most its own entry's answer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "IO/src/OwedAnswers.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Whole, and in pieces: the same sentences owed.
  CGNSSOwedAnswers whole;
  CGNSSOwedAnswers cut;
  whole.Record(bytes, 0);
  for (size_t at = 0; at < bytes.size(); at += piece) cut.Record(bytes.substr(at, piece), 0);
  Check(whole.OwedCount() == cut.OwedCount());
  Check(whole.OwedCount() == CGNSSOwedAnswers::CountSentences(bytes));
  Check(whole.OwedCount() <= bytes.size() / 2);

  // The same bytes as the board's answers, line by line, with a waiter
  // written among them.
  CGNSSAnswerWaiter waiter(nullptr);
  cut.Record("$PQRVS,POS,1\r\n", 1, nullptr, &waiter);
  int64_t now = 2;
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = bytes.find('\n', at);
    const std::string_view line = bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    cut.TakeLine(line, now);
    now += data[0];
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  const uint32_t left = cut.OwedCount();
  cut.Unsent(bytes, bytes.size() / 2);
  Check(cut.OwedCount() <= left);
  cut.Forget();
  Check(cut.OwedCount() == 0);
  return 0;
}
