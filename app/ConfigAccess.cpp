/*
 * Reads configuration items at element 0 of the global store and converts them to the asked type,
 * answering the fallback when the store is missing or the read fails. Integer reads also take a
 * char item as its unsigned byte, and the char read also takes a string's first character or an
 * unsigned number.
 */
#include "app/ConfigAccess.h"

#include <cstring>

#include "config/ParamTable.h"

namespace {

bool Read(CGNSSValue* value, uint32_t group, uint32_t instance, uint32_t item) {
  return gl_Config != nullptr && gl_Config->GetValue(value, group, instance, item, 0) == CGNSSStatusOk;
}

}  // namespace

std::string ParamText(uint32_t group, uint32_t instance, uint32_t item, const char* fallback) {
  CGNSSValue value;
  const char* text = nullptr;
  // The fallback also covers an item that is not text or whose text pointer is null.
  if (!Read(&value, group, instance, item) || value.GetString(&text) == 0 || text == nullptr) return fallback;
  return text;
}

int32_t ParamInt(uint32_t group, uint32_t instance, uint32_t item, int32_t fallback) {
  CGNSSValue value;
  int32_t out = 0;
  if (!Read(&value, group, instance, item)) return fallback;
  if (value.GetSigned(&out) != 0) return out;
  // Through uint8_t, a char item of byte value 200 reads as 200, not as a negative number.
  char c = 0;
  return value.GetChar(&c) != 0 ? static_cast<int32_t>(static_cast<uint8_t>(c)) : fallback;
}

uint32_t ParamUInt(uint32_t group, uint32_t instance, uint32_t item, uint32_t fallback) {
  CGNSSValue value;
  uint32_t out = 0;
  if (!Read(&value, group, instance, item)) return fallback;
  if (value.GetUnsigned(&out) != 0) return out;
  char c = 0;
  return value.GetChar(&c) != 0 ? static_cast<uint8_t>(c) : fallback;
}

double ParamDouble(uint32_t group, uint32_t instance, uint32_t item, double fallback) {
  CGNSSValue value;
  double out = 0.0;
  return Read(&value, group, instance, item) && value.GetDouble(&out) != 0 ? out : fallback;
}

char ParamChar(uint32_t group, uint32_t instance, uint32_t item, char fallback) {
  CGNSSValue value;
  if (!Read(&value, group, instance, item)) return fallback;
  char c = 0;
  if (value.GetChar(&c) != 0) return c;
  const char* text = nullptr;
  if (value.GetString(&text) != 0 && text != nullptr) return text[0];
  uint32_t number = 0;
  return value.GetUnsigned(&number) != 0 ? static_cast<char>(number) : fallback;
}

bool ParamIs(uint32_t group, uint32_t instance, uint32_t item, const char* text) {
  // An unreadable item compares as the fallback text.
  return ParamText(group, instance, item, "\x01") == text;
}
