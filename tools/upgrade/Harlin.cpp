/*
 * Runs one firmware load over the serial ports named by -p. It takes the load lock, opens the log,
 * reads options and rates, opens each port, reads and checks the image, picks the SFL, gives each
 * remaining board a private file copy of the image, and runs board_upload on one thread per board
 * before logging each board's result. A board's failures go through BoardState::Fail, so its first
 * code sticks and every later step skips a board whose result is no longer kBoardOk. The settings,
 * the sfl vector and the log stay alive across all threads, which are waited on before anything is
 * released.
 */
#include "tools/upgrade/Harlin.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/FirmwareLoad.h"
#include "platform/HostFile.h"
#include "platform/Serial.h"
#include "platform/Shell.h"
#include "platform/Thread.h"
#include "tools/upgrade/BoardUpload.h"
#include "tools/upgrade/DefaultSfl.h"
#include "tools/upgrade/ImageCheck.h"
#include "tools/upgrade/LoaderFrames.h"
#include "tools/upgrade/LoaderLink.h"

namespace upgrade {

// br_rates and kRateTexts are parallel arrays: an index from RateIndexOfText selects both the text
// and the rate, e.g. "115200" gives index 9 and br_rates[9] is 115200.
const uint32_t br_rates[kRateCount] = {300,   600,    1200,   2400,   4800,   9600,   19200,
                                       38400, 57600,  115200, 230400, 460800, 921600, 1500000};
const char* const kRateTexts[kRateCount] = {"300",   "600",    "1200",   "2400",   "4800",
                                            "9600",  "19200",  "38400",  "57600",  "115200",
                                            "230400", "460800", "921600", "1500000"};

namespace {

constexpr const char* kLogPath = platform::kFirmwareLoadReport;
constexpr const char* kLoadRunningLine = "A GNSS firmware load is running: loading nothing";
constexpr const char* kCustomSflPath = "/sfld.bin";

// Indexes rateIndex, kDefaultRateIndex, kInvalidRateLines and options.rateText alike; key -b1 maps
// to 0 and -b4 to 3.
enum RateSetting { kUploadRate = 0, kPflRate = 1, kPreuploadRate = 2, kInitialRate = 3 };
// Index 9 gives 115200 for upload, PFL and preupload, and index 10 gives 230400 for the initial
// rate, the same values as LoaderSettings' defaults.
constexpr uint8_t kDefaultRateIndex[4] = {9, 9, 9, 10};
constexpr const char* kInvalidRateLines[4] = {
    "Invalid upload BR value, using default ratio\r\n", "Invalid PFLD BR value, using default ratio\r\n",
    "Invalid preuploading BR value, using default ratio\r\n", "Invalid initial BR value, using default ratio\r\n"};

// A device path from Harlin's -f: a relative name is taken from the root.
std::string DevicePathOf(const std::string& name) { return !name.empty() && (name[0] == '/' || name[0] == '\\') ? name : "/" + name; }

// Reads a whole file of the device, up to `limit` bytes; nothing when it does
// not open; `whole` false when it is larger or cannot be read whole.
struct FileBytes {
  // Holds the file's contents only when its size is within the limit, and then sized to the whole
  // file even if a read stopped early.
  std::vector<uint8_t> bytes;
  // True only when every byte was read; an empty file counts as whole.
  bool whole = false;
  // The reported size, or 0 when the size could not be read; kept even when the file exceeds the
  // limit, so callers can log it.
  uint64_t size = 0;
};
// Reads in a loop until the buffer is full, stopping early on a failed read or a read of zero
// bytes. A file over `limit` gives a result with size set, no bytes and whole false.
std::optional<FileBytes> ReadDeviceFile(const std::string& path, uint64_t limit) {
  const platform::FileHandle file = platform::FileOpen(path, platform::kFileAccessRead, platform::FileCreation::kOpenExisting);
  if (file == platform::kInvalidFileHandle) return std::nullopt;
  FileBytes result;
  const std::optional<uint64_t> size = platform::FileSize(file);
  result.size = size.value_or(0);
  if (size && *size <= limit) {
    result.bytes.resize(static_cast<size_t>(*size));
    size_t at = 0;
    while (at < result.bytes.size()) {
      size_t done = 0;
      if (!platform::FileRead(file, result.bytes.data() + at, result.bytes.size() - at, &done) || done == 0) break;
      at += done;
    }
    result.whole = at == result.bytes.size();
  }
  platform::FileClose(file);
  return result;
}

// One board's own copy of the image, under a name no other board or run
// shares, created exclusively and removed at the end.
class FileImageCopy final : public ImageCopy {
 public:
  // Builds a name from the process id and board index, e.g. "/temp.1234.0.dat", and kCreateNew
  // makes opening fail if that file already exists. On any failure it returns null; if the write
  // fails after the file opened, the destructor of the half-built copy closes and deletes the
  // file. The final seek to 0 leaves the handle at the start.
  static std::unique_ptr<FileImageCopy> Make(const std::vector<uint8_t>& image, int board) {
    const std::string path = "/temp." + std::to_string(::getpid()) + "." + std::to_string(board) + ".dat";
    const platform::FileHandle file = platform::FileOpen(
        path, platform::kFileAccessRead | platform::kFileAccessWrite, platform::FileCreation::kCreateNew);
    if (file == platform::kInvalidFileHandle) return nullptr;
    auto copy = std::unique_ptr<FileImageCopy>(new FileImageCopy(path, file));
    size_t done = 0;
    if (!platform::FileWrite(file, image.data(), image.size(), &done) || done != image.size() ||
        platform::FileSeek(file, 0, platform::kSeekBegin) != 0) {
      return nullptr;
    }
    return copy;
  }
  ~FileImageCopy() override {
    platform::FileClose(m_file);
    platform::FileDelete(m_path);
  }
  // Seeks before every read, so calls can come in any order. Reading past the end returns true
  // with *got below count; false means only a failed seek or read.
  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t count, size_t* got) override {
    *got = 0;
    if (platform::FileSeek(m_file, static_cast<int64_t>(offset), platform::kSeekBegin) < 0) return false;
    while (*got < count) {
      size_t done = 0;
      if (!platform::FileRead(m_file, buffer + *got, count - *got, &done)) return false;
      if (done == 0) break;
      *got += done;
    }
    return true;
  }

 private:
  FileImageCopy(std::string path, platform::FileHandle file) : m_path(std::move(path)), m_file(file) {}
  std::string m_path;
  platform::FileHandle m_file;
};

// Owns what state points into: state.portName points into portName's buffer, and state.link and
// state.copy point into the unique_ptrs. The boards vector is sized once and never resized, so
// these pointers stay valid.
struct Board {
  BoardState state;
  std::string portName;  // with ':'
  std::unique_ptr<SerialLoaderLink> link;
  std::unique_ptr<FileImageCopy> copy;
  std::unique_ptr<platform::Thread> thread;
};

// Chooses the SFL (step 8): from the image, else the built-in one or
// "sfld.bin". Sets code 13 on every board when it cannot be used.
void ChooseSfl(const std::vector<uint8_t>& image, const ImageLayout& layout, std::vector<uint8_t>& sfl,
               std::vector<Board>& boards, HarlinLog& log) {
  // Goes through Fail, so a board that already failed, e.g. with kBoardPortFailed, keeps its
  // earlier code.
  auto failAll = [&](int code) {
    for (Board& board : boards) board.state.Fail(code);
  };
  if (const std::optional<SflPlace> place = FindImageSfl(image, layout)) {
    log.Printf("SFL len = %d\r\n", static_cast<int>(place->length));
    const uint64_t length = static_cast<uint64_t>(place->length);
    // The SFL must be whole words, and its end plus 4 bytes must fit within the image; e.g. offset
    // 0x100 and length 0x40 need an image of at least 0x144 bytes. The stored checksum is the
    // image's last word.
    if (length % 4 != 0 || place->offset + length + 4 > image.size()) {
      log.Printf("CRC not match in SFL: length %d is not whole words inside the file\r\n", static_cast<int>(length));
      failAll(kBoardSfl);
      return;
    }
    const std::span<const uint8_t> bytes(image.data() + place->offset, static_cast<size_t>(length));
    // The bytes are copied before the checksum test, so on a mismatch sfl still holds them while
    // every board is failed.
    sfl.assign(bytes.begin(), bytes.end());
    const uint32_t computed = XorWords(bytes);
    const uint32_t stored = *WordAt(image, image.size() - 4);
    if (computed != stored) {
      log.Printf("CRC not match in SFL 0x%08lX, 0x%08lX\r\n", static_cast<unsigned long>(computed),
                 static_cast<unsigned long>(stored));
      failAll(kBoardSfl);
    }
  } else {
    log.Printf("SFL not found in image\r\n");
    // The built-in SFL is the default, replaced only when /sfld.bin opens and reads whole.
    const std::span<const uint8_t> builtIn = DefaultSfl();
    sfl.assign(builtIn.begin(), builtIn.end());
    if (const std::optional<FileBytes> custom = ReadDeviceFile(kCustomSflPath, kMaxCustomSflSize)) {
      log.Printf("Custom SFL from slfd.bin will be used\r\n");
      log.Printf("SFL len = %d\r\n", static_cast<int>(custom->size));
      if (!custom->whole) {
        log.Printf("Unable to alloc memory for SFL\r\n");
        failAll(kBoardSfl);
        sfl.clear();
      } else {
        // Drops the trailing partial word, e.g. a 1003-byte file gives a 1000-byte SFL.
        sfl.assign(custom->bytes.begin(), custom->bytes.end() - static_cast<std::ptrdiff_t>(custom->bytes.size() % 4));
      }
    }
  }
  // Logs the final SFL size, which is 0 after a failed custom SFL.
  log.Printf("sizeCode = %d\r\n", static_cast<int>(sfl.size()));
}

}  // namespace

// The search starts at 1, so index 0 ("300") is never returned and that text is logged as invalid.
std::optional<uint8_t> RateIndexOfText(const std::string& text) {
  for (int i = 1; i < kRateCount; ++i) {
    if (text == kRateTexts[i]) return static_cast<uint8_t>(i);
  }
  return std::nullopt;
}

namespace {

constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 41;
constexpr const char* kVersionPlatform = "WinMobile";

}  // namespace

// The log form ends in CR LF, while VersionText ends in a bare newline for console output.
void WriteBanner(HarlinLog& log) { log.Printf("harlin %d.%d %s\r\n", kVersionMajor, kVersionMinor, kVersionPlatform); }

std::string VersionText() {
  char text[64];
  std::snprintf(text, sizeof text, "harlin %d.%d %s\n", kVersionMajor, kVersionMinor, kVersionPlatform);
  return text;
}

namespace {

const char* const kUsageLines[] = {
    "Firmware loader for Tessera4\r\n",
    "Usage: harlin [keys]\r\n",
    "Keys: \r\n",
    "  -f FILE             Program image, located in FILE\r\n",
    "  -p PORT             Use PORT for communication\r\n",
    "Optional keys:\r\n",
    "  -b1 BAUD            Set BAUD for upload baudrate\r\n",
    "  -b2 BAUD            Set BAUD for PFL connection baudrate\r\n",
    "  -b3 BAUD            Set BAUD for intermediate connection baudrate\r\n",
    "  -n  SIZE            Maximum size of blocks to be sent by loader\r\n",
    "  -v --version        Print the version and exit\r\n",
    "  -h --help --usage   Print this message and exit\r\n",
    "     --saveboot       Do not program PFL section \r\n",
    "     --progboot       Force program PFL section in any case\r\n",
    "Example: \r\n",
    "  harlin.exe -f out_tq4.bin -p COM1 (Win32-based)\r\n",
    "  ./harlin -f out_tq4.bin -p /dev/ttyS0 (Linux-based)\r\n",
};

}  // namespace

void WriteUsage(HarlinLog& log) {
  for (const char* line : kUsageLines) log.Write(line);
}

// Every usage line ends in "\r\n", so each loses two characters and gains one '\n'.
std::string UsageText() {
  std::string text;
  for (std::string_view line : kUsageLines) {
    line.remove_suffix(2);  // CR LF
    text += line;
    text += '\n';
  }
  return text;
}

// Skips args[0] and the values of --root and --clock-speed, and stops at the first help, version
// or unknown argument. Letter keys are checked case-insensitively on their second character only,
// e.g. "-F" and "-b1" pass, and each skips one following argument unchecked. {"harlin", "-f",
// "x.bin", "-q"} yields unknown "-q"; a lone "-" is unknown too.
HarlinCommandLine ScanHarlinCommandLine(const std::vector<std::string>& args) {
  HarlinCommandLine line;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg == "--root" || arg == "--clock-speed") && i + 1 < args.size()) {
      ++i;
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      line.unknown = arg;
      return line;
    }
    if (arg[1] == '-') {
      if (arg == "--help" || arg == "--usage") {
        line.asksForUsage = true;
        return line;
      }
      if (arg == "--version") {
        line.asksForVersion = true;
        return line;
      }
      if (arg != "--saveboot" && arg != "--progboot") {
        line.unknown = arg;
        return line;
      }
      continue;
    }
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
    if (letter == 'h') {
      line.asksForUsage = true;
      return line;
    }
    if (letter == 'v') {
      line.asksForVersion = true;
      return line;
    }
    if (letter != 'f' && letter != 'p' && letter != 'b' && letter != 'n') {
      line.unknown = arg;
      return line;
    }
    ++i;  // its value (a missing one is the loader's to report)
  }
  return line;
}

// Scans from index 0 and skips arguments without a leading dash, so the program name and stray
// words are ignored, as are unknown long options. --help exits with 2 after the usage, -h with 0;
// -v returns 0 without writing anything. A letter key with no value after it gives exit 1.
OptionsOutcome ReadHarlinOptions(const std::vector<std::string>& args, HarlinLog& log) {
  OptionsOutcome out;
  HarlinOptions& options = out.options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || arg[0] != '-') continue;
    if (arg.size() > 1 && arg[1] == '-') {
      if (arg == "--help" || arg == "--usage") {
        WriteUsage(log);
        out.exitCode = 2;
        return out;
      }
      if (arg == "--version") {
        WriteBanner(log);
        out.exitCode = 2;
        return out;
      }
      if (arg == "--saveboot") {
        log.Printf("Protect boot mode.\r\n");
        options.protectBoot = true;
      } else if (arg == "--progboot") {
        log.Printf("Force write BOOT mode.\r\n");
        options.forceBoot = true;
      }
      continue;
    }
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg.size() > 1 ? arg[1] : '\0')));
    if (letter == 'h') {
      WriteUsage(log);
      out.exitCode = 0;
      return out;
    }
    if (letter == 'v') {
      out.exitCode = 0;
      return out;
    }
    if (letter != 'f' && letter != 'p' && letter != 'b' && letter != 'n') continue;
    if (i + 1 >= args.size()) {
      log.Printf("Incorrect parameter %s usage.\r\n", arg.c_str());
      out.exitCode = 1;
      return out;
    }
    const std::string& value = args[++i];
    if (letter == 'f') {
      // The file name keeps at most 255 characters, and each port 254; ports beyond kMaxBoards are
      // dropped without a log line.
      options.fileName = value.substr(0, 255);
    } else if (letter == 'p') {
      if (options.ports.size() < kMaxBoards) options.ports.push_back(value.substr(0, 254));
    } else if (letter == 'b' && arg.size() > 2 && arg[2] >= '1' && arg[2] <= '4') {
      options.rateText[arg[2] - '1'] = value;
    } else {
      errno = 0;
      char* end = nullptr;
      const long number = std::strtol(value.c_str(), &end, 10);
      // strtol stops at the first non-digit: "12x" gives 12, while "abc" or an out-of-range number
      // gives 0, which BlockWordsOf then rejects.
      options.blockSize = (end == value.c_str() || errno == ERANGE) ? 0 : number;
    }
  }
  return out;
}

// No value gives the default silently; 0, a negative number, or more than kMaxBlockWords is logged
// and replaced by the default.
uint32_t BlockWordsOf(const std::optional<long>& given, HarlinLog& log) {
  if (!given) return kDefaultBlockWords;
  if (*given < 1 || *given > static_cast<long>(kMaxBlockWords)) {
    log.Printf("Block size %ld out of range 1..%u, using %u\r\n", *given, kMaxBlockWords, kDefaultBlockWords);
    return kDefaultBlockWords;
  }
  return static_cast<uint32_t>(*given);
}

int RunHarlin(const std::vector<std::string>& args) {
  // One load at a time on the board's line, and its report untouched: a
  // Harlin started by Kavlo holds Kavlo's lock (inherited), one started by
  // itself takes it, or leaves a running load alone before writing anything.
  platform::WorkLock load(platform::FirmwareLoadLockPath());
  // Both a lock already held and a failure to take it end with exit 1 before the log is created,
  // leaving the report unchanged.
  const platform::WorkLock::Outcome taken = load.TryTake();
  if (taken != platform::WorkLock::Outcome::kTaken) {
    if (taken == platform::WorkLock::Outcome::kHeld) {
      std::fprintf(stderr, "harlin: %s\n", kLoadRunningLine);
    } else {
      std::fprintf(stderr, "harlin: %s: loading nothing\n", load.Failure().c_str());
    }
    return 1;
  }
  HarlinLog log;
  // 1: the log, and usage without arguments.
  log.Create(kLogPath);
  log.Printf("Start LOG\r\n");
  if (args.empty()) {
    WriteUsage(log);
    return 2;
  }
  WriteBanner(log);

  // 2, 3: options and rates.
  const OptionsOutcome read = ReadHarlinOptions(args, log);
  // exitCode is optional, so a stored 0 (from -h or -v) also ends the run here, with 0.
  if (read.exitCode) return *read.exitCode;
  const HarlinOptions& options = read.options;
  uint8_t rateIndex[4];
  // A rate with no -bN keeps its default, and an unknown rate text is logged and keeps it too.
  for (int r = 0; r < 4; ++r) {
    rateIndex[r] = kDefaultRateIndex[r];
    if (!options.rateText[r]) continue;
    if (const std::optional<uint8_t> index = RateIndexOfText(*options.rateText[r])) {
      rateIndex[r] = *index;
    } else {
      log.Printf("%s", kInvalidRateLines[r]);
    }
  }
  const uint32_t blockWords = BlockWordsOf(options.blockSize, log);

  // 4, 5: ports.
  if (options.ports.empty()) {
    WriteUsage(log);
    return 1;
  }
  std::vector<Board> boards(options.ports.size());
  log.Printf("szFileName = %s\r\n", options.fileName.c_str());
  for (size_t j = 0; j < boards.size(); ++j) {
    Board& board = boards[j];
    board.state.index = static_cast<int>(j);
    // "COM4" becomes "COM4:", the name used for opening and in log lines.
    board.portName = options.ports[j] + ":";
    board.state.portName = board.portName.c_str();
    log.Printf("szCommPort[ %02d ] = %s\r\n", static_cast<int>(j), board.portName.c_str());
    // Every port first opens at the PFL connection rate.
    std::unique_ptr<platform::SerialPort> port = com_open(board.portName, br_rates[rateIndex[kPflRate]], log);
    // Only a number for the log line, taken from the port object's address with the top bit
    // cleared so it prints as a non-negative int; 0 when the port did not open.
    const int handle = port ? static_cast<int>(reinterpret_cast<uintptr_t>(port.get()) & 0x7FFFFFFF) : 0;
    log.Printf("com_open for %s returned %d (pfld_br = %d)\r\n", board.portName.c_str(), handle, rateIndex[kPflRate]);
    if (port) {
      log.Printf("com_open for %s returned %d\r\n", board.portName.c_str(), handle);
      board.link = std::make_unique<SerialLoaderLink>(board.portName, std::move(port), log);
      board.state.link = board.link.get();
    } else {
      log.Printf("com_open for %s failed\r\n", board.portName.c_str());
      // The link stays null, and every later step skips this board.
      board.state.Fail(kBoardPortFailed);
    }
  }

  // 6: the rates themselves.
  LoaderSettings settings;
  settings.uploadRate = br_rates[rateIndex[kUploadRate]];
  settings.uploadRateIndex = rateIndex[kUploadRate];
  settings.pflRate = br_rates[rateIndex[kPflRate]];
  settings.preuploadRate = br_rates[rateIndex[kPreuploadRate]];
  settings.initialRate = br_rates[rateIndex[kInitialRate]];
  settings.blockWords = blockWords;
  settings.forceBoot = options.forceBoot;

  // 7, 8: the image, its check and the SFL.
  std::vector<uint8_t> image;
  std::vector<uint8_t> sfl;
  // When the image cannot be read whole, every board fails with kBoardImageOpen and ChooseSfl does
  // not run, so sfl stays empty.
  const std::optional<FileBytes> file = ReadDeviceFile(DevicePathOf(options.fileName), UINT32_MAX);
  if (!file || !file->whole) {
    log.Printf("Error: unable to open destined imagefile %s\r\n", options.fileName.c_str());
    for (Board& board : boards) board.state.Fail(kBoardImageOpen);
  } else {
    image = file->bytes;
    // The layout is kept and ChooseSfl runs even when the check fails; an SFL failure after that
    // leaves the image-check code in place, because Fail keeps the first code.
    const ImageCheckResult check = CheckImage(image, [&log](const std::string& line) { log.Write(line); });
    settings.layout = check.layout;
    if (check.Passed()) {
      log.Printf("imagefile OK\r\n");
    } else {
      log.Printf("Wrong input file. Error %d\r\n", static_cast<int>(check.fault));
      for (Board& board : boards) board.state.Fail(kBoardImageCheck);
    }
    ChooseSfl(image, check.layout, sfl, boards, log);
  }
  // The span refers to sfl, which lives until RunHarlin returns, after every thread has been
  // waited on.
  settings.sfl = sfl;

  // 9: each board's own copy of the image.
  for (Board& board : boards) {
    if (board.state.result != kBoardOk) continue;
    // If Make fails, copy stays null and the result stays kBoardOk, so board_upload receives a
    // null copy.
    board.copy = FileImageCopy::Make(image, board.state.index);
    board.state.copy = board.copy.get();
  }

  // 10, 11: one thread per board, then wait for their ends.
  const int64_t startMs = platform::MonotonicMs();
  for (Board& board : boards) {
    if (board.state.result != kBoardOk) continue;
    BoardState* state = &board.state;
    // The thread is created suspended and resumed only after its "started" line is logged. The
    // thread's own return value is not read; the board's outcome stays in state->result.
    board.thread = platform::Thread::CreateSuspended(
        [state, &settings, &log]() -> uint32_t { return board_upload(*state, settings, log) ? 0 : 13; }, 0x10000);
    if (board.thread) {
      log.Printf("Thread N %d started\r\n", state->index);
      board.thread->Resume();
    } else {
      log.Printf("Unable to start uploading thread %d \r\n", state->index + 1);
      log.Printf("Unable to start uploading thread %d \r\n", state->index + 1);
      state->Fail(kBoardThread);
    }
  }
  for (Board& board : boards) {
    // Every thread is waited on before any link, copy or thread object is released, because the
    // threads use them and the shared settings and log.
    if (board.thread) board.thread->Join(0xFFFFFFFF);
  }

  // 12, 13: close, report, remove the copies.
  for (Board& board : boards) {
    // Threads and serial links are released before the report; each image copy is released only
    // after its board's line, and its destructor deletes the temp file.
    board.thread.reset();
    board.link.reset();
  }
  for (Board& board : boards) {
    if (board.state.result == kBoardOk) {
      log.Printf("Board %d: OK\r\n", board.state.index + 1);
    } else {
      log.Printf("Board %d: FAILED (err code: %d)\r\n", board.state.index + 1, board.state.result);
    }
    board.copy.reset();
  }

  // 14, 15: the alert, and the end.
  platform::MessageBeep();
  // The exit code reflects board 1 alone; other boards' failures appear only in the log. When
  // board 1 failed, the time line, "Finish LOG" and the close are skipped.
  if (boards[0].state.result != kBoardOk) return boards[0].state.result;
  // E.g. 125000 ms gives 125 seconds, logged as "Uploading time: 2m 05s".
  const int64_t seconds = (platform::MonotonicMs() - startMs) / 1000;
  log.Printf("Uploading time: %dm %02ds\r\n", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
  log.Printf("Finish LOG\r\n");
  log.Close();
  // The device plays "\Windows\GNSSFirmwareOK.wav" here; the shell stand-in rings.
  platform::MessageBeep();
  return 0;
}

}  // namespace upgrade
