// The output sentence classes: one object per `OutputMessageKind`, rooted at
// `COutputMessage`, framed alike ("$", header, epoch check, fields, checksum,
// CR LF), kept in a `COutputMessageList` indexed by the kind.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "output/OutputContext.h"

// The kinds of output sentence; also the rows of the NMEA output settings.
enum OutputMessageKind : uint32_t {
  kOutAlm = 0,
  kOutDtm = 1,
  kOutGga = 2,
  kOutGll = 3,
  kOutGns = 4,
  kOutGrs = 5,
  kOutGsa = 6,
  kOutGst = 7,
  kOutGsv = 8,
  kOutHdt = 9,
  kOutRmc = 10,
  kOutVtg = 11,
  kOutXdr = 12,
  kOutZda = 13,
  kOutA2d = 14,
  kOutAtt = 15,
  kOutCrt = 16,
  kOutDcr = 17,
  kOutDds = 18,
  kOutDpo = 19,
  kOutObi = 20,
  kOutMsg = 21,
  kOutPos = 22,
  kOutRre = 23,
  kOutSat = 24,
  kOutSga = 25,
  kOutSgl = 26,
  kOutSgp = 27,
  kOutVec = 28,
  kOutWti = 29,
  kOutPbn = 30,
  kOutLtn = 31,
  kOutLt2 = 32,
};
inline constexpr uint32_t kOutputKinds = 33;
inline constexpr uint32_t kStandardKinds = 14;

// The sentence name of a kind ("GGA"; kind 32 is "LTN" as kind 31), or "".
const char* OutputSentenceName(uint32_t kind);

class COutputMessage {
 public:
  // Class kinds.
  static constexpr uint32_t kRoot = 0;
  static constexpr uint32_t kStandard = 1;
  static constexpr uint32_t kProprietary = 2;

  COutputMessage(uint32_t classKind, uint32_t outputKind) : m_classKind(classKind), m_outputKind(outputKind) {}
  virtual ~COutputMessage() = default;
  COutputMessage(const COutputMessage&) = delete;
  COutputMessage& operator=(const COutputMessage&) = delete;

  uint32_t ClassKind() const { return m_classKind; }
  uint32_t Kind() const { return m_outputKind; }

  // Appends the fields of the sentence(s): 0, or non-zero when a field did
  // not fit. The base writes nothing.
  virtual uint32_t Build(CNmeaOutputContext& /*context*/) { return 0; }
  // Writes the whole sentence into the context's buffer: 0 (written, or
  // nothing to write), or kOutputEpochGone.
  virtual uint32_t Emit(CNmeaOutputContext& /*context*/) { return 0; }
  // The context's text when anything was written, else null.
  const char* GetOutput(const CNmeaOutputContext& context) const;

 private:
  uint32_t m_classKind;
  uint32_t m_outputKind;
};

// A sentence with a name and a header: "$GPGGA" or "$PQRVR,ATT".
class CNmeaSentence : public COutputMessage {
 public:
  CNmeaSentence(uint32_t classKind, uint32_t outputKind, const char* name);

  const char* Name() const { return m_name; }
  const char* Header() const { return m_header; }

  // Frames the sentence: "$" and the header, the epoch test of the name
  // (attitude for ATT and HDT, none for DDS, the PVT epoch otherwise), then
  // Build. A failed Build, or one that wrote no field after the header,
  // leaves the buffer empty: a port never receives a bare header.
  uint32_t Emit(CNmeaOutputContext& context) override;

 protected:
  // Starts one more sentence inside Build ("$" then `header` without it),
  // with the checksum start after the "$".
  static uint32_t BeginSentence(CNmeaOutputContext& context, const char* header);
  // Ends a sentence: "*hh" when the context's checksum word is set, then CR LF.
  static uint32_t EndSentence(CNmeaOutputContext& context);

 private:
  char m_name[4] = {};
  char m_header[20] = {};
};

class CStandardSentence : public CNmeaSentence {
 public:
  CStandardSentence(uint32_t outputKind, const char* name) : CNmeaSentence(kStandard, outputKind, name) {}
};

class CProprietarySentence : public CNmeaSentence {
 public:
  CProprietarySentence(uint32_t outputKind, const char* name) : CNmeaSentence(kProprietary, outputKind, name) {}
};

class COutputMessageList {
 public:
  static constexpr uint32_t kMaxObjects = 1000;
  static constexpr uint32_t kFull = 3;

  // Count 0 (the objects are kept).
  void Reset() { m_count = 0; }
  // Stores the object (null allowed: later kinds keep their index): 0, or 3
  // when the list is full (the object is then destroyed).
  uint32_t Add(std::unique_ptr<COutputMessage> object);
  void DeleteAll();
  // Puts `object` in place of the entry at `index` (an existing entry): 0, or 3.
  uint32_t Replace(uint32_t index, std::unique_ptr<COutputMessage> object);
  uint32_t Count() const { return m_count; }
  COutputMessage* At(uint32_t index) const { return index < m_count ? m_objects[index].get() : nullptr; }

 private:
  std::array<std::unique_ptr<COutputMessage>, kMaxObjects> m_objects;
  uint32_t m_count = 0;
};

// The 14 standard sentence objects (kinds 0 to 13) and the 19 proprietary ones
// (kinds 14 to 32), in kind order.
void CreateStandardNmeaSentences(COutputMessageList& list);
void CreateProprietaryNmeaSentences(COutputMessageList& list);
