// The sentence objects by kind.
#include "output/Sentences.h"

std::unique_ptr<COutputMessage> CreateSentence(uint32_t kind) {
  (void)kind;
  return nullptr;
}
