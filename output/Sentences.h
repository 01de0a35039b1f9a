// The sentence classes of the position outputs, made by kind for the output
// message list.
#pragma once

#include <cstdint>
#include <memory>

#include "output/OutputMessage.h"

// The object of a kind whose sentence is built, or null.
std::unique_ptr<COutputMessage> CreateSentence(uint32_t kind);
