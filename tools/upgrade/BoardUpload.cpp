/*
 * Uploads firmware to one board over its LoaderLink. board_upload connects through connect_pfl,
 * then trades single bytes with the loader to learn its version. When that version's top bit is
 * clear, it sends the SFL through upload_sfl, and once the SFL reports it has started, StartSfl
 * agrees the upload rate and program_flash takes over. program_flash asks the SFL's version, picks
 * the flash range from words of the board's image copy, erases it with EraseFlash, sends it with
 * WriteRecords, and waits for the closing OK_CODEs or the identity answer. Each failure logs, sets
 * the board's code through Fail, and returns false, which ends the chain.
 */
#include "tools/upgrade/BoardUpload.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FirmwareLoad.h"
#include "tools/upgrade/LoaderFrames.h"

namespace upgrade {
namespace {

// The sentences that take the running firmware into its loader, each sent
// with its terminating zero byte (17 bytes).
constexpr char kUplSentence[] = "$PQRVS,PFL,UPL\r\n";
constexpr char kLoaSentence[] = "$PQRVS,PFL,LOA\r\n";
constexpr char kRidQuery[] = "$PQRVQ,RID\r\n";
// Each text is sent with sizeof, its terminating zero byte included, so editing a sentence changes
// the bytes on the wire and fails this check.
static_assert(sizeof kUplSentence == 17 && sizeof kLoaSentence == 17 && sizeof kRidQuery == 13);

constexpr uint32_t kReadMs = 1000;       // read one byte
constexpr uint32_t kShortReadMs = 500;   // read one byte, short form
constexpr size_t kConnectBytes = 10240;  // what the connect step reads and logs

int Printable(uint8_t byte) { return byte; }

void SendText(LoaderLink& link, const char* text, size_t size) {
  link.Write(reinterpret_cast<const uint8_t*>(text), size);
}

// 35 bytes: both sentences with their zero bytes, then one OK_CODE.
void SendBurst(LoaderLink& link) {
  SendText(link, kUplSentence, sizeof kUplSentence);
  SendText(link, kLoaSentence, sizeof kLoaSentence);
  link.WriteByte(OK_CODE);
}

// Received bytes for a log line: a NUL would end the line early, so it is
// written as "\0" and the rest stays.
std::string LogText(const uint8_t* bytes, size_t count) {
  std::string text;
  text.reserve(count);
  // Bytes 41 00 42 become the four characters A\0B.
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == 0) {
      text += "\\0";
    } else {
      text += static_cast<char>(bytes[i]);
    }
  }
  return text;
}

// The loader's version text as parse_version_answer logs it.
void LogVersionText(HarlinLog& log, std::string_view answer) {
  const std::string_view shown = VersionAnswerLogText(answer);
  if (!shown.empty()) log.Printf("%s", LogText(reinterpret_cast<const uint8_t*>(shown.data()), shown.size()).c_str());
}

void ShowProgress(ProgressBar& bar, uint64_t position, uint64_t total) {
  // Update gives "" while the percentage stays the same, so stdout gets a line only when it
  // changes.
  const std::string line = bar.Update(position, total);
  if (!line.empty()) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
}

void CloseProgress() {
  std::fputs(ProgressBar::Close().c_str(), stdout);
  std::fflush(stdout);
}

// Little-endian: bytes 01 02 03 04 give 0x04030201. Reading fewer than four bytes, as at the end
// of the copy, fails.
bool ReadWordAt(ImageCopy& copy, uint64_t offset, uint32_t* word) {
  uint8_t b[4];
  size_t got = 0;
  if (!copy.ReadAt(offset, b, 4, &got) || got != 4) return false;
  *word = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return true;
}

// Reads the rest of a text answer that began with '$': up to its CR LF, a
// silence of 0.5 s, or 255 bytes.
std::string ReadTextAnswer(LoaderLink& link) {
  // The caller has already read the '$', so the text starts with it and it counts toward the 255:
  // "$VER PFL v1.5\r\n" ends after its LF at 15 characters.
  std::string text = "$";
  uint8_t byte = 0;
  while (text.size() < 255 && link.ReadByte(&byte, kShortReadMs)) {
    text += static_cast<char>(byte);
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) break;
  }
  return text;
}

std::string_view Received(const std::vector<uint8_t>& bytes, size_t count) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), count);
}

// The SFL's run at the intermediate rate up to the accepted rate frame.
bool StartSfl(BoardState& board, const LoaderSettings& settings, HarlinLog& log) {
  LoaderLink& link = *board.link;
  log.Printf("Set baudrate to %u...\r\n", settings.preuploadRate);
  if (!link.SetRate(settings.preuploadRate)) {
    log.Printf("Unable to set baudrate %u to switch to preuploading mode\r\n", settings.preuploadRate);
    board.Fail(kBoardIntermediateRate);
    return false;
  }
  bool ready = false;
  // Up to ten reads of 1 s each, silent ones included. Each HELLO_CODE is answered with three
  // OK_CODEs, and only kSflReadyForRate ends the wait.
  for (int i = 0; i < 10 && !ready; ++i) {
    uint8_t byte = 0;
    if (!link.ReadByte(&byte, kReadMs)) continue;
    log.Printf("-> 0x%02X \t %c\r\n", byte, Printable(byte));
    if (byte == HELLO_CODE) {
      for (int k = 0; k < 3; ++k) link.WriteByte(OK_CODE);
    }
    ready = byte == kSflReadyForRate;
  }
  if (!ready) {
    log.Printf("SFL not started\r\n");
    board.Fail(kBoardSflNotStarted);
    return false;
  }
  log.Printf("SFL is running\r\n");
  bool seen = false;
  // Only silent reads count toward the 20; other bytes are read past without using one.
  for (int silent = 0; !seen && silent < 20;) {
    uint8_t byte = 0;
    if (!link.ReadByte(&byte, kReadMs)) {
      ++silent;
      continue;
    }
    seen = byte == HELLO_CODE || byte == kSflReadyForRate;
  }
  if (!seen) {
    log.Printf("Error sending BR for SFL\r\n");
    board.Fail(kBoardRateRefused);
    return false;
  }
  link.WriteByte(OK_CODE);
  const RateFrame frame = BuildRateFrame(settings.uploadRateIndex);
  // Up to 20 sends, 100 ms apart; an OK_CODE after a send means the rate is taken.
  for (int sent = 0; sent < 20; ++sent) {
    link.SleepMs(100);
    link.Write(frame.bytes, sizeof frame.bytes);
    log.Printf("<- baudrate %d\r\n", settings.uploadRateIndex);
    for (int silent = 0; silent < 20;) {
      uint8_t byte = 0;
      if (!link.ReadByte(&byte, kReadMs)) {
        ++silent;
        continue;
      }
      if (byte == OK_CODE) {
        log.Printf("Baudrate accepted by SFL.\r\n");
        return true;
      }
      // A refusal byte ends the inner loop, and the break below then ends the sending, so there is
      // no resend.
      if (byte >= kRateRefusedFirst && byte <= kRateRefusedLast) break;
      // The SFL is asking for the rate again: the jump skips the break, so the frame is sent once
      // more.
      if (byte == kSflReadyForRate) goto again;
    }
    // Also reached after 20 silent reads.
    break;
  again:;
  }
  log.Printf("Error sending BR for SFL\r\n");
  board.Fail(kBoardRateRefused);
  return false;
}

}  // namespace

// Other bytes are logged and dropped. The time is checked only after each 0.5 s read, so a wait of
// ms can last up to about ms + 500 ms, and a 500 ms wait is usually a single read.
bool wait_for_code(LoaderLink& link, HarlinLog& log, uint8_t code, uint32_t ms) {
  const uint64_t start = link.NowMs();
  for (;;) {
    uint8_t byte = 0;
    if (link.ReadByte(&byte, kShortReadMs)) {
      log.Printf("z-> 0x%02X \t %c\r\n", byte, Printable(byte));
      if (byte == code) return true;
    }
    if (link.NowMs() - start >= ms) return false;
  }
}

bool connect_pfl(BoardState& board, const LoaderSettings& settings, HarlinLog& log) {
  log.Printf("Waiting for target answer at %u...\r\n", settings.initialRate);
  // The wait line is logged first; a board that has already failed, or has no link, returns false
  // without a new failure code.
  if (board.result != kBoardOk || board.link == nullptr) return false;
  LoaderLink& link = *board.link;
  log.Printf("$PQRVS,PFL,UPL->\r\n");
  // With two different rates, UPL goes first at the initial rate, then after 5 s again at pflRate
  // below.
  if (settings.initialRate != settings.pflRate) {
    link.SetRate(settings.initialRate);
    SendText(link, kUplSentence, sizeof kUplSentence);
    link.FlushOutput();
    link.SleepMs(5000);
    log.Printf("Set baudrate to %u...\r\n", settings.pflRate);
    link.SetRate(settings.pflRate);
  }
  SendText(link, kUplSentence, sizeof kUplSentence);
  link.FlushOutput();
  link.SleepMs(5000);
  // Eight bursts 200 ms apart, 280 bytes in all.
  for (int i = 0; i < 8; ++i) {
    SendBurst(link);
    link.SleepMs(200);
  }
  std::vector<uint8_t> answer(kConnectBytes);
  const size_t count = link.ReadAvailable(answer.data(), answer.size());
  log.Printf("%s\r\n", LogText(answer.data(), count).c_str());
  // Only the last byte counts: a kPflAnswer followed by other bytes leaves the decision to the
  // waits below.
  if (count > 0 && answer[count - 1] == kPflAnswer) return true;
  // Ten more waits of about 0.5 s each; every failure is logged with the count left and followed
  // by another burst.
  for (int timeout = 10; timeout >= 1; --timeout) {
    if (wait_for_code(link, log, kPflAnswer, kShortReadMs)) return true;
    log.Printf("timeout = %d\r\n", timeout);
    SendBurst(link);
  }
  board.Fail(kBoardTimeout);
  return false;
}

bool upload_sfl(BoardState& board, const LoaderSettings& settings, HarlinLog& log) {
  LoaderLink& link = *board.link;
  const std::span<const uint8_t> sfl = settings.sfl;
  log.Printf("Uploading SFL...\r\n");
  log.Printf("len = %ld \r\n", static_cast<long>(sfl.size()));
  uint32_t address = kSflLoadAddress;
  std::vector<uint8_t> frame(RecordFrameSize(kSflRecordWords));
  size_t offset = 0;
  while (offset < sfl.size()) {
    if (!wait_for_code(link, log, REC_WAIT_CODE, 2000)) {
      log.Printf("REC_WAIT_CODE not received\r\n");
      board.Fail(kBoardTimeout);
      return false;
    }
    link.WriteByte(OK_CODE);
    link.SleepMs(100);
    // Whole words only, at most kSflRecordWords per record; the address advances 2 bytes per word.
    const size_t words = std::min<size_t>((sfl.size() - offset) / 2, kSflRecordWords);
    const size_t size = BuildDataRecord(address, sfl.data() + offset, words, frame);
    link.Write(frame.data(), size);
    address += static_cast<uint32_t>(2 * words);
    offset += 2 * words;
    // With an odd size, the last pass frames a record of 0 words, sends it, and ends the loop
    // without sending the last byte.
    if (words == 0) break;  // an odd last byte cannot go as a word
    // After the last record, the OK_CODE is awaited after the loop, where its absence does not
    // fail the upload.
    if (offset < sfl.size() && !wait_for_code(link, log, OK_CODE, 1000)) {
      log.Printf("OK_CODE not received\r\n");
      board.Fail(kBoardTimeout);
      return false;
    }
  }
  log.Printf("SFL image sent to PFL\r\n");
  wait_for_code(link, log, OK_CODE, 1000);
  log.Printf("Sending [0000]\r\n");
  link.Write(kEndRecord, sizeof kEndRecord);
  log.Printf("Waiting for OK_CODE and RUN_CODE\r\n");
  if (!wait_for_code(link, log, OK_CODE, 1000)) {
    log.Printf("OK_CODE not received\r\n");
    board.Fail(kBoardTimeout);
    return false;
  }
  return true;
}

namespace {

bool EraseFlash(BoardState& board, uint32_t start, uint32_t end, HarlinLog& log) {
  LoaderLink& link = *board.link;
  log.Printf("Erasing FLASH...\r\n");
  link.WriteByte(OK_CODE);
  if (!wait_for_code(link, log, OK_CODE, 1000)) {
    log.Printf("OK_CODE not received\r\n");
    board.Fail(kBoardTimeout);
    return false;
  }
  // Up to ten ERASE_CODE requests; a silent read or any answer other than OK_CODE moves on to the
  // next request.
  for (int request = 0; request < 10; ++request) {
    link.WriteByte(ERASE_CODE);
    uint8_t byte = 0;
    if (!link.ReadByte(&byte, kReadMs)) continue;
    log.Printf("e-> 0x%02X \t %c\r\n", byte, Printable(byte));
    if (byte != OK_CODE) continue;
    link.WriteByte(OK_CODE);
    link.SleepMs(100);
    std::array<uint8_t, 16> record{};
    // The 16-byte array holds the 14-byte erase record, and the size the builder returns is what
    // is sent.
    link.Write(record.data(), BuildEraseRecord(start, end, record));
    if (!wait_for_code(link, log, OK_CODE, 1000)) {
      log.Printf("OK_CODE not received after ERASE_OK\r\n");
      board.Fail(kBoardTimeout);
      return false;
    }
    link.SleepMs(50);
    int sectors = 0;
    int erased = 0;
    bool countNext = false;
    ProgressBar bar;
    // After the erase record, ERASE_CODE announces that the next byte is the sector count, each
    // SECTOR_ERASED moves the bar, and an OK_CODE outside the count position ends the erase.
    for (int bytes = 1;; ++bytes) {
      const bool got = link.ReadByte(&byte, kReadMs);
      if (got) log.Printf("-> 0x%02X \t %c\r\n", byte, Printable(byte));
      // Tested only when no count is due, so an OK_CODE value in the count position is read as the
      // count.
      if (got && byte == OK_CODE && !countNext) {
        CloseProgress();
        return true;
      }
      if (got && countNext) {
        sectors = byte;
        countNext = false;
        log.Printf("sectors to erase = %d\r\n", sectors);
      } else if (got && byte == ERASE_CODE) {
        countNext = true;
      } else if (got && byte == SECTOR_ERASED) {
        ++erased;
        // max keeps the total at 1 or more, so a sector erased before any count has arrived shows
        // 100 % instead of dividing by zero.
        ShowProgress(bar, static_cast<uint64_t>(erased), static_cast<uint64_t>(std::max(sectors, 1)));
      }
      // Fails when the first five bytes hold no SECTOR_ERASED, or on a silent read before one has
      // arrived.
      if (erased == 0 && (bytes >= 5 || !got)) {
        log.Printf("SECTOR_ERASED not received\r\n");
        board.Fail(kBoardTimeout);
        return false;
      }
      // At most sectors + 2 bytes may come before the OK_CODE. For 3 sectors, ERASE_CODE, the
      // count 3 and three SECTOR_ERASED make five bytes, so the sixth must be the OK_CODE. Before
      // any count arrives, the limit is 2.
      if (bytes > sectors + 2 || !got) {
        log.Printf("wrong sectors erased OK_CODE\r\n");
        board.Fail(kBoardTimeout);
        return false;
      }
    }
  }
  log.Printf("OK_CODE not received after ERASE_CODE\r\n");
  board.Fail(kBoardTimeout);
  return false;
}

// Sends the flash records; false with the board's code set on failure.
bool WriteRecords(BoardState& board, const LoaderSettings& settings, uint32_t start, uint64_t readFrom,
                  uint64_t length, HarlinLog& log) {
  LoaderLink& link = *board.link;
  const uint32_t block = settings.blockWords;
  std::vector<uint8_t> data(2 * size_t{block});
  std::vector<uint8_t> frame(RecordFrameSize(block));
  link.WriteByte(OK_CODE);
  log.Printf("Writing to Buffer...\r\n");
  uint64_t sent = 0;
  uint32_t address = start;
  int resends = 0;
  ProgressBar bar;
  while (sent < length) {
    // An OK_CODE goes before every record, resent ones included.
    link.WriteByte(OK_CODE);
    ShowProgress(bar, sent, length);
    link.SleepMs(100);
    // Words round up: 5 bytes left give 3 words, so 6 bytes are read from the copy and sent goes
    // past length, which ends the loop.
    const size_t words = static_cast<size_t>(std::min<uint64_t>((length - sent + 1) / 2, block));
    size_t got = 0;
    // A short read fails, and its byte count is logged only when some bytes came.
    if (!board.copy->ReadAt(readFrom + sent, data.data(), 2 * words, &got) || got != 2 * words) {
      if (got != 0) log.Printf("\r\nREAD FILE ERROR %d\r\n", static_cast<int>(got));
      log.Printf("Unable to read data from file\r\n");
      board.Fail(kBoardImageRead);
      return false;
    }
    link.Write(frame.data(), BuildDataRecord(address, data.data(), words, frame));
    bool accepted = false;
    for (int waits = 0;;) {
      uint8_t byte = 0;
      if (!link.ReadByte(&byte, kReadMs)) {
        log.Printf("OK_CODE not received\r\n");
        board.Fail(kBoardProgramFailed);
        return false;
      }
      log.Printf("x-> 0x%02X \t %c\r\n", byte, Printable(byte));
      // Four REC_WAIT_CODEs are tolerated; the fifth fails.
      if (byte == REC_WAIT_CODE) {
        if (++waits < 5) continue;
        log.Printf("REC_WAIT_CODE not received\r\n");
        board.Fail(kBoardProgramFailed);
        return false;
      }
      const char* refusal = byte == kRefusedBadSum      ? "Bad CRC\r\n"
                            : byte == kRefusedBadLength ? "\r\nBad Length\r\n"
                            : byte == kRefusedTimeout   ? "Record timeout\r\n"
                            : byte == kRefusedNoEnd     ? "\r\nNo Rec End\r\n"
                                                        : nullptr;
      if (refusal != nullptr) {
        log.Printf("%s", refusal);
        // resends counts the refusals of the current record and returns to 0 once a record is
        // accepted.
        if (++resends > kMaxRecordResends) {
          log.Printf("\r\nProgram failed\r\n");
          board.Fail(kBoardProgramFailed);
          return false;
        }
        break;  // the same record again
      }
      if (byte == kProgramFailed) {
        log.Printf("\r\nProgram failed\r\n");
        board.Fail(kBoardProgramFailed);
        return false;
      }
      // Any other byte, OK_CODE included, is taken as the start of the acceptance and must be
      // followed by an OK_CODE within about 1 s.
      if (!wait_for_code(link, log, OK_CODE, 1000)) {
        log.Printf("OK_CODE not received\r\n");
        board.Fail(kBoardProgramFailed);
        return false;
      }
      accepted = true;
      break;
    }
    if (accepted) {
      sent += 2 * words;
      address += static_cast<uint32_t>(2 * words);
      resends = 0;
    }
  }
  CloseProgress();
  return true;
}

// The identity check on the board's own port after a silent end.
bool CheckIdentity(BoardState& board, HarlinLog& log, const char* portName) {
  LoaderLink& link = *board.link;
  // Reopened at 115200, whatever the upload rate was.
  if (!link.Reopen(115200)) {
    log.Printf("\r\ncom_open for %s failed", portName);
    log.Printf("\r\nProgram failed\r\n");
    board.Fail(kBoardProgramFailed);
    return false;
  }
  link.SleepMs(5000);
  log.Printf("\r\n-> %s\r\n", kRidQuery);
  SendText(link, kRidQuery, sizeof kRidQuery);
  link.FlushOutput();
  link.SleepMs(1000);
  std::vector<uint8_t> answer(1024);
  const size_t count = link.ReadAvailable(answer.data(), answer.size() - 1);
  log.Printf("PQRVQ,RID answer: %s\r\n", LogText(answer.data(), count).c_str());
  // The check passes when "$PQRVR,RID," appears anywhere in what arrived within that 1 s.
  if (Received(answer, count).find("$PQRVR,RID,") != std::string_view::npos) {
    log.Printf("FW upload complete\r\n");
    return true;
  }
  log.Printf("\r\nProgram failed\r\n");
  board.Fail(kBoardProgramFailed);
  return false;
}

}  // namespace

bool program_flash(BoardState& board, const LoaderSettings& settings, HarlinLog& log) {
  LoaderLink& link = *board.link;
  ImageCopy& copy = *board.copy;
  log.Printf("Program FLASH...\r\n");
  log.Printf("Set baudrate to %u...\r\n", settings.uploadRate);
  link.SetRate(settings.uploadRate);
  if (!wait_for_code(link, log, HELLO_CODE, 2000)) {
    log.Printf("HELLO_CODE not received\r\n");
    board.Fail(kBoardTimeout);
    return false;
  }
  bool versionKnown = false;
  std::vector<uint8_t> answer(4095);
  // Up to 50 requests 500 ms apart, about 25 s in all; an answer without "$VER" is asked for
  // again.
  for (int attempt = 0; attempt < 50 && !versionKnown; ++attempt) {
    link.WriteByte(kVersionRequest);
    link.SleepMs(500);
    const size_t count = link.ReadAvailable(answer.data(), answer.size());
    const std::string_view text = Received(answer, count);
    if (text.find("$VER") == std::string_view::npos) continue;
    versionKnown = true;
    LogVersionText(log, text);
    // Unlike the dialogue in board_upload, a version that does not parse is kept as 0 and the
    // upload goes on.
    board.sflVersion = parse_version_answer(text).value_or(0);
    link.WriteByte(kTypeRequest);
    link.SleepMs(200);
    const size_t typeCount = link.ReadAvailable(answer.data(), answer.size());
    // The five bytes after the echo of the request; with no echo, or too few bytes after it, the
    // missing bytes stay 0.
    const uint8_t* echo = std::find(answer.data(), answer.data() + typeCount, kTypeRequest);
    uint8_t type[5] = {};
    for (size_t i = 0; i < 5 && echo + 1 + i < answer.data() + typeCount; ++i) type[i] = echo[1 + i];
    log.Printf("TypeID:%d (%02X %02X %02X %02X)\r\n", type[0], type[1], type[2], type[3], type[4]);
  }
  if (!versionKnown) {
    log.Printf("Unable to obtain PFL ver\r\n");
    board.Fail(kBoardTimeout);
    return false;
  }
  if (!wait_for_code(link, log, HELLO_CODE, 2000)) {
    log.Printf("HELLO_CODE not received\r\n");
    board.Fail(kBoardTimeout);
    return false;
  }

  // Whether the PFL section is programmed.
  uint32_t versionWord = 0;
  if (!ReadWordAt(copy, 56, &versionWord)) {
    log.Printf("Unable to read data from file\r\n");
    board.Fail(kBoardImageRead);
    return false;
  }
  // The low 16 bits of the little-endian word at byte 56, compared with the version the dialogue
  // read: 0x0105 is logged as v01.05.
  const uint16_t imagePfl = static_cast<uint16_t>(versionWord);
  log.Printf("PFL v%02X.%02X in FLASH, PFL v%02X.%02X in imagefile\r\n", board.pflVersion >> 8,
             board.pflVersion & 0xFF, imagePfl >> 8, imagePfl & 0xFF);
  bool programPfl = true;
  if (settings.forceBoot) {
    log.Printf("PFL will be reprogrammed (Overwrite BOOT mode)\r\n");
  } else if (imagePfl == board.pflVersion) {
    log.Printf("PFL versions are equal, PFL programming will be skipped\r\n");
    programPfl = false;
  } else {
    log.Printf("Other version of PFL detected in imagefile, PFL will be reprogrammed\r\n");
  }
  // Sent before the range is chosen; clearing programPfl below changes only the start address.
  if (programPfl) link.WriteByte(kProgramPfl);

  // The address range.
  uint32_t word36 = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  uint64_t length = 0;
  uint64_t readFrom = 0;
  const ImageLayout& layout = settings.layout;
  if (!ReadWordAt(copy, 36, &word36)) word36 = 0;
  // A word at 36 equal to kOptionsAddress marks an options image, whose range runs from there to
  // the word at 40, that word included. An end of start + 0x1C gives 0x20 bytes, read from the
  // copy's start. An end that is missing or below start gives length 0 and a failure.
  if (word36 == kOptionsAddress) {
    start = kOptionsAddress;
    if (!ReadWordAt(copy, 40, &end) || end < start) end = start - 4;
    length = uint64_t{end} - start + 4;
  } else {
    // Here the length is end - start, without the last word, and the copy is read from start's
    // offset from kFlashBase.
    if (!ReadWordAt(copy, layout.FirmwareOffset() + 40, &end)) end = 0;
    const int sflMinor = board.sflVersion & 0xFF;
    if (sflMinor == 1 || sflMinor == 2) {
      log.Printf("WARNING: PFL section programming will be skipped (SFL version 0.%d < 0.3 )\r\n", sflMinor);
      programPfl = false;
    }
    // When the PFL is programmed, the range starts at kFlashBase. Otherwise it starts at s1 when
    // the options are valid, else at the firmware offset.
    start = programPfl            ? kFlashBase
            : layout.validOptions ? kFlashBase + layout.s1
                                  : kFlashBase + layout.FirmwareOffset();
    length = end >= start ? end - start : 0;
    readFrom = start - kFlashBase;
  }
  log.Printf("Start addr: 0x%08lX\r\n", static_cast<unsigned long>(start));
  log.Printf("End addr: 0x%08lX\r\n", static_cast<unsigned long>(end));
  log.Printf("len = %ld\r\n", static_cast<long>(length));
  if (length == 0) {
    log.Printf("\r\nProgram failed\r\n");
    board.Fail(kBoardProgramFailed);
    return false;
  }

  if (!EraseFlash(board, start, end, log)) return false;
  if (!WriteRecords(board, settings, start, readFrom, length, log)) return false;

  // The end record and the three OK_CODEs of the flash write.
  log.Printf("Sending [0000]\r\n");
  link.SleepMs(100);
  link.Write(kEndRecord, sizeof kEndRecord);
  log.Printf("Writing to FLASH...\r\n");
  // The three OK_CODEs get 10, 10 and 120 reads; any other byte uses up a read just as silence
  // does, and the count restarts after each OK_CODE.
  constexpr int kReadsFor[3] = {10, 10, 120};
  // The load's longest wait without a line: a program waiting for the load
  // to end takes a longer silence for a stuck loader.
  static_assert(kReadsFor[2] * kReadMs < platform::kFirmwareLoadSilenceMs);
  int oks = 0;
  for (int reads = 0; reads < kReadsFor[oks];) {
    uint8_t byte = 0;
    if (!link.ReadByte(&byte, kReadMs)) {
      ++reads;
      continue;
    }
    log.Printf("-> 0x%02X \t %c\r\n", byte, Printable(byte));
    if (byte == kProgramFailed) {
      log.Printf("\r\nProgram failed\r\n");
      board.Fail(kBoardProgramFailed);
      return false;
    }
    if (byte != OK_CODE) {
      ++reads;
      continue;
    }
    if (++oks == 3) {
      log.Printf("FW upload complete\r\n");
      return true;
    }
    reads = 0;
  }
  // Out of reads without the third OK_CODE, so the identity query decides.
  return CheckIdentity(board, log, board.portName);
}

bool board_upload(BoardState& board, const LoaderSettings& settings, HarlinLog& log) {
  // Checked before the link is touched.
  if (board.copy == nullptr) {
    log.Printf("Unable to create temporary copy of image file\r\n");
    board.Fail(kBoardCopy);
    return false;
  }
  log.Printf("Waiting for answer\r\n");
  if (!connect_pfl(board, settings, log)) {
    log.Printf("Connection error\r\n");
    return false;
  }
  LoaderLink& link = *board.link;
  uint8_t poke = OK_CODE;
  bool sflSent = false;
  int silent = 0;
  // Each turn sends the current poke byte, starting with OK_CODE, then waits 200 ms and up to 1 s
  // more. Ten silent turns in a row, or kMaxDialogueBytes bytes, end in a timeout.
  for (int bytes = 0; bytes < kMaxDialogueBytes;) {
    if (silent >= 10) break;
    link.WriteByte(poke);
    link.SleepMs(200);
    uint8_t byte = 0;
    if (!link.ReadByte(&byte, kReadMs)) {
      ++silent;
      continue;
    }
    silent = 0;
    ++bytes;
    log.Printf("s-> 0x%02X \t %c\r\n", byte, Printable(byte));
    // A '$' opens a text answer. Only a version that parses lets the dialogue go on; kPflAnswer is
    // then sent and becomes the poke.
    if (byte == '$') {
      const std::string text = ReadTextAnswer(link);
      const std::optional<uint16_t> version = parse_version_answer(text);
      if (!version) {
        log.Printf("Invalid response on PFL's version request\r\n");
        log.Printf("%s\r\n", LogText(reinterpret_cast<const uint8_t*>(text.data()), text.size()).c_str());
        board.Fail(kBoardBadVersion);
        return false;
      }
      LogVersionText(log, text);
      board.pflVersion = *version;
      link.WriteByte(kPflAnswer);
      log.Printf("Wait for REC_WAIT_CODE.\r\n");
      poke = kPflAnswer;
    } else if (byte == kPflAnswer) {
      // Asked only when the poke is not already the request, so repeated kPflAnswer bytes do not
      // send it again.
      if (poke != kAskPflVersion) {
        log.Printf("Ask PFLD version.\r\n");
        link.WriteByte(kAskPflVersion);
        link.SleepMs(200);
        poke = kAskPflVersion;
      }
    } else if (byte == REC_WAIT_CODE && !sflSent) {
      log.Printf("PFL VER %04X (%d)\r\n", board.pflVersion, board.pflVersion);
      // With the top bit clear, as in 0x0105, the SFL is sent. With it set, REC_WAIT_CODE is
      // passed over and sflSent stays false.
      if ((board.pflVersion & 0x8000) == 0) {
        if (!upload_sfl(board, settings, log)) return false;
        log.Printf("Complete.\r\n");
        log.Printf("Wait for SFLD\r\n");
        for (int i = 0; i < 3; ++i) {
          link.SleepMs(200);
          link.WriteByte(OK_CODE);
        }
        poke = OK_CODE;
        sflSent = true;
      }
    } else if (byte == kSflStarted && sflSent) {
      if (!StartSfl(board, settings, log)) return false;
      log.Printf("LOADING FW...\r\n");
      return program_flash(board, settings, log);
    }
  }
  log.Printf("Wait time elapsed\r\n");
  board.Fail(kBoardTimeout);
  return false;
}

}  // namespace upgrade
