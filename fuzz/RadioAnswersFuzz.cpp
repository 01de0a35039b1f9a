// Feeds arbitrary bytes, in reads of varying sizes, through a port's link
// step while caster answers or radio answers are expected, and checks what
// comes out: the bytes left to frame never grow, the state stays one of the
// three, the source table kept stays within its bound, and a driver is
// handed only answers that fit.
//
// Input: byte 0 picks the port kind (caster or radio) and the radio type,
// byte 1 the read size, bytes 2..4 the binary answer sync; the rest is the
// received bytes. A byte 0xFF in the received bytes starts a new request.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/RadioAnswers.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr uint32_t kRadioTypes[] = {kRadioKDL, kRadioLFE, kRadioLFA, kRadioPDL, kRadioADL, kRadioKVL};

class FuzzRadio : public CRadio {
 public:
  FuzzRadio(uint32_t type, CGNSSLinkProtocol& link) : m_type(type), m_link(link) {}
  uint32_t GetRadioType() const override { return m_type; }
  void DispatchEvent(uint32_t event, const uint8_t* data, uint32_t length) override {
    Check(event == CGNSSRadioEventAnswer || event == CGNSSRadioEventBadFrame);
    Check(length <= CGNSSLinkProtocol::kRadioTextMax);
    // Every byte handed over is readable.
    uint8_t sum = 0;
    for (uint32_t i = 0; data != nullptr && i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    m_sum = static_cast<uint8_t>(m_sum ^ sum);
    // Every third answer ends the request, as a driver does when it has
    // what it asked for.
    if (event == CGNSSRadioEventAnswer && ++m_answers % 3 == 0) m_link.SetState(CGNSSLinkProtocol::kPassThrough);
  }

 private:
  uint32_t m_type;
  CGNSSLinkProtocol& m_link;
  uint32_t m_answers = 0;
  uint8_t m_sum = 0;
};

std::unique_ptr<CRadio> MakeRadio(uint32_t type, uint8_t /*letter*/, CGNSSStream* /*owner*/, CGNSSLinkProtocol& link) {
  return std::make_unique<FuzzRadio>(type, link);
}

}  // namespace

// The link step's progress lines go to the standard output: not wanted here.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  SetRadioFactory(MakeRadio);
  const bool caster = (data[0] & 0x80) != 0;
  const uint32_t portType = caster ? ((data[0] & 0x40) != 0 ? kPortTypeGsm : kPortTypeTcpClient)
                                   : ((data[0] & 0x40) != 0 ? kPortTypeSerial : kPortTypeRadioOnly);
  const size_t piece = 1 + data[1] % 64 * 23;
  CGNSSLinkProtocol link('E');
  if (!caster) {
    Check(link.CreateRadioLink(kRadioTypes[data[0] % std::size(kRadioTypes)], nullptr) == 0);
    link.SetRadioFrameSync(data[2], data[3], data[4] % 32);
    link.SetRadioTextPrefix((data[0] & 0x20) != 0 ? "AT" : "");
  }
  link.SetState(CGNSSLinkProtocol::kWaiting);
  data += 5;
  size -= 5;
  std::vector<uint8_t> buffer;
  while (size > 0) {
    const size_t n = std::min(piece, size);
    buffer.assign(data, data + n);
    data += n;
    size -= n;
    if (buffer[0] == 0xFF) link.SetState(CGNSSLinkProtocol::kWaiting);
    if (link.State() == CGNSSLinkProtocol::kPassThrough) continue;
    uint32_t count = static_cast<uint32_t>(n);
    link.Preprocess(portType, buffer.data(), count);
    Check(count <= n);
    Check(link.State() <= CGNSSLinkProtocol::kPassThrough);
    Check(link.SourceTableLength() <= CGNSSLinkProtocol::kSourceTableBlock * CGNSSLinkProtocol::kSourceTableMaxBlocks);
    if (const auto table = link.PublishedSourceTable()) {
      Check(table->size() <= CGNSSLinkProtocol::kSourceTableBlock * CGNSSLinkProtocol::kSourceTableMaxBlocks);
      Check(table->compare(0, 18, "SOURCETABLE 200 OK") == 0);
    }
  }
  if (link.TerminateSourceTable()) {
    Check(link.SourceTableLength() <= CGNSSLinkProtocol::kSourceTableBlock * CGNSSLinkProtocol::kSourceTableMaxBlocks);
    link.PublishSourceTable();
  }
  SetRadioFactory(nullptr);
  return 0;
}
