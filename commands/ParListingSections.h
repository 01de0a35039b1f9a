// The sections of the configuration listing shared between its two source
// files, and the frame lines every section writes.
#pragma once

#include "commands/ParListing.h"

namespace parlisting {

extern const char* const kRuleEquals;
extern const char* const kRulePlus;
extern const char* const kRuleTitle;

// The "=" rule, the title and the "-" rule that open a section.
void Open(CParListBlock& b, const char* title);
// The "+" rule, the title and the "-" rule that open a sub-block.
void SubBlock(CParListBlock& b, const char* title);
// The "=" rule that closes a section and flushes its block.
void Close(CParListBlock& b);
// The receiver name of the model (and board variant).
const char* ReceiverName(const CParListFacts& facts);

// The name of a stored number in a name table, kParOutOfTable past its end.
template <size_t N>
const char* Lookup(const char* const (&table)[N], uint32_t value) {
  return value < N ? table[value] : kParOutOfTable;
}

}  // namespace parlisting

void ParListEthernet(CParListBlock& b, const CParListFacts& facts);
void ParListRadio(CParListBlock& b, const CParListFacts& facts);
void ParListModem(CParListBlock& b, const CParListFacts& facts);
void ParListNetwork(CParListBlock& b, const CParListFacts& facts);
void ParListSensors(CParListBlock& b, const CParListFacts& facts);
void ParListOutputs(CParListBlock& b, const CParListFacts& facts);
