// Speed of the Gnssout task: a measurement epoch of 32 GPS satellites
// encoded as MPC messages and written to the 11 port entries, and one KELP
// PVT message forwarded (due test and one write), through transports that
// only count what they get.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "config/ConfigKeys.h"
#include "gnss/ObservationBuffer.h"
#include "gnss/SatTables.h"
#include "output/GnssOutTask.h"
#include "runtime/GnssTime.h"
#include "runtime/Kernel.h"

namespace gnssout_bench {
namespace {

// A transport that accepts everything: Install and Close do nothing, IsOpen is always true, and
// each Write counts one call and reports the whole length as written.
class CountingTransport : public CGNSSStreamIO {
 public:
  CGNSSStatus Install(const CGNSSPortConfig&) override { return CGNSSStatusOk; }
  CGNSSStatus Close() override { return CGNSSStatusOk; }
  bool IsOpen() const override { return true; }
  int32_t Write(const void*, uint32_t length, int32_t, int32_t) override {
    ++writes;
    return static_cast<int32_t>(length);
  }
  uint64_t writes = 0;
};

// World registers this for relay ports, so every port opened with kPortTypeRelay settings gets a
// CountingTransport.
std::unique_ptr<CGNSSStreamIO> MakeCounting(const CGNSSPortConfig&) { return std::make_unique<CountingTransport>(); }

// The sources lambda captures nothing and reaches the buffer through this pointer, which World
// sets before calling SetGnssOutSources.
CGNSSObservationBuffer* g_observations = nullptr;

// The receiver's side: kernel, ports A B C D E F I M S U R, a configuration
// with one output list on for every port at 1 s, an observation buffer.
struct World {
  explicit World(bool mpc) {
    // The kernel, the stream tables, the time reference and the transport factory are all set up
    // before any port is opened.
    InitKernel(nullptr);
    CreateStreamTables();
    CreateTimeReference();
    SetTransportFactory(kPortTypeRelay, MakeCounting);
    config.reset(new CGNSSConfig);
    AttachConfigSchema(*config);
    config->SetDefaults();
    gl_Config = config.get();
    // Every KELP list (8 instances) and raw list (11 instances) is first turned off for entries 0
    // to 19, so only the lists turned on below can produce output.
    for (uint32_t e = 0; e < 20; ++e) {
      for (uint32_t instance = 0; instance < 8; ++instance) cfg::Set(cfg::kelp_output_message::enable, "OFF", instance, e);
      for (uint32_t instance = 0; instance < 11; ++instance) cfg::Set(cfg::raw_output_message::enable, "OFF", instance, e);
    }
    for (uint32_t e = 0; e < CGnssOutput::kPortEntries; ++e) {
      if (mpc) {
        cfg::Set(cfg::raw_output_message::enable, "ON", 0, e);
        // With mpc, raw list 0 is turned on at 1.0 s for each port entry.
        cfg::Set(cfg::raw_output_message::outputRate, 1.0, 0, e, false);
      }
      // Each entry's port letter comes from the configuration, and a port is opened on that letter
      // with relay settings.
      const char letter = cfg::Get(cfg::kelp_output_message::ident_port, 0, e);
      auto port = std::make_unique<CGNSSPortStream>(static_cast<uint8_t>(letter), CGNSSStream::kPortBufferSize, 1);
      CGNSSPortConfig settings;
      settings.portType = kPortTypeRelay;
      port->Open(settings);
      ports.push_back(std::move(port));
    }
    if (!mpc) {
      // Without mpc, only KELP list 2 on entry 0 is turned on, at 0.05 s.
      cfg::Set(cfg::kelp_output_message::enable, "ON", 2, 0);
      cfg::Set(cfg::kelp_output_message::outputRate, 0.05, 2, 0, false);
    }
    g_observations = &observations;
    CGnssOutSources sources;
    sources.observations = [] { return g_observations; };
    SetGnssOutSources(sources);
    output = std::make_unique<CGnssOutput>();
  }
  // Teardown runs in reverse order: the output task, the ports, the sources, the global config
  // pointer, the factory, then the tables. The config itself is freed after the body ends, since
  // it is the first member declared.
  ~World() {
    output.reset();
    ports.clear();
    SetGnssOutSources({});
    gl_Config = nullptr;
    SetTransportFactory(kPortTypeRelay, nullptr);
    DeleteStreamTables();
  }
  std::unique_ptr<CGNSSConfig> config;
  CGNSSObservationBuffer observations{0};
  std::vector<std::unique_ptr<CGNSSPortStream>> ports;
  std::unique_ptr<CGnssOutput> output;
};

CGNSSMeasurement Meas(uint32_t number, double seconds) {
  CGNSSMeasurement m;
  m.SetSatellite(number);
  m.m_recordType = CGNSSRecordTypeMPC;
  // Every measurement gets the same flags, angles and signal values; only the satellite number and
  // the time vary.
  m.m_flags = 0x0FF0F9FFu;
  m.m_time = CGNSSTime(2400, seconds);
  m.m_elevation = 40;
  m.m_azimuth = 100;
  for (CGNSSSignalData& s : m.m_signal) {
    s.goodness = 1;
    s.snr = 40;
    s.range = 0.07;
    s.phase = 1234567.25;
  }
  return m;
}

void BM_MpcEpochToElevenPorts(benchmark::State& state) {
  World world(true);
  // 32 GPS measurements at 300.0 s are added; the second argument runs from 31 for satellite 1
  // down to 0 for satellite 32.
  for (uint32_t n = 1; n <= 32; ++n) world.observations.AddMeasurement(Meas(n, 300.0), static_cast<uint8_t>(32 - n));
  // The time reference is set to the epoch's own time, 300.0 s of week 2400.
  gl_TimeReference->SetReference(0, CGNSSTime(2400, 300.0));
  auto mail = std::make_unique<CGNSSMail>();
  const uint32_t notice[3] = {1, 0, 0};
  mail->InitData(kGnssOutNotice, 0, sizeof notice, notice);
  // The same notice mail is handled on every iteration.
  for (auto _ : state) world.output->HandleMail(*mail);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MpcEpochToElevenPorts);

void BM_ForwardKelpPvt(benchmark::State& state) {
  World world(false);
  uint8_t payload[12 + 120] = {};
  // The header's third word, 120, matches the 120 bytes that follow the 12-byte header in payload.
  const uint32_t words[3] = {85, 0, 120};
  std::memcpy(payload, words, sizeof words);
  payload[12] = 0xD3;
  payload[14] = 114;
  payload[12 + 11] = 10 << 1;
  auto mail = std::make_unique<CGNSSMail>();
  mail->InitData(kGnssOutBoardMessage, 0, sizeof payload, payload);
  for (auto _ : state) world.output->HandleMail(*mail);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ForwardKelpPvt);

}  // namespace
}  // namespace gnssout_bench
