// The radio drivers' answers through the stream's framing, in every step of a
// query, a write, a level query and a pass-through, on an external port and
// on the internal radio's port D; the AT answer-line
// parser; and the channel table's Load of arbitrary files. The first byte
// chooses the path, the driver type and the request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/RadioAnswers.h"
#include "IO/src/Stream.h"
#include "net/radio/RadioAtAnswer.h"
#include "net/radio/RadioChannelTable.h"
#include "net/radio/RadioDrivers.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void FuzzTable(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    const std::string dir = std::filesystem::temp_directory_path() / "ostrel-radio-fuzz";
    std::filesystem::create_directories(dir);
    platform::SetDeviceRoot(dir);
    return dir;
  }();
  const platform::FileHandle file =
      platform::FileOpen("/KVL_FREQ.CHN", platform::kFileAccessWrite, platform::FileCreation::kCreateAlways);
  if (file == platform::kInvalidFileHandle) return;
  size_t done = 0;
  platform::FileWrite(file, data, size, &done);
  platform::FileClose(file);
  CRadioChannelTable table;
  const CGNSSStatus status = table.Load("/KVL_FREQ.CHN");
  Check(status == CGNSSStatusOk || status == CGNSSStatusRefused);
  if (status != CGNSSStatusOk) Check(table.Count() == 0);
  Check(table.Count() <= CRadioChannelTable::kChannels);
  Check(table.GetFrequency(16, 0) == 0);
}

void FuzzAtLine(const uint8_t* data, size_t size) {
  at::Answer answer;
  const auto length = static_cast<uint32_t>(size > 1024 ? 1024 : size);
  if (!at::ParseAnswer(reinterpret_cast<const char*>(data), length, answer)) return;
  Check(answer.count <= at::kMaxValues);
  if (answer.kind != at::AnswerKind::kRegister) Check(answer.count == 0);
  int32_t value = 0;
  for (uint32_t i = 0; i < answer.count; ++i) at::WholeValue(answer, i, value);
}

void FuzzDriver(uint8_t choice, const uint8_t* data, size_t size) {
  static const bool ready = [] {
    platform::ClockSetSpeed(1e6);  // the enter sequence's pauses
    CreateStreamTables();
    InstallRadioDrivers();
    return true;
  }();
  (void)ready;
  // Bit 6 puts the radio on port D, where the PCC radios run their
  // internal-radio steps (a test stream stands in for D here).
  const uint8_t letter = (choice & 0x40) != 0 ? 'D' : 'B';
  CGNSSStream stream(letter, CGNSSStream::kPortBufferSize);
  static constexpr uint32_t kTypes[] = {kRadioPDL, kRadioKDL, kRadioLFE, kRadioLFA, kRadioADL, kRadioAutoDetect};
  Check(stream.CreateRadioLink(kTypes[((choice >> 2) & 0x0F) % std::size(kTypes)]) == CGNSSStatusOk);
  static constexpr uint32_t kKinds[] = {kRadioRequestQuery, kRadioRequestWrite, kRadioRequestPassThrough,
                                        kRadioRequestLevel};
  {
    auto lock = stream.Link().LockRadio();
    CRadio* radio = stream.Link().Radio();
    radio->StartRequest(CGNSSRadioRequest{letter, kKinds[choice & 3], static_cast<uint8_t>(choice << 3), 0}, 'N');
  }
  // Arrivals of up to 40 bytes each.
  uint8_t buffer[64];
  while (size > 0) {
    const size_t n = size < 40 ? size : 40;
    for (size_t i = 0; i < n; ++i) buffer[i] = data[i];
    auto count = static_cast<uint32_t>(n);
    stream.Link().Preprocess(kPortTypeSerial, buffer, count);
    Check(count <= n);
    data += n;
    size -= n;
  }
  auto lock = stream.Link().LockRadio();
  CRadio* radio = stream.Link().Radio();
  Check(radio->ResponseLength() < 200);
  radio->OnTimer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 0xC0) == 0xC0) {
    FuzzAtLine(data + 1, size - 1);
  } else if ((data[0] & 0x80) != 0) {
    FuzzTable(data + 1, size - 1);
  } else {
    FuzzDriver(data[0], data + 1, size - 1);
  }
  return 0;
}
