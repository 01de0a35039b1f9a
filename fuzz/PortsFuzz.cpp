// Feeds arbitrary bytes to a port stream's read path (framing, decoding,
// dispatch) on a user port, the board's port or the Bluetooth port, and
// checks that the port still answers a command afterwards.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IO/command/Dispatch.h"
#include "IO/src/DecodeServices.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Stands in for the port's link. Reads are served from the front of input, and every write is
// appended to written, so a test can queue bytes and inspect the answers.
class FuzzTransport : public CGNSSStreamIO {
 public:
  CGNSSStatus Install(const CGNSSPortConfig& /*settings*/) override { return CGNSSStatusOk; }
  CGNSSStatus Close() override { return CGNSSStatusOk; }
  bool IsOpen() const override { return true; }
  // Copies at most maximum bytes and erases them from input, so a piece larger than the read
  // buffer is delivered over several calls; returns 0 once input is empty.
  uint32_t Read(uint8_t* buffer, uint32_t maximum, uint32_t /*flags*/) override {
    const uint32_t n = std::min<uint32_t>(maximum, static_cast<uint32_t>(input.size()));
    std::memcpy(buffer, input.data(), n);
    input.erase(0, n);
    return n;
  }
  int32_t Write(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) override {
    written.append(static_cast<const char*>(data), length);
    return static_cast<int32_t>(length);
  }
  std::string input;
  std::string written;
};

// Receiver services that accept everything, so that every decoding path runs.
class AcceptingServices : public CGNSSDecodeServices {
 public:
  // The kind follows the body length's parity and the call fails when the length is a multiple of
  // 3: length 6 gives kind 11 but is refused, while length 7 gives kind 3 and is accepted.
  bool DecodeMsg4095(const uint8_t* body, uint32_t length, CGNSSMsg4095Summary& out) override {
    out = {};
    out.kind = length % 2 == 0 ? 11 : 3;
    out.codingAlgorithm = 2;
    out.payload = body;
    out.payloadLength = length;
    out.firstGroup = out.secondGroup = true;
    return length % 3 != 0;
  }
  uint32_t OnEpochMessage(uint32_t code) override { return code % 2; }
  void CurrentEpochTime(uint32_t words[2]) override { words[0] = words[1] = 0; }
  bool AttitudeStored(uint32_t words[2]) override {
    words[0] = words[1] = 0;
    return true;
  }
  uint8_t CurrentEpochSlot() override { return 0; }
  bool SystemTimeStamping() override { return true; }
  // Arms m_epochs at 3, so the next three PutEpoch calls return 25 and later ones return 0.
  bool DecodeMpc(const uint8_t* /*message*/, uint32_t length, uint32_t& extra) override {
    extra = length % 2;
    m_epochs = 3;
    return true;
  }
  CGNSSStatus PutEpoch(uint32_t /*extra*/) override { return m_epochs-- > 0 ? 25 : 0; }
  uint8_t EpochReadyFlags() override { return static_cast<uint8_t>(m_epochs & 7); }
  void ClearEpochReadyFlags() override {}
  bool StoreNavigation(uint32_t code, const uint8_t* /*message*/, uint32_t /*length*/, uint32_t& id) override {
    id = code;
    return true;
  }
  void SetTableMax(bool /*antenna*/, int32_t /*count*/, bool /*user*/) override {}
  void AddListRecord(bool /*antenna*/, const char* line) override { Check(line != nullptr); }
  void SetSensorValue(CGNSSSensorValue /*which*/, double /*value*/) override {}

 private:
  int m_epochs = 0;
};

std::unique_ptr<CGNSSStreamIO> MakeTransport(const CGNSSPortConfig& /*settings*/) {
  return std::make_unique<FuzzTransport>();
}

struct World {
  // The relay factory is registered before any port opens, so every port opened with
  // kPortTypeRelay gets a FuzzTransport; the static_cast in the entry point depends on this.
  World() {
    InitKernel(nullptr);
    CreateStreamTables();
    SetTransportFactory(kPortTypeRelay, MakeTransport);
    SetDecodeServices(&services);
    for (uint32_t id : {CGNSSMailBoxDgpsIn, CGNSSMailBoxGnssOut, CGNSSMailBoxPvtOut}) {
      mailboxes.push_back(std::make_unique<cMailBox>(id, CGNSSMail::kPayloadSize, 8, "fuzz", 1));
    }
  }
  // Non-blocking receives (timeout 0) empty each eight-slot mailbox after every piece, so posts
  // from later pieces still find room.
  void DrainMailboxes() {
    CGNSSMail mail;
    for (auto& mailbox : mailboxes) {
      while (mailbox->Receive(mail, 0) == CGNSSStatusOk) Check(mail.length <= CGNSSMail::kPayloadSize);
    }
  }
  AcceptingServices services;
  std::vector<std::unique_ptr<cMailBox>> mailboxes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once per process; the port is built fresh for each input.
  static World world;
  if (size < 2) return 0;
  static constexpr uint8_t kPorts[] = {'A', 'G', 'C', 'F'};
  CGNSSPortStream port(kPorts[data[0] % 4], CGNSSStream::kPortBufferSize, 1);
  CGNSSPortConfig settings;
  settings.portType = kPortTypeRelay;
  Check(port.Open(settings) == CGNSSStatusOk);
  auto& io = static_cast<FuzzTransport&>(*port.Transport());
  // Gives a chunk size of 1 to 64 bytes: data[1] = 70 gives 1 + 70 % 64 = 7 bytes per
  // ProcessReceived.
  const size_t piece = 1 + data[1] % 64;
  for (size_t at = 2; at < size; at += piece) {
    io.input.assign(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at));
    port.ProcessReceived();
    world.DrainMailboxes();
  }
  // Any frame the garbage began claims at most a buffer's worth of bytes;
  // after that the commands are found again.
  io.written.clear();
  // The unknown query is fed 400 times so that the total passes anything a frame left open by the
  // garbage could still swallow.
  for (int i = 0; i < 400; ++i) {
    io.input = "$PQRVQ,XYZ\r\n";
    port.ProcessReceived();
  }
  world.DrainMailboxes();
  const std::string nak = kAnswerPqrvrNak;
  // Only the tail is checked: the last thing written must be the NAK, which shows the final query
  // was parsed and refused.
  Check(io.written.size() >= nak.size() && io.written.compare(io.written.size() - nak.size(), nak.size(), nak) == 0);
  return 0;
}
