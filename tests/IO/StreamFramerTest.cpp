/*
 * Tests CGNSSStreamFramer, which is built with a port letter and a buffer size, takes bytes
 * through Feed and hands back one message at a time, each tagged with a MessageKind. Most cases
 * sit in a table of reads, where each read's bytes go to one framer in turn and the messages
 * framed after it are compared in order, so framing state carries from read to read. Further tests
 * check how kinds and states print, that a mixed real stream frames the same way whatever the read
 * size, and that a command is framed after any garbage. The last two cover the command-only path
 * and the raw and truncating forms of ReadMessage.
 */
#include "IO/src/StreamFramer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/IO/FramerTestUtil.h"

namespace {

using iotest::Framed;
using K = MessageKind;

// OSTREL_TESTDATA is pasted in front of each path as a string literal, so both captures are found
// under the test data root.
const std::string kRtcm3File = OSTREL_TESTDATA "/rtcm3/legacy-gps-glo.rtcm3";
const std::string kMsmFile = OSTREL_TESTDATA "/rtcm3/msm7-mixed.rtcm3";

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// A real RTCM 3 frame whose bytes hold no byte that starts another frame, so
// that a damaged copy falls apart into unknown bytes only.
std::string PlainRtcm3Frame() {
  // Only the first 100 frames of the capture are searched; an empty string comes back when none of
  // them qualifies.
  for (const std::string& f : iotest::Rtcm3Frames(kRtcm3File, 100)) {
    // substr(1) skips the frame's own lead byte. STX, '$' and 0xD3 are the lead bytes of the STX,
    // line and RTCM 3 cases in the table, so a frame with none of them cannot start a second frame
    // inside itself.
    if (f.substr(1).find_first_of(std::string("\x02$\xD3", 3)) == std::string::npos) return f;
  }
  return {};
}

// Holds the bytes of one Feed call. The expected list ends with None when every byte was used, or
// with Incomplete or IncompleteLine when bytes are still held.
struct Read {
  std::string bytes;
  std::vector<Framed> expect;  // every message framed after this read, the waiting kind last
};

// The legend is only printed by SCOPED_TRACE. The port letter goes to the framer's constructor,
// and it changes the outcome: the same bytes frame differently on ports A, C and G in the table.
struct FramerCase {
  const char* legend;
  char port;
  std::vector<Read> reads;
};

std::vector<FramerCase> FramerCases() {
  // at(0) throws, rather than reading past the end, when the capture yields no frame.
  const std::string rtcm3 = iotest::Rtcm3Frames(kRtcm3File, 1).at(0);
  std::string badRtcm3 = PlainRtcm3Frame();
  // Flipping the lowest bit of the last byte damages the frame's trailing CRC and leaves its
  // length intact. The table then expects the whole frame back as one Unknown block, followed by
  // the command.
  badRtcm3.back() = static_cast<char>(badRtcm3.back() ^ 1);
  // The body holds a line end and the lead bytes of other kinds, so the case passes only if the
  // framer follows the length prefix instead of scanning the body.
  const std::string pvt = iotest::BoardLengthPrefixed("PVT", "\x01$\r\n\xD3\x02 body");
  const std::string mpc = iotest::BoardFixed("MPC", 95);
  const std::string rpc = iotest::BoardLengthPrefixed("RPC", "\x05\x01\x02");
  // The explicit length 13 keeps the NUL inside the literal, which would otherwise end it. Bytes
  // 11 and 12 are what the "exactly 13 bytes" case reports as a separate Unknown block.
  const std::string bps = std::string("$PQRVR,BPS,\x00\x05", 13) + "\x07\x08\r\n";
  const std::string vst = std::string("$PQRVR,VST,\x00\x03", 13) + "abc\r\n";
  const std::string cmr93 = iotest::CmrPacket(0x00, 0x93, "\x20\x01\x02\x03");
  // Pages 0, 1 and 2 carry "AB", "CD" and "E". The framer reports each page and then one joined
  // packet holding "ABCDE", which is the 12-byte value of joined.
  const std::string page0 = iotest::CmrPacket(0x20, 0x94, std::string("\x07\x00\x02" "AB", 5));
  const std::string page1 = iotest::CmrPacket(0x20, 0x94, "\x07\x01\x02" "CD");
  const std::string page2 = iotest::CmrPacket(0x20, 0x94, "\x07\x02\x02" "E");
  const std::string joined = std::string("\x02\x00\x95\x06\x07" "ABCDE" "\x00\x03", 12);
  const std::string other = iotest::CmrPacket(0x55, 0x10, "xyz");
  const std::string tunnelT = iotest::Tunnel('T', "quivre");
  const std::string difNtv = "$PQRVR,DIF,NTV,5,field4,field5,field6,field7," + std::string("\x01\x02\x03\x04\x05", 5) +
                             std::string("\x00\x00\x00\x00\r\n", 6);
  const std::string atl = "$ATL," + iotest::Be16(4) + std::string("\x00\x01\x02\x03", 4) + "\x09\x09\r\n";
  // 23 letters of header plus 426 are 449 bytes, one short of the 450 at which the "list header
  // waits" case expects the held bytes to turn into one Unknown block.
  const std::string list449 = "PREDEFINED ANTENNA LIST" + Repeat('x', 426);
  // The "LF alone gets a CR" case expects this form, so a line that ends in LF only comes out
  // ending in CR LF.
  const std::string cmd = "$PQRVQ,PAR\r\n";

  // On a waiting read the expected list holds only the waiting kind. The 4095 and 4094 cases sit
  // just under the buffer size of 4096 that every case uses.
  return {
      // Command lines.
      {"command line with CR LF", 'A', {{"$PQRVS,NME,GGA,A,ON\r\n", {{K::CommandLine, "$PQRVS,NME,GGA,A,ON\r\n"}, {K::None, ""}}}}},
      {"LF alone gets a CR", 'A', {{"$PQRVQ,PAR\n", {{K::CommandLine, cmd}, {K::None, ""}}}}},
      {"line in two reads", 'A', {{"$PQRVQ,PA", {{K::IncompleteLine, ""}}}, {"R\r\n", {{K::CommandLine, cmd}, {K::None, ""}}}}},
      {"two stray letters, then a line", 'A', {{"ab" + cmd, {{K::Unknown, "ab"}, {K::CommandLine, cmd}, {K::None, ""}}}}},
      {"a '$' line of two characters", 'A', {{"$A\r\n", {{K::Unknown, "$A\r\n"}, {K::None, ""}}}}},
      {"a control byte cuts a line", 'A',
       {{"$PQRVS,AB\x01" "CD\r\n" + cmd, {{K::Unknown, "$PQRVS,AB"}, {K::Unknown, "\x01" "CD\r\n"}, {K::CommandLine, cmd}, {K::None, ""}}}}},
      {"a board answer on port G is a command line", 'G', {{"$PQRVR,ACK*32\r\n", {{K::CommandLine, "$PQRVR,ACK*32\r\n"}, {K::None, ""}}}}},
      {"a file path holds any byte", 'A',
       {{"$PQRVS,FIL,PTH,\x01/a b\r\n", {{K::CommandLine, "$PQRVS,FIL,PTH,\x01/a b\r\n"}, {K::None, ""}}}}},
      {"a file path waits for its LF", 'A', {{"$PQRVS,FIL,PTH,\x01", {{K::IncompleteLine, ""}}}, {"\n", {{K::CommandLine, "$PQRVS,FIL,PTH,\x01\r\n"}, {K::None, ""}}}}},
      {"'##' line dropped on port G", 'G', {{"##note\r\n" + cmd, {{K::Unknown, "##note\r\n"}, {K::CommandLine, cmd}, {K::None, ""}}}}},
      {"'##' line split on port G", 'G', {{"#", {{K::IncompleteLine, ""}}}, {"#x\r\n", {{K::Unknown, "##x\r\n"}, {K::None, ""}}}}},
      {"'##' bytes on port A are unknown bytes", 'A', {{"##note\r\n" + cmd, {{K::Unknown, "##note\r\n"}, {K::CommandLine, cmd}, {K::None, ""}}}}},
      {"a dropped text reply on port G", 'G', {{"$PQRVR,POS,1,2\r\n", {{K::Unknown, "$PQRVR,POS,1,2\r\n"}, {K::None, ""}}}}},
      {"the same reply on port A", 'A', {{"$PQRVR,POS,1,2\r\n", {{K::CommandLine, "$PQRVR,POS,1,2\r\n"}, {K::None, ""}}}}},
      // Corrections.
      {"RTCM 3 frame", 'A', {{rtcm3, {{K::Rtcm3, rtcm3}, {K::None, ""}}}}},
      {"RTCM 3 frame split after its length", 'A', {{rtcm3.substr(0, 2), {{K::Incomplete, ""}}}, {rtcm3.substr(2), {{K::Rtcm3, rtcm3}, {K::None, ""}}}}},
      {"RTCM 3 frame with a wrong CRC", 'A', {{badRtcm3 + cmd, {{K::Unknown, badRtcm3}, {K::CommandLine, cmd}, {K::None, ""}}}}},
      {"RTCM 3 bytes on port G are unknown", 'G', {{rtcm3.substr(0, 3), {{K::Unknown, rtcm3.substr(0, 3)}, {K::None, ""}}}}},
      {"CMR packet", 'A', {{cmr93, {{K::Cmr, cmr93}, {K::None, ""}}}}},
      {"CMR pages joined", 'A', {{page0 + page1 + page2, {{K::Cmr, page0}, {K::Cmr, page1}, {K::Cmr, page2}, {K::Cmr, joined}, {K::None, ""}}}}},
      {"CMR page out of order loses the message", 'A', {{page0 + page2, {{K::Cmr, page0}, {K::Cmr, page2}, {K::None, ""}}}}},
      {"a new page 0 restarts the join", 'A', {{page0 + page0 + page1 + page2, {{K::Cmr, page0}, {K::Cmr, page0}, {K::Cmr, page1}, {K::Cmr, page2}, {K::Cmr, joined}, {K::None, ""}}}}},
      {"other STX packet", 'A', {{other, {{K::OtherStx, other}, {K::None, ""}}}}},
      {"STX alone waits", 'A', {{"\x02", {{K::Incomplete, ""}}}}},
      {"STX packet without ETX", 'A', {{std::string("\x02\x55\x10\x00\x01\x09", 6) + cmd, {{K::Unknown, std::string("\x02\x55\x10\x00\x01\x09", 6)}, {K::CommandLine, cmd}, {K::None, ""}}}}},
      {"tunnelled frame T", 'A', {{tunnelT, {{K::Tunnel, tunnelT}, {K::None, ""}}}}},
      {"tunnelled frame X carrying RTCM 3", 'A', {{iotest::Tunnel('X', rtcm3), {{K::Rtcm3, rtcm3}, {K::None, ""}}}}},
      {"tunnelled frame X carrying CMR", 'A', {{iotest::Tunnel('X', cmr93), {{K::Cmr, cmr93}, {K::None, ""}}}}},
      {"tunnelled frame X carrying a board reply", 'A', {{iotest::Tunnel('X', bps), {{K::BoardReply, bps}, {K::None, ""}}}}},
      {"tunnelled frame X carrying another line", 'A', {{iotest::Tunnel('X', cmd), {{K::Unknown, iotest::Tunnel('X', cmd)}, {K::None, ""}}}}},
      // Board messages.
      {"length-prefixed board message on port A", 'A', {{pvt, {{K::Board, pvt}, {K::None, ""}}}}},
      {"length-prefixed board message on port G", 'G', {{pvt + cmd, {{K::Board, pvt}, {K::CommandLine, cmd}, {K::None, ""}}}}},
      {"second family", 'G', {{iotest::BoardLengthPrefixed("DPC", "xyz"), {{K::Board, iotest::BoardLengthPrefixed("DPC", "xyz")}, {K::None, ""}}}}},
      {"fixed-length board message", 'A', {{mpc, {{K::Board, mpc}, {K::None, ""}}}}},
      {"fixed-length message split", 'G', {{mpc.substr(0, 50), {{K::Incomplete, ""}}}, {mpc.substr(50), {{K::Board, mpc}, {K::None, ""}}}}},
      {"length 4095 is not a frame", 'A',
       {{"$PQRVR,PVT,\x0F\xEE", {{K::Unknown, "$PQRVR,PVT,"}, {K::Unknown, "\x0F\xEE"}, {K::None, ""}}}}},
      {"length 4094 waits", 'A', {{"$PQRVR,PVT,\x0F\xED", {{K::Incomplete, ""}}}}},
      {"RPC reply on port A", 'A', {{rpc, {{K::BoardReply, rpc}, {K::None, ""}}}}},
      {"RPC reply on port G", 'G', {{rpc, {{K::Board, rpc}, {K::None, ""}}}}},
      {"BPS reply", 'A', {{bps, {{K::BoardReply, bps}, {K::None, ""}}}}},
      {"BPS reply waits below 13 bytes", 'A', {{bps.substr(0, 12), {{K::Incomplete, ""}}}, {bps.substr(12), {{K::BoardReply, bps}, {K::None, ""}}}}},
      {"BPS reply of exactly 13 bytes held is not one", 'A',
       {{bps.substr(0, 13), {{K::Unknown, "$PQRVR,BPS,"}, {K::Unknown, bps.substr(11, 2)}, {K::None, ""}}}}},
      {"VST frame on port C", 'C', {{vst, {{K::Board, vst}, {K::None, ""}}}}},
      {"VST frame on port A is not one", 'A', {{vst, {{K::Unknown, "$PQRVR,VST,"}, {K::Unknown, vst.substr(11)}, {K::None, ""}}}}},
      {"VST frame cut before its length is lost", 'C',
       {{vst.substr(0, 12), {{K::Unknown, "$PQRVR,VST,"}, {K::Unknown, vst.substr(11, 1)}, {K::None, ""}}}}},
      {"DIF NTV message", 'A', {{difNtv + cmd, {{K::DifNtv, difNtv}, {K::CommandLine, cmd}, {K::None, ""}}}}},
      {"PTT sentence", 'A', {{"$PQRVR,PTT,1,2\r\n", {{K::Event, "$PQRVR,PTT,1,2\r\n"}, {K::None, ""}}}}},
      {"PTT sentence waits as a line", 'G', {{"$PQRVR,TTT,1", {{K::IncompleteLine, ""}}}, {"\r\n", {{K::Event, "$PQRVR,TTT,1\r\n"}, {K::None, ""}}}}},
      {"transducer sentence", 'A', {{"$WIXDR,C,20.5,C,T1\r\n", {{K::Transducer, "$WIXDR,C,20.5,C,T1\r\n"}, {K::None, ""}}}}},
      {"transducer sentence on port G is a command line", 'G', {{"$YXXDR,C,1,C,T\r\n", {{K::CommandLine, "$YXXDR,C,1,C,T\r\n"}, {K::None, ""}}}}},
      {"ATL block on port G", 'G', {{atl, {{K::AtlBlock, atl}, {K::None, ""}}}}},
      // Lists of port G.
      {"list header", 'G', {{"PREDEFINED ANTENNA LIST (12)\r\n", {{K::ListHeader, "PREDEFINED ANTENNA LIST (12)\r\n"}, {K::None, ""}}}}},
      {"user list header", 'G', {{"USER RECEIVER LIST (2)\r\n", {{K::ListHeader, "USER RECEIVER LIST (2)\r\n"}, {K::None, ""}}}}},
      {"antenna block", 'G', {{"BEGIN ANTENNA\r\nA1\r\nEND ANTENNA\r\n", {{K::AntennaList, "BEGIN ANTENNA\r\nA1\r\nEND ANTENNA\r\n"}, {K::None, ""}}}}},
      {"receiver block split after 'BEGIN '", 'G',
       {{"BEGIN ", {{K::Incomplete, ""}}}, {"RECEIVER\r\nR1\r\nEND RECEIVER\r\n", {{K::ReceiverList, "BEGIN RECEIVER\r\nR1\r\nEND RECEIVER\r\n"}, {K::None, ""}}}}},
      {"list header waits up to 450 bytes", 'G',
       {{list449, {{K::Incomplete, ""}}}, {"x", {{K::Unknown, list449 + "x"}, {K::None, ""}}}}},
      {"list header on port A is unknown", 'A', {{"PREDEFINED ANTENNA LIST\r\n", {{K::Unknown, "PREDEFINED ANTENNA LIST\r\n"}, {K::None, ""}}}}},
  };
}

// Each case gets a new framer, so no state leaks from one case into the next.
TEST(StreamFramer, CasesTable) {
  for (const FramerCase& c : FramerCases()) {
    SCOPED_TRACE(c.legend);
    CGNSSStreamFramer framer(static_cast<uint8_t>(c.port), 4096);
    for (const Read& r : c.reads) {
      // Every read in the table is small, so Feed must take all of its bytes; a shorter count
      // would leave the rest unframed.
      ASSERT_EQ(framer.Feed(reinterpret_cast<const uint8_t*>(r.bytes.data()), static_cast<uint32_t>(r.bytes.size())),
                r.bytes.size());
      // Both kind and payload are compared in order, including the trailing waiting kind.
      const std::vector<Framed> got = iotest::Drain(framer);
      ASSERT_EQ(got.size(), r.expect.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, r.expect[i].kind) << "message " << i;
        EXPECT_EQ(got[i].payload, r.expect[i].payload) << "message " << i;
      }
    }
  }
}

// Kinds and framing states print by name, each its own; a value that names
// nothing prints as "?".
TEST(StreamFramer, KindsAndStatesHaveTheirOwnNames) {
  std::set<std::string> kinds;
  // MessageKind values are tried from 0 to 31 and FramingCode values from 0 to 255. Every name
  // other than "?" must occur only once.
  for (uint32_t v = 0; v < 32; ++v) {
    const std::string name = ToString(static_cast<MessageKind>(v));
    if (name != "?") {
      EXPECT_TRUE(kinds.insert(name).second) << name;
    }
  }
  std::set<std::string> states;
  for (uint32_t v = 0; v < 256; ++v) {
    const std::string name = ToString(static_cast<CGNSSStreamFramer::FramingCode>(v));
    if (name != "?") {
      EXPECT_TRUE(states.insert(name).second) << name;
    }
  }
  // The loops alone would pass if every value printed "?", so these checks pin down known names
  // and one value that names nothing.
  EXPECT_STREQ(ToString(MessageKind::Rtcm3), "Rtcm3");
  EXPECT_STREQ(ToString(MessageKind(9)), "?");
  EXPECT_STREQ(ToString(CGNSSStreamFramer::kStateAntennaBlock), "AntennaBlock");
  EXPECT_STREQ(ToString(static_cast<CGNSSStreamFramer::FramingCode>(9)), "?");
}

// A mixed stream of commands, real RTCM 3 frames, board messages, CMR and
// garbage frames to the same messages whatever the sizes of the reads; the
// unknown blocks together hold exactly the garbage.
TEST(StreamFramer, MixedStreamInEveryReadSize) {
  // Twelve frames, six from each capture, one for each round of the stream.
  std::vector<std::string> rtcm3 = iotest::Rtcm3Frames(kRtcm3File, 6);
  for (std::string& f : iotest::Rtcm3Frames(kMsmFile, 6)) rtcm3.push_back(std::move(f));
  const std::vector<std::string> garbage = {"xy", std::string("\x00\xFF\x10", 3), "\r\n", "noise "};
  std::string stream;
  std::vector<Framed> expected;
  std::string expectedGarbage;
  for (size_t i = 0; i < rtcm3.size(); ++i) {
    const std::string cmd = "$PQRVS,NME,GGA,A," + std::to_string(i) + "*00\r\n";
    // Odd rounds use a fixed-length SNV message of 132 bytes. Even rounds use a length-prefixed
    // MES whose body is 40+i bytes of 0xD3, the RTCM 3 lead byte, which the framer must not take
    // as a frame start.
    const std::string board = i % 2 ? iotest::BoardFixed("SNV", 132)
                                    : iotest::BoardLengthPrefixed("MES", std::string(40 + i, static_cast<char>(0xD3)));
    const std::string& junk = garbage[i % garbage.size()];
    // Each round is junk, a command, an RTCM 3 frame and a board message. That gives 36 known
    // messages, plus the CMR packet added in round 3 for 37.
    stream += junk + cmd + rtcm3[i] + board;
    expectedGarbage += junk;
    expected.push_back({K::CommandLine, cmd});
    expected.push_back({K::Rtcm3, rtcm3[i]});
    expected.push_back({K::Board, board});
    if (i == 3) {
      const std::string cmr = iotest::CmrPacket(0, 0x93, "\x01\x02\x03\x04");
      stream += cmr;
      expected.push_back({K::Cmr, cmr});
    }
  }
  // Read sizes run from single bytes, which split every header, up to 4095, one below the buffer
  // size.
  for (size_t piece : {1, 2, 3, 5, 7, 13, 64, 1000, 4095}) {
    SCOPED_TRACE("reads of " + std::to_string(piece));
    CGNSSStreamFramer framer('A', 4096);
    std::vector<Framed> known;
    std::string unknown;
    for (Framed& f : iotest::FeedInPieces(framer, stream, piece)) {
      // Depending on where reads split it, one piece of garbage may come out as several Unknown
      // blocks, so only their concatenation is compared.
      if (f.kind == K::Unknown) {
        unknown += f.payload;
      } else {
        known.push_back(std::move(f));
      }
    }
    EXPECT_EQ(unknown, expectedGarbage);
    ASSERT_EQ(known.size(), expected.size());
    for (size_t i = 0; i < known.size(); ++i) {
      ASSERT_EQ(known[i], expected[i]) << "message " << i;
    }
    // Nothing may stay buffered once the whole stream is framed.
    EXPECT_EQ(framer.HeldBytes(), 0u);
  }
}

// Garbage of every kind that makes a recogniser wait is resolved once enough
// bytes have come; after it a line end and a command frame the command.
TEST(StreamFramer, CommandFramesAfterAnyGarbage) {
  const std::string cmd = "$PQRVQ,PAR\r\n";
  const std::vector<std::string> garbage = {
      "$PQRVS,half a line",
      std::string("$PQRVR,PVT,\x0F\x00", 13),  // claims 3857 bytes
      std::string("\x02\x00\x93\xFF", 4),        // CMR claiming 261 bytes
      std::string("\xD3\x03\xFF", 3),            // RTCM 3 claiming 1029 bytes
      std::string("\x02X\x01\x0F\xF0", 5),       // tunnel claiming 4080 bytes
      "$PQRVR,DIF,NTV,999,a,b",
      "$PQRVS,FIL,PTH,",
      std::string(5000, 'z'),
      std::string(5000, '$'),
  };
  // 4100 line ends are more than the buffer of 4096 holds. Whatever length a piece of garbage
  // claims, its recogniser has to give up or complete before the command arrives.
  const std::string filler(4100, '\n');
  for (char port : {'A', 'C', 'G'}) {
    for (const std::string& g : garbage) {
      SCOPED_TRACE(std::string(1, port) + ": " + g.substr(0, 24));
      CGNSSStreamFramer framer(static_cast<uint8_t>(port), 4096);
      // Reads of 700 bytes mean the garbage, the filler and the command reach the framer over
      // several Feed calls.
      const std::vector<Framed> got = iotest::FeedInPieces(framer, g + filler + cmd, 700);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.back(), (Framed{K::CommandLine, cmd}));
    }
  }
}

TEST(StreamFramer, CommandOnlyFramingKeepsLinesAndDropsTheRest) {
  // Port 'I' with GetCommandMessage keeps command lines and returns every other byte as Unknown.
  // This includes the RTCM 3 frame, which comes back whole because PlainRtcm3Frame has no other
  // lead bytes.
  CGNSSStreamFramer framer('I', 4096);
  const std::string rtcm3 = PlainRtcm3Frame();
  const std::string input = "ab$PQRVS,TCP,UID,u,p\r\n" + rtcm3 + "$PQRVQ,SP";
  framer.Feed(reinterpret_cast<const uint8_t*>(input.data()), static_cast<uint32_t>(input.size()));
  auto msg = std::make_unique<DecodedMessage>();
  std::vector<Framed> got;
  for (MessageKind k = framer.GetCommandMessage(*msg); !iotest::IsWaiting(k); k = framer.GetCommandMessage(*msg)) {
    got.push_back({k, std::string(reinterpret_cast<const char*>(msg->payload), msg->length)});
  }
  EXPECT_EQ(msg->kind, K::IncompleteLine);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Framed{K::Unknown, "ab"}));
  EXPECT_EQ(got[1], (Framed{K::CommandLine, "$PQRVS,TCP,UID,u,p\r\n"}));
  EXPECT_EQ(got[2].kind, K::Unknown);
  EXPECT_EQ(got[2].payload, rtcm3);
  // The LF completes the held line, and a CR is inserted before it, as in the port A cases.
  framer.Feed(reinterpret_cast<const uint8_t*>("Y\n"), 2);
  EXPECT_EQ(framer.GetCommandMessage(*msg), K::CommandLine);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(msg->payload), msg->length), "$PQRVQ,SPY\r\n");
  // The payload is followed by a NUL that length does not count.
  EXPECT_EQ(msg->payload[msg->length], 0);
}

TEST(StreamFramer, BufferBoundsAndSmallPayloads) {
  CGNSSStreamFramer framer('A', 4096);
  // A printable line without LF fills the buffer; it can never complete.
  const std::string line = "$" + std::string(5000, 'a');
  // Feed takes 4095 of the 5000 bytes and leaves the rest to the caller. The held line can never
  // end, so it stays IncompleteLine.
  EXPECT_EQ(framer.Feed(reinterpret_cast<const uint8_t*>(line.data()), 5000), 4095u);
  EXPECT_TRUE(framer.InputFull());
  EXPECT_EQ(iotest::Drain(framer).back().kind, K::IncompleteLine);
  // DropHeld throws away the held bytes and resets the framing state to 0.
  framer.DropHeld();
  EXPECT_EQ(framer.HeldBytes(), 0u);
  EXPECT_EQ(framer.FramingState(), 0);

  // A line longer than the payload keeps its beginning, ends with CR LF and NUL.
  const std::string longLine = "$" + std::string(100, 'b') + "\r\n";
  framer.Feed(reinterpret_cast<const uint8_t*>(longLine.data()), static_cast<uint32_t>(longLine.size()));
  uint8_t small[16];
  std::memset(small, 0x7E, sizeof small);
  // length is the buffer's capacity going in and the written length coming out. With 10 bytes the
  // line keeps "$" and six letters, then CR LF and a NUL at index 9, while index 10 keeps its
  // 0x7E, so nothing is written past the capacity.
  uint32_t length = 10;
  EXPECT_EQ(framer.ReadMessage(small, length, false), K::CommandLine);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(small), length), "$bbbbbb\r\n");
  EXPECT_EQ(small[9], 0);
  EXPECT_EQ(small[10], 0x7E);

  // The raw read takes what is held as one block.
  framer.Feed(reinterpret_cast<const uint8_t*>("$PQ\x01"), 4);
  length = sizeof small;
  EXPECT_EQ(framer.ReadMessage(small, length, true), K::Unknown);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(small), length), "$PQ\x01");
  length = sizeof small;
  EXPECT_EQ(framer.ReadMessage(small, length, true), K::None);
}

}  // namespace
