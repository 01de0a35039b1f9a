/*
 * Carries out the store accessors that the typed keys call, each reaching the global store
 * gl_Config. Reads answer the caller's fallback, false or 0 when the store does not exist or its
 * getter fails, and writes then answer CGNSSStatusOutOfRange. The Admits checks read only the
 * schema table ConfigSchema and never the store, so they work even before the store is created.
 */
#include "config/ConfigKeys.h"

#include <cstring>
#include <string_view>

#include "config/Schema.h"

namespace cfg {

// True only when the store exists and its GetValue reports CGNSSStatusOk; `out` is then filled for
// the To... converters below.
bool Read(uint32_t group, uint32_t instance, uint32_t item, uint32_t element, CGNSSValue* out) {
  return gl_Config != nullptr && gl_Config->GetValue(out, group, instance, item, element) == CGNSSStatusOk;
}

// The value's getter answers nonzero on success; any failed conversion gives the fallback.
char ToChar(const CGNSSValue& value, char fallback) {
  char c = 0;
  return value.GetChar(&c) != 0 ? c : fallback;
}

uint32_t ToUnsigned(const CGNSSValue& value, uint32_t fallback) {
  uint32_t out = 0;
  return value.GetUnsigned(&out) != 0 ? out : fallback;
}

int32_t ToSigned(const CGNSSValue& value, int32_t fallback) {
  int32_t out = 0;
  return value.GetSigned(&out) != 0 ? out : fallback;
}

double ToDouble(const CGNSSValue& value, double fallback) {
  double out = 0.0;
  return value.GetDouble(&out) != 0 ? out : fallback;
}

std::string Get(const Key<Text>& key, uint32_t instance, uint32_t element, const char* fallback) {
  CGNSSValue value;
  const char* text = nullptr;
  // A missing store, a non-text value or a null pointer each give the fallback; otherwise the
  // result is built from the stored characters.
  if (!Read(key.group, instance, key.item, element, &value) || value.GetString(&text) == 0 || text == nullptr)
    return fallback;
  return text;
}

bool Is(const Key<Text>& key, const char* text, uint32_t instance, uint32_t element) {
  CGNSSValue value;
  const char* stored = nullptr;
  return Read(key.group, instance, key.item, element, &value) && value.GetString(&stored) != 0 &&
         stored != nullptr && std::string_view(stored) == text;
}

CGNSSStatus Write(uint32_t group, uint32_t instance, uint32_t item, uint32_t element, const CGNSSValue& value,
                  bool check) {
  // A missing store answers the same status as an item that does not exist.
  if (gl_Config == nullptr) return CGNSSStatusOutOfRange;
  return gl_Config->SetValue(group, instance, item, element, value, check);
}

CGNSSStatus Set(const Key<Text>& key, const char* text, uint32_t instance, uint32_t element, bool check) {
  return Write(key.group, instance, key.item, element, CGNSSValue::String(text), check);
}

bool Admits(const Key<Text>& key, const char* text) {
  // A null text or a group past the schema's group count is refused outright.
  if (text == nullptr || key.group >= kConfigGroupCount) return false;
  const CGNSSParamGroup& group = ConfigSchema[key.group];
  for (uint32_t i = 0; i < group.itemCount; ++i) {
    const CGNSSParamItem& item = group.items[i];
    if (item.id != key.item) continue;
    // bytesPerElement includes the NUL, so an item of 5 bytes admits at most 4 characters; an item
    // of 0 bytes admits nothing.
    if (item.bytesPerElement == 0 || std::strlen(text) > item.bytesPerElement - 1) return false;
    return item.range == nullptr || CGNSSValue::String(text).CheckRange(item.range) == CGNSSStatusOk;
  }
  // An item id the group does not declare is refused.
  return false;
}

bool AdmitsValue(uint32_t groupId, uint32_t itemId, const CGNSSValue& value) {
  // A value whose own status is not CGNSSStatusOk is refused before any range test.
  if (groupId >= kConfigGroupCount || value.status != CGNSSStatusOk) return false;
  const CGNSSParamGroup& group = ConfigSchema[groupId];
  for (uint32_t i = 0; i < group.itemCount; ++i) {
    const CGNSSParamItem& item = group.items[i];
    if (item.id == itemId) return item.range == nullptr || value.CheckRange(item.range) == CGNSSStatusOk;
  }
  return false;
}

int GetIfChanged(GroupKey group, CGNSSChangeCount* inout) {
  return gl_Config != nullptr ? gl_Config->GetIfChanged(group.group, inout) : 0;
}

CGNSSChangeCount GetChangeCount(GroupKey group) {
  return gl_Config != nullptr ? gl_Config->GetChangeCount(group.group) : CGNSSChangeCount{};
}

CGNSSStatus MarkChanged(GroupKey group, uint32_t instance) {
  return gl_Config != nullptr ? gl_Config->MarkChanged(group.group, instance) : CGNSSStatusOutOfRange;
}

}  // namespace cfg
