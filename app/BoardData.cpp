/*
 * Keeps one board-data object that turns board messages into stored state. A message 4095 record
 * is decoded into its summary before OnEpochMessage may use it. Each MPC measurement is decoded,
 * then added by PutEpoch, which gathers measurements into per-constellation epochs and raises
 * ready bits. Navigation records go to the satellite tables through a code table, and each posts a
 * notice to mailbox 17. InstallBoardDataHooks creates the object and gives the supervision and
 * board-config layers hooks that look it up on every call, so after RemoveBoardDataHooks they fall
 * back to neutral answers.
 */
#include "app/BoardData.h"

#include <cstring>
#include <utility>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/Receiver.h"
#include "app/Service.h"
#include "app/Supervision.h"
#include "config/ConfigKeys.h"
#include "config/Defaults.h"
#include "output/ReceiverFields.h"
#include "gnss/BoardConfig.h"
#include "gnss/BoardControl.h"
#include "gnss/NavRecords.h"
#include "platform/Devices.h"
#include "runtime/GnssTime.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"

namespace {

// The only instance; GetBoardData returns it, and it is null before InstallBoardDataHooks and
// after RemoveBoardDataHooks.
std::unique_ptr<CGNSSReceiverBoardData> g_boardData;

// The KELP PVT output switches: the KELP outputs' instance 2, one element
// per port and memory.
constexpr uint32_t kKelpPvtInstance = 2;
// The port whose stream holds the write-safe gate that GetWriteSafe and SetWriteSafe share.
constexpr uint8_t kWriteSafePort = 'D';

// When the notice mailbox does not exist, the notice is dropped without any report.
void PostNotice(uint32_t code, uint32_t param) {
  if (cMailBox* box = GetMailBox(kBoardDataNoticeMailBox)) SendMail(box, code, param, 0, nullptr);
}

// The epoch-ready bit of a satellite index's constellation (none for the
// fourth system, which has no queue).
uint8_t EpochReadyBit(uint8_t satIndex) {
  // Ready bits follow the observation queues: GPS first, GLONASS second, SBAS third; any other
  // system adds no bit to an epoch.
  switch (SvSystem(satIndex)) {
    case kSvSystemGps: return kEpochReadyFirst;
    case kSvSystemGlonass: return kEpochReadySecond;
    case kSvSystemSbas: return kEpochReadyThird;
    default: return 0;
  }
}

// ---- navigation records: one row per board code ------------------------------------

using NavStore = bool (*)(CGNSSSatTables& tables, const uint8_t* message, uint32_t length, uint32_t& identifier);

// Parses a record of type Record and stores it with Put; the mailbox notice
// code goes to mailbox 17.
template <class Record, CGNSSStatus (CGNSSSatTables::*Put)(const Record&), uint32_t kNotice>
bool StoreRecord(CGNSSSatTables& tables, const uint8_t* message, uint32_t length, uint32_t& identifier) {
  Record record;
  // A record that fails to parse or to store returns false and posts no notice, so every notice
  // stands for a stored record.
  if (record.Parse(message, length) != CGNSSStatusOk) return false;
  if ((tables.*Put)(record) != CGNSSStatusOk) return false;
  // An index at or beyond kSvInvalidIndex is reported as 0 rather than passed on.
  identifier = record.m_satIndex < kSvInvalidIndex ? record.m_satIndex : 0;
  PostNotice(kNotice, 0);
  return true;
}

struct NavRow {
  uint32_t code;  // board message code
  NavStore store;
};

// Searched linearly by StoreNavigation. For example, code 49 parses a SAL record, stores it with
// PutSAL and posts notice 4. A code missing from the table stores nothing.
constexpr NavRow kNavRows[] = {
    {46, &StoreRecord<CGNSSRecordSNV, &CGNSSSatTables::PutSNV, 5>},
    {47, &StoreRecord<CGNSSRecordSNG, &CGNSSSatTables::PutSNG, 9>},
    {48, &StoreRecord<CGNSSRecordSNW, &CGNSSSatTables::PutSNW, 11>},
    {49, &StoreRecord<CGNSSRecordSAL, &CGNSSSatTables::PutSAL, 4>},
    {50, &StoreRecord<CGNSSRecordSAG, &CGNSSSatTables::PutSAG, 8>},
    {51, &StoreRecord<CGNSSRecordSAW, &CGNSSSatTables::PutSAW, 10>},
    {52, &StoreRecord<CGNSSRecordION, &CGNSSSatTables::PutION, 6>},
};

// ---- hooks ---------------------------------------------------------------------------

double NewestEpochTimeHook() {
  CGNSSReceiverBoardData* data = GetBoardData();
  // Without board data, the hook answers with the store's no-epoch marker, as an empty store
  // would.
  return data != nullptr ? data->Store().NewestEpochTime() : CGNSSEpochStore::kNoEpochTime;
}

void ResetEpochStoreHook() {
  if (CGNSSReceiverBoardData* data = GetBoardData()) data->ResetEpochStore();
}

void RecordTimerTickHook() {
  if (CGNSSReceiverBoardData* data = GetBoardData()) data->RecordTimer().Tick();
}

bool RecordTimerRunningHook() {
  CGNSSReceiverBoardData* data = GetBoardData();
  return data != nullptr && data->RecordTimer().IsOn();
}

double MotionValueHook() {
  CGNSSReceiverBoardData* data = GetBoardData();
  // The motion value is 0.0 while no board data exists.
  return data != nullptr ? data->RecordTimer().GetMotionValue(&data->MotionEstimator()) : 0.0;
}

// The port-G settings of the store applied to the port-G stream.
void ApplyBoardPortSettings() {
  CGNSSPortSummary summary;
  // The settings are read from the store first, but they reach the stream only when port G has
  // one.
  ReadPortSettings(kBoardPort, summary);
  CGNSSStream* board = GetStreamByPort(kBoardPort);
  if (board == nullptr) return;
  CGNSSPortUpdate update;
  update.baudCode = summary.baudCode;
  update.flow = summary.handshake;
  update.interface = summary.serialType;
  board->UpdatePort(update);
}

}  // namespace

// ---------------------------------------------------------------------------
// The intake's host

bool CGNSSReceiverIntakeHost::BoardResetPending() {
  // These host queries give false, 0 or an empty code while no receiver exists.
  return gl_Receiver != nullptr && gl_Receiver->m_resetAnnounced.load();
}

uint8_t CGNSSReceiverIntakeHost::ModelCode() {
  return gl_Receiver != nullptr ? static_cast<uint8_t>(gl_Receiver->Model()) : 0;
}

bool CGNSSReceiverIntakeHost::IsBoardTypeIn(uint8_t mask) {
  return gl_Receiver != nullptr && gl_Receiver->IsBoardTypeIn(mask);
}

const char* CGNSSReceiverIntakeHost::BoardCode() { return gl_Receiver != nullptr ? gl_Receiver->BoardCode() : ""; }

void CGNSSReceiverIntakeHost::PostBoardStatus(uint8_t status) { PostToMainWindow(kIntakeBoardStatusMessage, status); }

void CGNSSReceiverIntakeHost::SetBoardOutputAllowed() { m_outputAllowed.store(true, std::memory_order_release); }

// Port D's write-safe gate is its stream's own, which the position outputs test.
bool CGNSSReceiverIntakeHost::GetWriteSafe(bool& flag) {
  CGNSSStream* stream = GetStreamByPort(kWriteSafePort);
  // Without a port-D stream, the host's own copy answers. The return value tells whether the flag
  // came from the stream.
  flag = stream != nullptr ? stream->IsWriteSafe() : m_writeSafe.load(std::memory_order_acquire);
  return stream != nullptr;
}

void CGNSSReceiverIntakeHost::SetWriteSafe(bool flag) {
  // The host copy is always updated, so a later GetWriteSafe still has the value even when port D
  // has no stream yet.
  m_writeSafe.store(flag, std::memory_order_release);
  if (CGNSSStream* stream = GetStreamByPort(kWriteSafePort)) stream->SetWriteSafe(flag);
}

bool CGNSSReceiverIntakeHost::KelpOutputsChanged() {
  // True only when the KELP output group changed since the snapshot kept in m_kelpTracker.
  return cfg::GetIfChanged(cfg::kelp_output_message::kGroup, &m_kelpTracker) != 0;
}

bool CGNSSReceiverIntakeHost::KelpPvtOutputOn(uint32_t element) {
  return cfg::Is(cfg::kelp_output_message::enable, "ON", kKelpPvtInstance, element);
}

// ---------------------------------------------------------------------------
// The board data

CGNSSReceiverBoardData::CGNSSReceiverBoardData()
    : m_record(std::make_unique<CGNSSMsg4095Record>()),
      m_satTables(std::make_unique<CGNSSSatTables>()),
      m_observations(std::make_unique<CGNSSObservationBuffer>(0)) {
  // The constructor publishes this object's epoch store, record timer and motion estimator to the
  // globals that readers outside it use.
  m_codec.Connect(&m_stream);
  gl_EpochStore = &m_store;
  OutputReceiverFields().recordTimer.store(&m_recordTimer, std::memory_order_release);
  OutputReceiverFields().motionEstimator.store(&m_motionEstimator, std::memory_order_release);
}

CGNSSReceiverBoardData::~CGNSSReceiverBoardData() {
  // Each global is cleared only while it still points into this object, so another instance's
  // published pointers survive.
  if (gl_EpochStore == &m_store) gl_EpochStore = nullptr;
  const CGNSSRecordTimer* timer = &m_recordTimer;
  OutputReceiverFields().recordTimer.compare_exchange_strong(timer, nullptr, std::memory_order_acq_rel);
  const CGNSSMotionEstimatorHolder* estimator = &m_motionEstimator;
  OutputReceiverFields().motionEstimator.compare_exchange_strong(estimator, nullptr, std::memory_order_acq_rel);
}

bool CGNSSReceiverBoardData::DecodeMsg4095(const uint8_t* body, uint32_t length, CGNSSMsg4095Summary& out) {
  // m_recordValid gates OnEpochMessage. The summary is reset even on failure, so a caller never
  // sees a previous record's fields.
  m_recordValid = body != nullptr && m_codec.Decode(*m_record, body, length) != 0;
  out = CGNSSMsg4095Summary{};
  if (!m_recordValid) return false;
  const CGNSSMsg4095Record& rec = *m_record;
  out.kind = rec.kind;
  // Subtype 3 carries a block list; its systems mask is split into the second group and everything
  // else.
  if (rec.subType == 3) {
    const CGNSSMsg4095BlockList& list = rec.body.blockList;
    const uint32_t systems = Msg4095ViewSystems(list);
    out.multiSolution = list.flag != 0;
    out.firstGroup = (systems & ~kSecondGroupSystems) != 0;
    out.secondGroup = (systems & kSecondGroupSystems) != 0;
  } else if (rec.subType == 6 && (rec.kind == 10 || rec.kind == 11)) {
    const CGNSSMsg4095DataBlock& block = rec.body.dataBlock;
    out.codingAlgorithm = block.transform;
    out.payload = block.data;
    // The payload length is clamped to kMsg4095MaxDataBytes.
    out.payloadLength = block.dataLength <= kMsg4095MaxDataBytes ? block.dataLength : kMsg4095MaxDataBytes;
  }
  return true;
}

uint32_t CGNSSReceiverBoardData::OnEpochMessage(uint32_t code) {
  // When the last decode failed, the failed status is returned and the intake is not called.
  if (!m_recordValid) return CGNSSStatusFailed;
  return m_intake.OnEpochMessage(code, *m_record);
}

void CGNSSReceiverBoardData::CurrentEpochTime(uint32_t words[2]) { m_store.CurrentEpochTimeWords(words); }

bool CGNSSReceiverBoardData::AttitudeStored(uint32_t words[2]) {
  if (!m_intake.AttitudeStored()) return false;
  const double seconds = m_intake.AttitudeTime();
  // The attitude time in seconds is copied bit for bit into the two words as a double.
  std::memcpy(words, &seconds, sizeof seconds);
  return true;
}

uint8_t CGNSSReceiverBoardData::CurrentEpochSlot() { return m_store.CurrentEpochSlot(); }

bool CGNSSReceiverBoardData::SystemTimeStamping() { return m_timeStamping.load(std::memory_order_relaxed); }

bool CGNSSReceiverBoardData::DecodeMpc(const uint8_t* message, uint32_t length, uint32_t& extra) {
  uint8_t remaining = 0;
  if (message == nullptr || m_measurement.DecodeMPC(message, length, remaining) != CGNSSStatusOk) return false;
  extra = remaining;
  return true;
}

CGNSSStatus CGNSSReceiverBoardData::PutEpoch(uint32_t extra) {
  // An extra at or beyond kNoEpoch is taken as 0, which marks the epoch's last measurement.
  const uint8_t remaining = static_cast<uint8_t>(extra < CGNSSObservationBuffer::kNoEpoch ? extra : 0);
  const CGNSSStatus status = m_observations->AddMeasurement(m_measurement, remaining);
  if (status == CGNSSStatusEpochLost) {
    // The pending epochs went to their queues without their last measurement:
    // they are announced, and the time comes from the first of them.
    const uint8_t pushed = std::exchange(m_seenSystems, 0);
    m_epochReady.fetch_or(pushed, std::memory_order_acq_rel);
    CGNSSMeasurementEpoch epoch;
    // The queues are tried in GPS, GLONASS, SBAS order. Only queues whose bit was pending are
    // tried, and the first success supplies the time.
    const bool found = ((pushed & kEpochReadyFirst) != 0 && m_observations->PopGps(epoch) == CGNSSStatusOk) ||
                       ((pushed & kEpochReadySecond) != 0 && m_observations->PopGlonass(epoch) == CGNSSStatusOk) ||
                       ((pushed & kEpochReadyThird) != 0 && m_observations->PopSbas(epoch) == CGNSSStatusOk);
    if (found && gl_TimeReference != nullptr) gl_TimeReference->SetReference(0, epoch.GetTime());
    return status;
  }
  if (status != CGNSSStatusOk) return status;
  // The systems seen in the current epoch accumulate. For example: GPS with remaining 2, GLONASS
  // with remaining 1, then GPS with remaining 0 gives first|second, which is published only with
  // the last of them.
  m_seenSystems = static_cast<uint8_t>(m_seenSystems | EpochReadyBit(m_measurement.m_satIndex));
  if (remaining == 0) {
    // The exchange publishes every seen bit at once and empties the set for the next epoch. The
    // time reference then comes from the closing measurement.
    m_epochReady.fetch_or(std::exchange(m_seenSystems, 0), std::memory_order_acq_rel);
    if (gl_TimeReference != nullptr) gl_TimeReference->SetReference(0, m_measurement.GetTime());
    PostNotice(kBoardDataNoticeEpoch, 0);
  }
  return status;
}

// Consumers read the bits here and clear them with ClearEpochReadyFlags; PutEpoch only ever adds
// bits.
uint8_t CGNSSReceiverBoardData::EpochReadyFlags() { return m_epochReady.load(std::memory_order_acquire); }

void CGNSSReceiverBoardData::ClearEpochReadyFlags() { m_epochReady.store(0, std::memory_order_release); }

bool CGNSSReceiverBoardData::StoreNavigation(uint32_t code, const uint8_t* message, uint32_t length,
                                             uint32_t& identifier) {
  // A null message or a code missing from kNavRows returns false.
  if (message == nullptr) return false;
  for (const NavRow& row : kNavRows) {
    if (row.code == code) return row.store(*m_satTables, message, length, identifier);
  }
  return false;
}

void CGNSSReceiverBoardData::ResetEpochStore() {
  // After a board restart, the store is emptied and board output is disallowed until
  // SetBoardOutputAllowed. The board configuration is then told of the restart.
  m_store.Reset();
  m_host.ClearBoardOutputAllowed();
  BoardConfig().OnBoardRestart();
}

// ---------------------------------------------------------------------------
// Installation

CGNSSReceiverBoardData* GetBoardData() { return g_boardData.get(); }

void InstallBoardDataHooks() {
  // Repeated calls keep the existing object and only reinstall the hooks.
  if (!g_boardData) g_boardData = std::make_unique<CGNSSReceiverBoardData>();

  SupervisionHooks supervision;
  supervision.configureGnss = [](uint32_t restartsSeen) { ConfigureGnss(restartsSeen); };
  supervision.newestEpochTime = &NewestEpochTimeHook;
  supervision.resetEpochStore = &ResetEpochStoreHook;
  supervision.recordTimerTick = &RecordTimerTickHook;
  supervision.recordTimerRunning = &RecordTimerRunningHook;
  supervision.motionValue = &MotionValueHook;
  SetSupervisionHooks(supervision);

  CGNSSBoardConfigHooks config;
  config.applyBoardPortSettings = &ApplyBoardPortSettings;
  SetBoardConfigHooks(config);

  // Runs only when a receiver exists. An empty serial number or board code leaves the store's
  // value in place.
  if (const CGNSSReceiverTQ5* receiver = gl_Receiver) {
    // The store's view stands in for what the receiver has not read yet.
    CGNSSBoardIdentity identity = GetBoardIdentity();
    identity.model = receiver->Model();
    identity.version = receiver->GetFirmwareVersion();
    if (receiver->SerialNumber()[0] != '\0') identity.serialNumber = receiver->SerialNumber();
    if (receiver->BoardCode()[0] != '\0') identity.boardCode = receiver->BoardCode();
    // The handheld's fixed model name: the device's variant.
    if (identity.model == kModelHandheld) identity.modelName = platform::DeviceVariantName();
    SetBoardIdentity(identity);
  }
}

void RemoveBoardDataHooks() {
  // Hooks are cleared before the object is destroyed, and GetBoardData returns null afterwards.
  SetSupervisionHooks({});
  SetBoardConfigHooks({});
  g_boardData.reset();
}
