/*
 * The web port's transport: Write and PostControl only post mails to the write mailbox, and
 * WriteThread handles them one at a time, so the page files and end finders are touched by that
 * task alone. A page request opens the page's JSON file and asks the generator for its text. The
 * chunks that come back as stream writes go into that file, or into the status bar's own file when
 * they carry its key, until the page end is found; then the client gets ACK. A chunk that arrives
 * while no page file is open goes to the client unchanged.
 */
#include "net/WebIO.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "IO/src/StreamIO.h"
#include "net/WriteMails.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"

namespace {

// Indexed by page minus kWebFirstPage, so page 33 is "StatusBar" at index 0.
constexpr const char* kPageNames[kWebLastPage - kWebFirstPage + 1] = {
    "StatusBar",
    "StatusVersion",
    "StatusSystem",
    "StatusSatellite",
    "StatusReceiver",
    "StatusSerialPorts",
    "StatusBlueToothModem",
    "StatusRadio",
    "StatusInternalRadioChannelTable",
    "StatusExternalRadioChannelTable",
    "StatusEthernet",
    "StatusDifferentialMessage",
    "StatusNmeaMessage",
    "StatusRawData",
    "StatusNtripSourceTable",
    "StatusAlarms",
    "StatusMeteorologicalUnit",
    "StatusTiltmeter",
    "StatusEmbeddedCasterCurrent",
    "StatusEmbeddedCasterMap",
    "ConfigFullSetup",
    "ConfigRoverSetup",
    "ConfigDifferentialMessage",
    "ConfigNmeaMessage",
    "ConfigRawData",
    "ConfigFileManager",
    "ConfigFileList",
    "ConfigSerialPorts",
    "ConfigBlueToothModem",
    "ConfigRadio",
    "ConfigEthernet",
    "ConfigHeading",
    "ConfigRawDataRecording",
    "ConfigSoftwareUpdate",
    "Receiver",
    "ConfigMeteorologicalUnit",
    "ConfigTiltmeter",
    "ConfigSessionsSettings",
    "ConfigSessionsScheduling",
    "ConfigAdministrator",
    "ConfigUsers",
    "ConfigEmbeddedFtp",
    "ConfigEmailNotifications",
    "ConfigRtcBridge",
    "ConfigCommandScript",
    "ConfigEmbeddedCasterSettings",
    "ConfigEmbeddedCasterMountPoints",
    "ConfigEmbeddedCasterUsers",
};

constexpr uint32_t kReceiverPage = 67;           // on volume 0
constexpr uint32_t kSourceTablePage = 47;        // asked for part by part
constexpr uint32_t kFileListPage = 59;           // asked for part by part
constexpr uint32_t kPageVolume = 4;              // every other page
// Held without its NUL in the search: HoldsStatusBarKey uses sizeof minus one.
constexpr char kStatusBarKey[] = "\t\"StatusBar\":";
constexpr const char* kAck = "$PQRVR,ACK\r\n";
constexpr const char* kNak = "$PQRVR,NAK\r\n";

// Null until the program installs a look-up; until then every VolumeFolder call fails, so every
// page request answers NAK.
std::atomic<VolumeFolderLookup> g_volumeFolder{nullptr};

std::unique_ptr<CGNSSStreamIO> MakeWeb(const CGNSSPortConfig& /*settings*/) {
  return std::make_unique<CGNSSStreamIOWeb>();
}

}  // namespace

// A chunk shorter than the key cannot hold it; std::search returns the chunk's end when the key is
// absent.
bool HoldsStatusBarKey(const uint8_t* data, size_t length) {
  constexpr size_t n = sizeof kStatusBarKey - 1;
  return length >= n && std::search(data, data + length, kStatusBarKey, kStatusBarKey + n) != data + length;
}

// For example, kLength is 7: an earlier tail of "\t}\r" (3 bytes) and a chunk ending "\n}\r\n"
// give 7 bytes in last, all kept, and they match the page end. A longer chunk adds only its last 7
// bytes, so at most 14 bytes are joined and the last 7 are kept.
bool CGNSSWebPageEnd::Feed(const uint8_t* data, size_t length) {
  m_started = true;
  // The last kLength bytes: the earlier tail, then this chunk's end.
  char last[kLength * 2];
  std::memcpy(last, m_tail, m_length);
  const size_t take = std::min(length, kLength);
  std::memcpy(last + m_length, data + length - take, take);
  const size_t n = m_length + take;
  m_length = std::min(n, kLength);
  std::memcpy(m_tail, last + n - m_length, m_length);
  return m_length == kLength && std::memcmp(m_tail, kPageEnd, kLength) == 0;
}

const char* WebPageName(uint32_t page) {
  // The unsigned compare also rejects pages below 33 before the array is indexed.
  if (page < kWebFirstPage || page > kWebLastPage) return nullptr;
  return kPageNames[page - kWebFirstPage];
}

void SetVolumeFolderLookup(VolumeFolderLookup lookup) { g_volumeFolder.store(lookup); }

bool VolumeFolder(uint32_t volume, char* folder, size_t size) {
  const VolumeFolderLookup lookup = g_volumeFolder.load();
  // A zero size is refused here, so the look-up always gets room for at least one byte.
  return lookup != nullptr && size > 0 && lookup(volume, folder, size);
}

void RegisterWebTransport() { SetTransportFactory(kPortTypeWebServer, MakeWeb); }

CGNSSStreamIOWeb::CGNSSStreamIOWeb() : CGNSSStreamIOServer(true) {}

// A page whose end never came still has its file open here.
CGNSSStreamIOWeb::~CGNSSStreamIOWeb() {
  Close();
  if (m_page != platform::kInvalidFileHandle) platform::FileClose(m_page);
  if (m_statusBar != platform::kInvalidFileHandle) platform::FileClose(m_statusBar);
}

int32_t CGNSSStreamIOWeb::Write(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) {
  if (length == 0) return 0;
  cMailBox* mailbox = WriteMailBox();
  // With no mailbox or a closed port the text is dropped and 0 is returned.
  if (mailbox == nullptr || !IsOpen()) return 0;
  return static_cast<int32_t>(PostWriteMails(*mailbox, 0, 0, data, length, 1000));
}

int32_t CGNSSStreamIOWeb::PostControl(uint32_t code, const void* payload) {
  // Only the two web controls are accepted. A null payload posts an empty mail, which the write
  // task ignores because it carries no full request.
  if (code != CGNSSWebControlPage && code != CGNSSWebControlStopPeriodic) return -1;
  cMailBox* mailbox = WriteMailBox();
  if (mailbox == nullptr || !IsOpen()) return -1;
  const uint32_t length = payload != nullptr ? sizeof(CGNSSWebPageRequest) : 0;
  return SendMail(mailbox, code, 0, length, payload) == CGNSSStatusOk ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Write task

uint32_t CGNSSStreamIOWeb::WriteThread() {
  cMailBox* mailbox = WriteMailBox();  // lives until this task has ended
  if (mailbox == nullptr) return 0;
  auto mail = std::make_unique<CGNSSMail>();
  for (;;) {
    if (mailbox->Receive(*mail, CGNSSWaitInfinite) != CGNSSStatusOk) continue;
    // Clamped so a mail claiming more than the mailbox carries is not read past its payload.
    const uint32_t length = std::min(mail->length, mailbox->PayloadSize());
    CGNSSWebPageRequest request;
    // The request is copied only when the payload holds all 8 bytes; otherwise the page controls
    // below do nothing.
    const bool hasRequest = length >= sizeof request;
    if (hasRequest) std::memcpy(&request, mail->data, sizeof request);
    switch (mail->code) {
      case CGNSSMailStreamWrite:
        if (length > 0) OnChunk(mail->data, length);
        break;
      case CGNSSWebControlPage:
        if (hasRequest) OnPageRequest(request);
        break;
      case CGNSSWebControlStopPeriodic:
        // The page is checked before it indexes m_periodic.
        if (hasRequest && WebPageName(request.page) != nullptr) {
          std::printf("Stop Periodic Output page %d\n", static_cast<int>(request.page));
          m_periodic[request.page - kWebFirstPage] = 0;
        }
        break;
      default:
        break;
    }
    // The stop mail matches no case in the switch; it only ends the loop here.
    if (mail->code == CGNSSMailStop) break;
  }
  return 0;
}

void CGNSSStreamIOWeb::Reply(const char* text) {
  SendToClient(reinterpret_cast<const uint8_t*>(text), std::strlen(text), 0, true);
}

bool CGNSSStreamIOWeb::OpenPageFile(uint32_t page, platform::FileHandle* file) {
  const char* name = WebPageName(page);
  if (name == nullptr) {
    std::printf("JSON: Bad web page index\n");
    return false;
  }
  // A missing volume fails here: nothing is opened.
  char folder[260];
  // Page 67 goes to volume 0, all others to volume 4; page 33 becomes "<folder>/StatusBar.json".
  if (!VolumeFolder(page == kReceiverPage ? 0 : kPageVolume, folder, sizeof folder)) return false;
  const std::string path = std::string(folder) + "/" + name + ".json";
  *file = platform::FileOpen(path, platform::kFileAccessWrite, platform::FileCreation::kCreateAlways);
  return *file != platform::kInvalidFileHandle;
}

bool CGNSSStreamIOWeb::AskGenerator(uint8_t port, uint32_t page) {
  cMailBox* generator = GetMailBox(kWebPageMailBoxId);
  // False when mailbox 15 does not exist or the send fails; the port letter goes as param, the
  // page number as the 4-byte payload.
  return generator != nullptr && SendMail(generator, kWebPageRequestCode, port, sizeof page, &page) == CGNSSStatusOk;
}

void CGNSSStreamIOWeb::OnPageRequest(const CGNSSWebPageRequest& request) {
  // A page marked periodic is acknowledged at once, with no file and no generator request.
  if (WebPageName(request.page) != nullptr && m_periodic[request.page - kWebFirstPage] != 0) {
    Reply(kAck);
    return;
  }
  const auto port = static_cast<uint8_t>(request.port);
  platform::FileHandle file = platform::kInvalidFileHandle;
  // The file is opened before the generator is asked, so the first chunk already finds it.
  if (!OpenPageFile(request.page, &file)) {
    Reply(kNak);
    return;
  }
  // A page that nobody will produce (no generator) is refused too.
  if (!AskGenerator(port, request.page)) {
    platform::FileClose(file);
    Reply(kNak);
    return;
  }
  if (request.page == kWebStatusBarPage) {
    // A new status bar request replaces an unfinished one; the old file is closed with what it
    // had.
    if (m_statusBar != platform::kInvalidFileHandle) platform::FileClose(m_statusBar);
    m_statusBar = file;
    // Assigning a fresh finder also clears Started, so the next chunk starts a new page end
    // search.
    m_barEnd = CGNSSWebPageEnd{};
    m_statusBarRequested = true;
    return;
  }
  // The status bar keeps its own handle, so it can be written while another page is still coming
  // in.
  if (m_page != platform::kInvalidFileHandle) platform::FileClose(m_page);
  m_page = file;
  m_pageEnd = CGNSSWebPageEnd{};
  m_requestPort = port;
  m_requestPage = request.page;
}

bool CGNSSStreamIOWeb::WriteChunk(platform::FileHandle file, CGNSSWebPageEnd& end, const uint8_t* data,
                                  size_t length) {
  size_t done = 0;
  // The count written is not checked; the end finder sees the whole chunk either way.
  platform::FileWrite(file, data, length, &done);
  return end.Feed(data, length);
}

void CGNSSStreamIOWeb::OnChunk(const uint8_t* data, size_t length) {
  // The status bar's text begins with its key; its later chunks follow it.
  if (HoldsStatusBarKey(data, length) || (m_statusBar != platform::kInvalidFileHandle && m_barEnd.Started())) {
    if (m_statusBar == platform::kInvalidFileHandle && m_statusBarRequested) {
      // If the file cannot be opened the request is dropped, and this and later bar chunks are
      // discarded.
      if (!OpenPageFile(kWebStatusBarPage, &m_statusBar)) m_statusBarRequested = false;
      m_barEnd = CGNSSWebPageEnd{};
    }
    // Bar chunks with no file to take them are dropped and never reach the client.
    if (m_statusBar == platform::kInvalidFileHandle) return;
    if (WriteChunk(m_statusBar, m_barEnd, data, length)) {
      platform::FileClose(m_statusBar);
      m_statusBar = platform::kInvalidFileHandle;
      m_statusBarRequested = false;
      Reply(kAck);
    }
    return;
  }
  if (m_page != platform::kInvalidFileHandle) {
    if (WriteChunk(m_page, m_pageEnd, data, length)) {
      platform::FileClose(m_page);
      m_page = platform::kInvalidFileHandle;
      Reply(kAck);
      // Back to the request's defaults, port 'N' and page 33.
      m_requestPort = 'N';
      m_requestPage = kWebFirstPage;
    } else if (length < kWebChunkSize && (m_requestPage == kSourceTablePage || m_requestPage == kFileListPage)) {
      // These pages come part by part: ask for the next one.
      AskGenerator(m_requestPort, m_requestPage);
    }
    return;
  }
  // With no page file open the chunk is sent to the client as it is.
  SendToClient(data, length, 0, false);
}
