// Feeds arbitrary bytes, in chunks of up to 2000 bytes, to the web
// transport's page-end scanner and checks each answer against the text so
// far, and the status bar's key against a plain search of each chunk.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/WebIO.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the chunk size (1 to 2000).
  const size_t piece = 1 + (static_cast<size_t>(data[0]) << 8 | data[1]) % kWebChunkSize;
  CGNSSWebPageEnd end;
  std::string text;
  const std::string_view pageEnd(CGNSSWebPageEnd::kPageEnd, CGNSSWebPageEnd::kLength);
  for (size_t at = 2; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    const std::string_view chunk(reinterpret_cast<const char*>(data + at), n);
    text.append(chunk);
    const bool ends = text.size() >= pageEnd.size() && text.compare(text.size() - pageEnd.size(), pageEnd.size(), pageEnd) == 0;
    Check(end.Feed(data + at, n) == ends);
    Check(HoldsStatusBarKey(data + at, n) == (chunk.find("\t\"StatusBar\":") != std::string_view::npos));
  }
  return 0;
}
