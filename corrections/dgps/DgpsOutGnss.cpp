// The DgpsOutGNSS task: the board's correction input.
#include "corrections/dgps/DgpsOutGnss.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "corrections/Msg4095Encoder.h"
#include "corrections/dgps/TaskMailLoop.h"
#include "runtime/Hooks.h"
#include "runtime/ServiceStop.h"
#include "runtime/Trace.h"

namespace {

constexpr uint32_t kGnssStopCode = 255;
constexpr uint32_t kMaxRechecks = 4;  // bound of the "while changed" loop

// Port 'G' of the port table.
class CPortTableBoard final : public CDgpsBoardPort {
 public:
  bool IsOpen() override {
    CGNSSStream* stream = GetStreamByPort('G');
    return stream != nullptr && stream->IsOpen();
  }
  // One write: the port queues it whole, uninterrupted by other writers,
  // waiting for room as long as the line needs for the mail ahead. Binary
  // corrections: no sentence in them owes the board's answer.
  size_t Write(const uint8_t* data, size_t length) override {
    CGNSSStream* stream = GetStreamByPort('G');
    const int32_t queued = stream != nullptr ? stream->WriteCorrection(data, static_cast<uint32_t>(length), 0, 20) : 0;
    return queued > 0 ? static_cast<size_t>(queued) : 0;
  }
};

uint8_t PortLetter(char c) { return c == '\0' ? 'N' : static_cast<uint8_t>(c); }

}  // namespace

CDgpsOutGnss::CDgpsOutGnss(CDgpsBoardPort& board) : m_board(board) { Init(); }

void CDgpsOutGnss::Init() {
  m_boardPort = 'G';
  m_backupPort = 'N';
  m_headingPort = 'N';
  m_baseMode = 0;
  m_mode = Monitor{};
  m_heading = Monitor{};
}

void CDgpsOutGnss::RefreshMode() {
  for (uint32_t round = 0; round < kMaxRechecks; ++round) {
    bool changed = false;
    for (Monitor* m : {&m_mode, &m_heading}) {
      const uint32_t group = m == &m_mode ? 13u : 56u;
      CGNSSChangeCount count{m->count, m->instance};
      if (!m->seen) {
        m->seen = true;
        count = cfg::GetChangeCount({group, 0});
        changed = true;
      } else if (cfg::GetIfChanged({group, 0}, &count) != 0) {
        changed = true;
      }
      m->count = count.count;
      m->instance = count.lastInstance;
    }
    if (!changed) return;
    const std::string mode = cfg::Get(cfg::fonction_base_rover_DGPS::fct_mode);
    m_baseMode = mode == "BAS" ? 0 : 2;
    m_backupPort = mode == "BKP" ? PortLetter(cfg::Get(cfg::fonction_base_rover_DGPS::port, 0, 0, 'N')) : 'N';
    m_headingPort = cfg::Get(cfg::heading_mode::mode) == "ON"
                        ? PortLetter(cfg::Get(cfg::heading_mode::input_port, 0, 0, 'N'))
                        : 'N';
  }
}

bool CDgpsOutGnss::HandleMail(const CGNSSMail& mail) {
  if (mail.code == kGnssStopCode) return false;
  RefreshMode();
  const uint8_t port = static_cast<uint8_t>(mail.param);
  if (port != 0 && m_board.IsOpen()) {
    const size_t length = mail.length < CGNSSMail::kPayloadSize ? mail.length : CGNSSMail::kPayloadSize;
    SendToBoard(port, mail.data, length);
  }
  return true;
}

size_t CDgpsOutGnss::SendToBoard(uint8_t sourcePort, const uint8_t* data, size_t length) {
  size_t out = 0;
  if (sourcePort != m_backupPort && sourcePort != m_headingPort) {
    out = length < sizeof m_buffer ? length : sizeof m_buffer;
    std::memcpy(m_buffer, data, out);
  } else {
    // A wrapped frame holds at most 999 data bytes: 1000 and more warn and
    // are dropped.
    if (length >= 1000) TracePrintf("WARNING: input data if too big (%d) !!!!!!!!!!!!!!!\r\n", static_cast<int>(length));
    const uint16_t sequence = NextMsg4095DataSequence();
    if (length == 0) return 0;
    CGNSSMsg4095DataRecord record;
    record.stationId = 0;
    record.dataLength = static_cast<uint16_t>(length < 0xFFFF ? length : 0xFFFF);
    record.sequence = sequence;
    record.dataType = kDgpsWrappedDataType;
    record.transformMode = kDgpsWrappedTransform;
    record.data = data;
    out = length < 1000 ? EncodeMsg4095DataMessage(record, m_buffer, sizeof m_buffer) : 0;
  }
  // Once the service stops the board's line waits for its last commands
  // only: a correction that finds no room is dropped without a line.
  if (out != 0 && m_board.IsOpen() && m_board.Write(m_buffer, out) < out && !runtime::ServiceStopping()) {
    // The board's line took it not whole (its full mailbox raised alarm 24).
    char line[96];
    std::snprintf(line, sizeof line, "Port %c: correction lost, not written to the board (%u lost)",
                  static_cast<char>(sourcePort), ++m_lost);
    runtime::LogLine(line);
  }
  return out;
}

cTask_dgps_out_GNSS::cTask_dgps_out_GNSS() : cTask(kDgpsOutGnssTaskId, "DgpsOutGNSS", 180.0, 0, 60000) {}

cTask_dgps_out_GNSS::~cTask_dgps_out_GNSS() = default;

uint32_t cTask_dgps_out_GNSS::Run() {
  Init();
  cMailBox* mailBox = GetMailBox(12);
  if (mailBox == nullptr) return 0;
  CPortTableBoard board;
  auto task = std::make_unique<CDgpsOutGnss>(board);
  dgps::RunTaskMailLoop(*mailBox, gl_ThreadArray[kDgpsOutGnssTaskId], *task);
  return 0;
}

cTask* CreateDgpsOutGnssTask() { return new cTask_dgps_out_GNSS(); }
