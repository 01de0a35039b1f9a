// The output sentence classes, their list and the framing they share.
#include "output/OutputMessage.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "output/Sentences.h"

namespace {

// Indexed by output kind, so the order must follow OutputMessageKind: 14 standard names, then 19
// proprietary ones. Kinds 31 and 32 both map to "LTN".
constexpr const char* kNames[kOutputKinds] = {
    "ALM", "DTM", "GGA", "GLL", "GNS", "GRS", "GSA", "GST", "GSV", "HDT", "RMC", "VTG", "XDR", "ZDA", "A2D", "ATT", "CRT",
    "DCR", "DDS", "DPO", "OBI", "MSG", "POS", "RRE", "SAT", "SGA", "SGL", "SGP", "VEC", "WTI", "PBN", "LTN", "LTN"};

// Talker prefix in the header of each standard sentence, e.g. "$GPGGA". GNS may overwrite it in
// the buffer after framing.
constexpr const char* kTalker = "GP";
// Manufacturer prefix of every proprietary header, followed by a comma and the name.
constexpr const char* kManufacturer = "PQRVR";

// Emit's epoch test, chosen by the sentence name.
uint32_t EpochAge(CNmeaOutputContext& context, const char* name) {
  // ATT and HDT are judged by the age of the attitude epoch.
  if (std::strcmp(name, "ATT") == 0 || std::strcmp(name, "HDT") == 0) return GetAttitudeEpochAge(context);
  // DDS reads its own ring inside Build; the almanac belongs to no epoch.
  if (std::strcmp(name, "DDS") == 0 || std::strcmp(name, "ALM") == 0) return 0;
  // Every other sentence is judged by the age of the PVT epoch. Emit drops the sentence when this
  // test returns 3.
  return GetPvtEpochAge(context);
}

// A sentence object of a kind, or a framed object that writes nothing while
// the kind's sentence is not built yet.
std::unique_ptr<COutputMessage> MakeSentence(uint32_t kind) {
  // Takes the concrete sentence from the factory chain in PositionSentences.cpp first.
  std::unique_ptr<COutputMessage> made = CreateSentence(kind);
  // A null factory result, or a failed nothrow allocation below, still yields a list entry
  // (possibly null), so the kinds keep their indices.
  if (made != nullptr) return made;
  // Kinds without a built sentence get a plain framed object. Its Build writes nothing, so Emit
  // treats it as a bare header and sends nothing.
  if (kind < kStandardKinds) return std::unique_ptr<COutputMessage>(new (std::nothrow) CStandardSentence(kind, kNames[kind]));
  return std::unique_ptr<COutputMessage>(new (std::nothrow) CProprietarySentence(kind, kNames[kind]));
}

}  // namespace

// Out-of-range kinds give an empty string rather than reading past the table.
const char* OutputSentenceName(uint32_t kind) { return kind < kOutputKinds ? kNames[kind] : ""; }

const char* COutputMessage::GetOutput(const CNmeaOutputContext& context) const {
  // A reset buffer (m_used 0) is how Emit signals "nothing to send".
  return context.m_buffer.m_used != 0 ? context.m_buffer.m_text : nullptr;
}

// ---------------------------------------------------------------------------
// Framing

CNmeaSentence::CNmeaSentence(uint32_t classKind, uint32_t outputKind, const char* name)
    : COutputMessage(classKind, outputKind) {
  // m_name holds three characters plus the terminator, so a longer name is cut to three.
  std::snprintf(m_name, sizeof m_name, "%s", name);
  if (classKind == kProprietary) {
    // Proprietary form: "$PQRVR,ATT".
    std::snprintf(m_header, sizeof m_header, "$%s,%s", kManufacturer, m_name);
  } else {
    // Standard form without a comma: "$GPGGA".
    std::snprintf(m_header, sizeof m_header, "$%s%s", kTalker, m_name);
  }
}

uint32_t CNmeaSentence::BeginSentence(CNmeaOutputContext& context, const char* header) {
  CNmeaBuffer& buffer = context.m_buffer;
  // The checksum covers everything after '$', so its start is recorded only after the '$' is
  // appended.
  if (NmeaBufferAppendChar(buffer, '$') != 0) return kNmeaBufferFull;
  buffer.m_checksumStart = buffer.m_used;
  // Accepts a header with or without its '$', since the '$' was already written above.
  return NmeaBufferAppendString(buffer, header[0] == '$' ? header + 1 : header);
}

uint32_t CNmeaSentence::EndSentence(CNmeaOutputContext& context) {
  CNmeaBuffer& buffer = context.m_buffer;
  // "*hh" is added only when the context's checksum word is non-zero. A full buffer at this point
  // stops before the CR LF.
  if (context.m_checksum != 0 && NmeaBufferAppendChecksum(buffer) != 0) return kNmeaBufferFull;
  return NmeaBufferAppendString(buffer, "\r\n");
}

uint32_t CNmeaSentence::Emit(CNmeaOutputContext& context) {
  CNmeaBuffer& buffer = context.m_buffer;
  // A header that does not fit leaves the buffer empty and reports 0, the same as nothing to send.
  if (BeginSentence(context, m_header) != 0) {
    NmeaBufferReset(buffer);
    return 0;
  }
  // The length after the header lets the check below detect a Build that appended no field.
  const uint32_t afterHeader = buffer.m_used;
  // An age of 3 discards the header just written and reports kOutputEpochGone. DDS and ALM get 0
  // from EpochAge and never stop here.
  if (EpochAge(context, m_name) == 3) {
    NmeaBufferReset(buffer);
    return kOutputEpochGone;
  }
  // Build may have written several sentences. Any non-zero status discards all of them, not just
  // the last.
  if (Build(context) != 0 || buffer.m_used == afterHeader) {
    // A failed sentence goes nowhere; a header without fields is not sent.
    NmeaBufferReset(buffer);
    buffer.m_text[0] = '\0';
  }
  return 0;
}

// ---------------------------------------------------------------------------
// List

uint32_t COutputMessageList::Add(std::unique_ptr<COutputMessage> object) {
  // When full, the object passed in is destroyed as the parameter goes out of scope, and 3 is
  // returned.
  if (m_count >= kMaxObjects) return kFull;
  m_objects[m_count++] = std::move(object);
  return 0;
}

uint32_t COutputMessageList::Replace(uint32_t index, std::unique_ptr<COutputMessage> object) {
  // Only an existing index can be replaced. Out of range reports kFull, and the passed object is
  // destroyed.
  if (index >= m_count) return kFull;
  m_objects[index] = std::move(object);
  return 0;
}

void COutputMessageList::DeleteAll() {
  // Destroys the owned objects and empties the list. Reset only zeroes the count and leaves the
  // objects alive.
  for (uint32_t i = 0; i < m_count; ++i) m_objects[i].reset();
  m_count = 0;
}

void CreateStandardNmeaSentences(COutputMessageList& list) {
  // Add's status is ignored. In an empty list, the index of each entry equals its kind.
  for (uint32_t kind = 0; kind < kStandardKinds; ++kind) (void)list.Add(MakeSentence(kind));
}

void CreateProprietaryNmeaSentences(COutputMessageList& list) {
  // These land at indices 14 to 32 only when the standard sentences were added to the same list
  // first.
  for (uint32_t kind = kStandardKinds; kind < kOutputKinds; ++kind) (void)list.Add(MakeSentence(kind));
}
