// The web status port (port type 11): port I's TCP server with its own
// write task, which writes the JSON pages of the web interface into files.
//
// A page request (control 1: port letter and page number, 33 to 80) opens
// the page's file, "<name>.json" in the root folder of storage volume 0 for
// page 67 and of volume 4 for the others, and asks the page generator on
// mailbox 15 (code 4, param the port letter, payload the page number) for
// the page's text. The generator writes that text to the port in chunks of
// at most 2000 bytes; the write task puts them into the file until the page
// end (TAB "}" CR LF "}" CR LF, also when split over two chunks) and then
// answers the client "$PQRVR,ACK\r\n". A page whose file cannot be made
// (its volume missing, a bad number) answers "$PQRVR,NAK\r\n".
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/ServerIO.h"
#include "platform/Files.h"

// The page generator's mailbox and its request code.
inline constexpr uint32_t kWebPageMailBoxId = 15;
inline constexpr uint32_t kWebPageRequestCode = 4;

// Pages and chunks.
inline constexpr uint32_t kWebFirstPage = 33;
inline constexpr uint32_t kWebLastPage = 80;
inline constexpr uint32_t kWebStatusBarPage = 33;
inline constexpr size_t kWebChunkSize = 2000;

// Control codes of the web transport (payload: a CGNSSWebPageRequest).
inline constexpr uint32_t CGNSSWebControlPage = 1;
inline constexpr uint32_t CGNSSWebControlStopPeriodic = 2;
struct CGNSSWebPageRequest {
  uint32_t port = 'N';
  uint32_t page = kWebFirstPage;
};
static_assert(sizeof(CGNSSWebPageRequest) == 8);

// The page's name ("StatusBar" ...), or null outside 33 to 80.
const char* WebPageName(uint32_t page);

// The device folder of a storage volume's root, for the page files and the
// e-mail notices. The volume table lies above this layer: the program
// installs the look-up. False when the volume does not exist.
using VolumeFolderLookup = bool (*)(uint32_t volume, char* folder, size_t size);
void SetVolumeFolderLookup(VolumeFolderLookup lookup);
bool VolumeFolder(uint32_t volume, char* folder, size_t size);

// Settings of a web port.
struct CGNSSWebPortConfig : CGNSSServerPortConfig {
  CGNSSWebPortConfig() {
    portType = kPortTypeWebServer;
    writeMailBox = {63, static_cast<uint32_t>(kWebChunkSize), 64, 1};
    readTask = {0, "Web InServer", 180.0, 0, 80000};
    writeTask = {0, "Web OutServer", 175.0, 0, 30000};
  }
};

// Finds the end of a page's text, TAB "}" CR LF "}" CR LF, over the chunks
// that carry it, also when it is split between two of them.
class CGNSSWebPageEnd {
 public:
  static constexpr char kPageEnd[] = "\t}\r\n}\r\n";
  static constexpr size_t kLength = sizeof kPageEnd - 1;

  void Reset() { m_length = 0; }
  // Takes the next chunk: true when the text so far ends with the page end.
  bool Feed(const uint8_t* data, size_t length);
  // True once a chunk has been taken.
  bool Started() const { return m_started; }

 private:
  char m_tail[kLength] = {};  // the last bytes of the text so far
  size_t m_length = 0;
  bool m_started = false;
};

// True when a chunk holds the status bar's key, TAB "\"StatusBar\":".
bool HoldsStatusBarKey(const uint8_t* data, size_t length);

class CGNSSStreamIOWeb : public CGNSSStreamIOServer {
 public:
  CGNSSStreamIOWeb();
  ~CGNSSStreamIOWeb() override;

  // Page text: code 0 mails of at most 2000 bytes, whether a client is there or not.
  int32_t Write(const void* data, uint32_t length, int32_t a, int32_t b) override;
  int32_t PostControl(uint32_t code, const void* payload) override;
  uint32_t WriteThread() override;

 private:
  void OnPageRequest(const CGNSSWebPageRequest& request);
  void OnChunk(const uint8_t* data, size_t length);
  bool OpenPageFile(uint32_t page, platform::FileHandle* file);
  bool AskGenerator(uint8_t port, uint32_t page);
  void Reply(const char* text);
  // Writes a chunk to a page file: true when it ends the page.
  static bool WriteChunk(platform::FileHandle file, CGNSSWebPageEnd& end, const uint8_t* data, size_t length);

  platform::FileHandle m_page = platform::kInvalidFileHandle;
  platform::FileHandle m_statusBar = platform::kInvalidFileHandle;
  uint8_t m_periodic[kWebLastPage - kWebFirstPage + 1] = {};
  uint8_t m_requestPort = 'N';
  uint32_t m_requestPage = kWebFirstPage;
  bool m_statusBarRequested = false;
  CGNSSWebPageEnd m_pageEnd;
  CGNSSWebPageEnd m_barEnd;
};

// Makes port type 11 open the web transport.
void RegisterWebTransport();
