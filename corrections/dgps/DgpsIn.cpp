// The "Dgps in" task: classification of each correction, the tracker's
// settings and the board link, and the task's loop.
#include "corrections/dgps/DgpsIn.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "IO/src/BoardLineWaits.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "corrections/RtcmMessageIndex.h"
#include "corrections/dgps/TaskMailLoop.h"
#include "gnss/AntennaTable.h"
#include "gnss/EpochStore.h"
#include "gnss/ReceiverTable.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"

namespace {

// Messages with this index are never passed to the board, whatever their port.
constexpr uint32_t kIndexNeverForBoard = 44;

// Thread-table steps.

std::atomic<uint32_t (*)()> g_model{nullptr};

// A mail code holds the kind in bits 16-23 and the number in bits 0-15.
uint32_t KindOf(uint32_t code) { return (code >> 16) & 0xFFu; }
uint32_t NumberOf(uint32_t code) { return code & 0xFFFFu; }

// The slot format that step 9 stamps.
uint32_t StampFormat(uint32_t kind, uint32_t number) {
  // RTCM 3 message 4095 gets its own format, and unknown kinds fall back to kRtcFormatAny.
  switch (kind) {
    case kRtcKindRtcm2: return kRtcFormatRtcm2;
    case kRtcKindRtcm3: return number == 4095 ? kRtcFormatMsg4095 : kRtcFormatRtcm3;
    case kRtcKindCmr: return kRtcFormatCmr;
    case kRtcKindProprietary: return kRtcFormatProprietary;
    case kRtcKindTPacket: return kRtcFormatTPacket;
    default: return kRtcFormatAny;
  }
}

// An empty port character becomes kRtcNoPort; any other character is used as its own code.
uint8_t Letter(char c) { return c == '\0' ? kRtcNoPort : static_cast<uint8_t>(c); }

// The receiver's own services for the tracker: the board's antenna and
// receiver tables, the configured names, the epoch store and the trace.
class CReceiverRtcServices final : public CRtcStationServices {
 public:
  bool FindAntenna(const char* name, double offsets[3]) override {
    CGNSSAntennaManager* table = GetAntennaTable();
    CGNSSAntennaRecord record;
    // Fails with no table, an empty name, or a lookup result other than 1, and offsets is not
    // written then.
    if (table == nullptr || name[0] == '\0' || table->FindAntenna(name, &record) != 1) return false;
    // Each stored L1 offset is multiplied by 0.00001: a stored 12345 gives 0.12345.
    for (int i = 0; i < 3; ++i) offsets[i] = record.l1Offset[i] * 0.00001;
    return true;
  }
  bool FindReceiver(const char* name) override {
    CGNSSReceiverManager* table = GetReceiverTable();
    return table != nullptr && name[0] != '\0' && table->FindReceiver(name, nullptr) == 1;
  }
  std::string ConfiguredAntenna(uint32_t instance) override { return cfg::Get(cfg::antenna_name::name, instance); }
  std::string ConfiguredReceiver() override { return cfg::Get(cfg::receiver_name::name); }
  uint32_t ModelByte() override {
    // Acquire pairs with the release in SetRtcModelSource; while no source is set, the model byte
    // is 0.
    uint32_t (*model)() = g_model.load(std::memory_order_acquire);
    return model != nullptr ? model() : 0;
  }
  bool NewestSitePosition(CGNSSPosition& out) override {
    CGNSSEpochStore* store = gl_EpochStore;
    if (store == nullptr) return false;
    CGNSSSiteRecord record;
    // Only record 0 is read, and it is refused unless it carries ECEF coordinates.
    store->m_site.Read(0, record);
    if (record.m_ecefGiven == 0) return false;
    out.SetECEF(record.m_x, record.m_y, record.m_z);
    return true;
  }
  CGNSSTime Now() override { return CGNSSTime::Now(); }
  void Trace(const char* text) override { TracePrintf("%s", text); }
};

// One shared instance, installed into the statistics by cTask_dgps_in::Run.
CReceiverRtcServices g_receiverServices;

}  // namespace

void SetRtcModelSource(uint32_t (*model)()) { g_model.store(model, std::memory_order_release); }

CRtcSettings LoadRtcSettings() {
  CRtcSettings s;
  const std::string mode = cfg::Get(cfg::fonction_base_rover_DGPS::fct_mode);
  s.base = mode == "BAS";
  const double lat = cfg::Get(cfg::pos_base_station::latitude_station);
  const double lon = cfg::Get(cfg::pos_base_station::longitude_station);
  const double h = cfg::Get(cfg::pos_base_station::ellipsoide);
  s.basePosition.FromGeodetic(lat, lon, h);
  // Marked valid whatever values the configuration holds.
  s.basePosition.SetValid(true);
  for (uint32_t i = 0; i < 2; ++i) {
    const std::string name = cfg::Get(cfg::base_DGPSMsg::base_msg, i);
    // Copies at most size - 1 bytes, so a longer name is cut and the final byte is not written.
    std::strncpy(s.entries[i].name, name.c_str(), sizeof s.entries[i].name - 1);
    s.entries[i].port = Letter(cfg::Get(cfg::base_DGPSMsg::port_em, i, 0, 'N'));
  }
  s.ageMax = cfg::Get(cfg::age_max_correction_DGPS1::age_max);
  s.ageMax2 = 600.0;
  // Manual mode takes both input ports from the rover settings; otherwise only the first, taken
  // from brd_setting.
  if (cfg::Get(cfg::rover_mode_DGPS::dgps_rover_mode) == "MAN") {
    s.manual = true;
    s.inputPorts[0] = Letter(cfg::Get(cfg::rover_mode_DGPS::dgpsin_port, 0, 0, 'N'));
    s.inputPorts[1] = Letter(cfg::Get(cfg::rover_mode_DGPS::dgpsin_port, 0, 1, 'N'));
  } else {
    s.manual = false;
    s.inputPorts[1] = kRtcNoPort;
    const std::string state = cfg::Get(cfg::brd_setting::state);
    // The first port is used when the state is "OFF", or "ON" with mode 0; any other state or mode
    // leaves no input port.
    const bool first = (state == "ON" && cfg::Get(cfg::brd_setting::mode) == 0) || state == "OFF";
    s.inputPorts[0] = first ? Letter(cfg::Get(cfg::brd_setting::input_port, 0, 0, 'N')) : kRtcNoPort;
  }
  s.backupPort = mode == "BKP" ? Letter(cfg::Get(cfg::fonction_base_rover_DGPS::port, 0, 0, 'N')) : kRtcNoPort;
  s.headingPort =
      cfg::Get(cfg::heading_mode::mode) == "ON" ? Letter(cfg::Get(cfg::heading_mode::input_port, 0, 0, 'N')) : kRtcNoPort;
  return s;
}

// ---------------------------------------------------------------------------

CDgpsIn::CDgpsIn(CRtcInputStats& stats, CDgpsInOutputs& outputs) : m_stats(stats), m_outputs(outputs) {}

CDgpsIn::~CDgpsIn() {
  // The link belongs to this task's settings: it goes with the task.
  if (m_linkInput != 0) {
    if (CGNSSStream* input = GetStreamByPort(m_linkInput)) {
      if (input->TeeTarget() == GetStreamByPort(m_linkOutput)) input->SetTeeTarget(nullptr);
    }
  }
}

void CDgpsIn::Init() {
  RefreshSettings();
  m_lastAccepted = m_outputs.Now();
}

bool CDgpsIn::Changed(uint32_t group, Monitor& monitor) {
  // The first call records the current count and reports a change, so the first RefreshSettings
  // loads everything.
  if (!monitor.seen) {
    monitor.seen = true;
    monitor.count = cfg::GetChangeCount({group, 0});
    return true;
  }
  return cfg::GetIfChanged({group, 0}, &monitor.count) != 0;
}

void CDgpsIn::RefreshSettings() {
  // The order fixes what each changed[] slot means: 0 is group 13, 2 is 25, 4 is 14, 5 is 66, 7 is
  // 1 and 8 is 92.
  static constexpr uint32_t kGroups[] = {13, 11, 25, 12, 14, 66, 56, 1, 92};
  bool changed[9] = {};
  bool any = false;
  // Every group is checked even after one has changed, because Changed also updates its stored
  // count; skipping a check would leave that count stale.
  for (uint32_t i = 0; i < 9; ++i) {
    changed[i] = Changed(kGroups[i], m_groups[i]);
    any = any || changed[i];
  }
  if (!any) return;
  // Settings are loaded once and passed to the statistics, then only the follow-ups whose groups
  // changed are run.
  const CRtcSettings settings = LoadRtcSettings();
  m_stats.SetSettings(settings);
  m_base = settings.base;
  if (changed[5] || changed[4]) UpdateBoardLink();
  if (m_base && (changed[0] || changed[2])) m_stats.SetBaseOutputs();
  if (changed[7] || changed[8]) m_stats.RefreshAntennas();
}

// With `brd_setting` "ON" the input port's stream is linked to the output
// port's; the link is removed when the state goes "OFF" or the ports change.
void CDgpsIn::UpdateBoardLink() {
  const bool on = cfg::Get(cfg::brd_setting::state) == "ON";
  const uint8_t input = Letter(cfg::Get(cfg::brd_setting::input_port, 0, 0, 'N'));
  const uint8_t output = Letter(cfg::Get(cfg::brd_setting::output_port, 0, 0, 'N'));
  // An existing link is torn down when the state is off or either port differs, so a new one can
  // be made below.
  if (m_linkInput != 0 && (!on || input != m_linkInput || output != m_linkOutput)) {
    CGNSSStream* from = GetStreamByPort(m_linkInput);
    if (from != nullptr && from->TeeTarget() == GetStreamByPort(m_linkOutput)) from->SetTeeTarget(nullptr);
    m_linkInput = m_linkOutput = 0;
  }
  // An unchanged link with the state on is kept as it is.
  if (!on || m_linkInput != 0) return;
  CGNSSStream* from = GetStreamByPort(input);
  CGNSSStream* to = GetStreamByPort(output);
  if (from == nullptr || to == nullptr) return;
  // The ports are recorded only when the tee is accepted; after a refusal m_linkInput stays 0 and
  // the link is tried again on the next change of groups 14 or 66.
  if (from->SetTeeTarget(to) == CGNSSStatusOk) {  // a loop of links is refused by the stream
    m_linkInput = input;
    m_linkOutput = output;
  }
}

bool CDgpsIn::IsForBoard(uint32_t index, uint8_t port, const uint8_t* message, size_t length) const {
  if (index == kIndexNeverForBoard) return false;
  // Message 4095 goes to the board only with at least 5 bytes and a low nibble of byte 4 equal to
  // 4 or 7.
  if (index == kRtcmIndexMsg4095) {
    if (length < 5) return false;
    const uint32_t subType = message[4] & 0x0Fu;
    if (subType != 4 && subType != 7) return false;
  }
  return m_stats.IsAcceptedPort(port);
}

void CDgpsIn::ForwardToOutput(const CGNSSMail& mail) {
  // Only a base station passes mail on to the output mailbox.
  if (m_base) m_outputs.ForwardToOutput(mail);
}

bool CDgpsIn::HandleMail(const CGNSSMail& mail) {
  // Settings are checked on every mail, so a change applies before this mail is classified.
  RefreshSettings();
  if (mail.code == kDgpsStop) return false;
  if (mail.code == kDgpsBoardBlock) {
    ForwardToOutput(mail);
    return true;
  }
  const uint8_t port = static_cast<uint8_t>(mail.param);
  // Mail from the board's own port goes only to the output, never back to the board or into the
  // statistics.
  if (port == kBoardPortLetter) {
    ForwardToOutput(mail);
    return true;
  }
  // The length is clamped to the mail's buffer, so later reads stay inside mail.data.
  const size_t length = mail.length < CGNSSMail::kPayloadSize ? mail.length : CGNSSMail::kPayloadSize;
  const uint32_t kind = KindOf(mail.code);
  const uint32_t number = NumberOf(mail.code);
  // RTCM 2 and 3 numbers go through the index table; other kinds use the low byte of the number as
  // the index.
  const uint32_t index = (kind == kRtcKindRtcm2 || kind == kRtcKindRtcm3) ? RtcmTypeToIndex(number) : number & 0xFFu;
  // Forwarding to the board does not depend on whether the statistics later take the message.
  if (IsForBoard(index, port, mail.data, length)) m_outputs.ForwardToBoard(mail);
  HandleCorrection(mail.code, port, mail.data, length);
  return true;
}

void CDgpsIn::HandleCorrection(uint32_t code, uint8_t port, const uint8_t* payload, size_t length) {
  const uint32_t kind = KindOf(code);
  const uint32_t number = NumberOf(code);
  const uint32_t index = (kind == kRtcKindRtcm2 || kind == kRtcKindRtcm3) ? RtcmTypeToIndex(number) : number & 0xFFu;
  const InvalidValue station = CRtcInputStats::ExtractStationId(index, payload, length);
  // A message without a station id is dropped before it reaches the statistics.
  if (station == gl_InvalidValue) return;
  // Only a message the statistics take refreshes m_lastAccepted and stamps the station's slot.
  if (m_stats.ProcessMessage({port, kind, number, index}, payload, length, station) != kRtcTaken) return;
  m_lastAccepted = m_outputs.Now();
  m_stats.StampSlot(station, port, StampFormat(kind, number), m_lastAccepted);
}

// ---------------------------------------------------------------------------
// Task

namespace {

// The task's outputs: the two mailboxes. A full mailbox 12 is waited out
// for a bounded time, as long as DgpsOutGNSS may spend on one write to the
// board's line (BoardLineWaits.h), so that a burst or the board's paced
// sentences slow the corrections down instead of dropping them; a mail
// refused after that costs alarm 24 from the mailbox. The wait ends when the
// service stops: the mail is dropped then, without a line.
class CMailboxOutputs final : public CDgpsInOutputs {
 public:
  // The same bound DgpsOutGNSS uses for one write to the board's line.
  static constexpr uint32_t kBoardPostWaitMs = kDgpsOutGnssPostWaitMs;
  void ForwardToBoard(const CGNSSMail& mail) override { Post(kDgpsOutGnssMailBox, mail, kBoardPostWaitMs); }
  void ForwardToOutput(const CGNSSMail& mail) override { Post(kDgpsOut1MailBox, mail, 0); }
  CGNSSTime Now() override { return CGNSSTime::Now(); }

 private:
  uint32_t m_lost = 0;
  void Post(uint32_t id, const CGNSSMail& mail, uint32_t waitMs) {
    cMailBox* mailbox = GetMailBox(id);
    if (mailbox == nullptr) return;
    // A zero wait posts at once with mail.aux; the waiting path does not pass aux.
    if (waitMs == 0) {
      SendMailAux(mailbox, mail.code, mail.param, mail.aux, mail.length, mail.data);
    } else if (const CGNSSStatus status = SendMailWithin(mailbox, mail.code, mail.param, mail.length, mail.data,
                                                         waitMs, cRoomWait::kGivesWayToStop);
               status != CGNSSStatusOk && status != CGNSSStatusIgnored) {
      // Results other than Ok and Ignored count as a lost correction and log a line.
      char line[96];
      // m_lost counts losses over the life of this outputs object, which is one Run.
      std::snprintf(line, sizeof line, "Port %c: correction lost, mailbox %u full (%u lost)",
                    static_cast<char>(mail.param), id, ++m_lost);
      runtime::LogLine(line);
    }
  }
};

}  // namespace

cTask_dgps_in::cTask_dgps_in() : cTask(kDgpsInTaskId, "Dgps in", 170.0, 0, 60000) {}

cTask_dgps_in::~cTask_dgps_in() = default;

uint32_t cTask_dgps_in::Run() {
  Init();
  cMailBox* mailBox = GetMailBox(kDgpsInMailBox);
  // Without the mailbox the task ends at once.
  if (mailBox == nullptr) return 0;
  CRtcInputStats& stats = GetRtcInputStats();
  // The services are installed before CDgpsIn is built, because its Init loads the settings.
  stats.SetServices(&g_receiverServices);
  // Declared before task, so it is destroyed after the CDgpsIn that holds a reference to it.
  CMailboxOutputs outputs;
  auto task = std::make_unique<CDgpsIn>(stats, outputs);
  task->Init();
  // When the loop returns, the CDgpsIn destructor removes any board link it made.
  dgps::RunTaskMailLoop(*mailBox, gl_ThreadArray[kDgpsInTaskId], *task);
  return 0;
}

// The caller owns the returned task.
cTask* CreateDgpsInTask() { return new cTask_dgps_in(); }
