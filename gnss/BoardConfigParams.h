// Short reads of the configuration store for the board sequence and the
// output switches, by (group, instance, item, element). Each answers the
// fallback when the store does not exist or the item cannot be read as asked.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "config/ParamTable.h"

namespace boardparam {

inline bool Read(CGNSSValue* value, uint32_t group, uint32_t instance, uint32_t item, uint32_t element) {
  return gl_Config != nullptr && gl_Config->GetValue(value, group, instance, item, element) == CGNSSStatusOk;
}

inline std::string Text(uint32_t group, uint32_t instance, uint32_t item, uint32_t element = 0) {
  CGNSSValue value;
  const char* text = nullptr;
  if (!Read(&value, group, instance, item, element) || value.GetString(&text) == 0 || text == nullptr) return {};
  return text;
}

inline bool Is(uint32_t group, uint32_t instance, uint32_t item, const char* text, uint32_t element = 0) {
  return Text(group, instance, item, element) == text;
}

inline int32_t Int(uint32_t group, uint32_t instance, uint32_t item, uint32_t element = 0) {
  CGNSSValue value;
  int32_t out = 0;
  if (!Read(&value, group, instance, item, element)) return 0;
  if (value.GetSigned(&out) != 0) return out;
  char c = 0;
  return value.GetChar(&c) != 0 ? static_cast<int32_t>(static_cast<uint8_t>(c)) : 0;
}

inline uint32_t UInt(uint32_t group, uint32_t instance, uint32_t item, uint32_t element = 0) {
  CGNSSValue value;
  uint32_t out = 0;
  if (!Read(&value, group, instance, item, element)) return 0;
  if (value.GetUnsigned(&out) != 0) return out;
  char c = 0;
  return value.GetChar(&c) != 0 ? static_cast<uint8_t>(c) : 0;
}

inline double Double(uint32_t group, uint32_t instance, uint32_t item, uint32_t element = 0) {
  CGNSSValue value;
  double out = 0.0;
  return Read(&value, group, instance, item, element) && value.GetDouble(&out) != 0 ? out : 0.0;
}

inline char Char(uint32_t group, uint32_t instance, uint32_t item, uint32_t element = 0) {
  CGNSSValue value;
  char out = 0;
  return Read(&value, group, instance, item, element) && value.GetChar(&out) != 0 ? out : '\0';
}

}  // namespace boardparam
