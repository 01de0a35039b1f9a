// Named, typed keys of the configuration store, one per schema item, made from
// the same declarations as the schema (config/SchemaItems.inc):
//   cfg::fonction_DYN::h_velocity       Key<double>, group 19 item 54
//   cfg::config_port::ident_port        Key<char>
//   cfg::receiver_name::name            Key<cfg::Text>
//   cfg::fonction_DYN::kGroup           the group itself (change counters)
// and the accessors that read and write the store (gl_Config) through them.
// A key carries its item's C++ type, so a read answers that type and a write
// takes it: reading a real through an unsigned reader cannot compile.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "config/ParamTable.h"
#include "config/SchemaTypes.h"
#include "config/Value.h"

namespace cfg {

// The C++ type of a text item (read as std::string, written from const char*).
struct Text {};

template <uint32_t TypeWord>
struct ValueOf;
template <> struct ValueOf<kTypeC8> { using type = char; };
template <> struct ValueOf<kTypeU8> { using type = uint8_t; };
template <> struct ValueOf<kTypeU16> { using type = uint16_t; };
template <> struct ValueOf<kTypeU32> { using type = uint32_t; };
template <> struct ValueOf<kTypeI8> { using type = int8_t; };
template <> struct ValueOf<kTypeI16> { using type = int16_t; };
template <> struct ValueOf<kTypeI32> { using type = int32_t; };
template <> struct ValueOf<kTypeF64> { using type = double; };
template <> struct ValueOf<kTypeS8> { using type = Text; };

template <class T>
struct Key {
  uint32_t group;
  uint32_t item;
  uint32_t elements;  // 1 for a scalar
  uint32_t bytes;     // of one element; a text's whole buffer with its NUL
};

struct GroupKey {
  uint32_t group;
  uint32_t instances;
};

#define OSTREL_CONFIG_GROUP(group, name, instances, itemCount, bytes) \
  namespace name {                                                    \
  inline constexpr GroupKey kGroup{group, instances};
#define OSTREL_CONFIG_ITEM(group, groupName, id, name, ty, range)                         \
  inline constexpr Key<ValueOf<(::config_schema::ty).type>::type> name{                   \
      group, id, (::config_schema::ty).count, (::config_schema::ty).bytes};
#define OSTREL_CONFIG_END(group, name, instances, itemCount, bytes) }
#include "config/SchemaItems.inc"
#undef OSTREL_CONFIG_GROUP
#undef OSTREL_CONFIG_ITEM
#undef OSTREL_CONFIG_END

// ---- reads: the item's value, or `fallback` when the store does not exist or
// the instance or element is out of range. Texts are copies.
bool Read(uint32_t group, uint32_t instance, uint32_t item, uint32_t element, CGNSSValue* out);
char ToChar(const CGNSSValue& value, char fallback);
uint32_t ToUnsigned(const CGNSSValue& value, uint32_t fallback);
int32_t ToSigned(const CGNSSValue& value, int32_t fallback);
double ToDouble(const CGNSSValue& value, double fallback);

template <class T>
T Get(const Key<T>& key, uint32_t instance = 0, uint32_t element = 0, std::type_identity_t<T> fallback = T{}) {
  static_assert(!std::is_same_v<T, Text>);
  CGNSSValue value;
  if (!Read(key.group, instance, key.item, element, &value)) return fallback;
  if constexpr (std::is_same_v<T, char>) {
    return ToChar(value, fallback);
  } else if constexpr (std::is_same_v<T, double>) {
    return ToDouble(value, fallback);
  } else if constexpr (std::is_unsigned_v<T>) {
    return static_cast<T>(ToUnsigned(value, fallback));
  } else {
    return static_cast<T>(ToSigned(value, fallback));
  }
}

std::string Get(const Key<Text>& key, uint32_t instance = 0, uint32_t element = 0, const char* fallback = "");

// True when the text item equals `text` (false when it cannot be read).
bool Is(const Key<Text>& key, const char* text, uint32_t instance = 0, uint32_t element = 0);

// ---- writes: the store's own status (see CGNSSParamTable::SetValue); 24 when
// there is no store (as for an item that does not exist). `check` asks for the item's range test.
CGNSSStatus Write(uint32_t group, uint32_t instance, uint32_t item, uint32_t element, const CGNSSValue& value,
                  bool check);

// The value a write takes: an integer item takes the full 32-bit value of
// its signedness, so that the store's range test sees what the caller gave
// (a 300 for an 8-bit item is refused, not stored as 44).
template <class T>
using WriteType = std::conditional_t<std::is_same_v<T, char> || std::is_same_v<T, double>, T,
                                     std::conditional_t<std::is_unsigned_v<T>, uint32_t, int32_t>>;

// The value a write of `value` to an item of type T hands the store.
template <class T>
CGNSSValue WriteValue(std::type_identity_t<WriteType<T>> value) {
  static_assert(!std::is_same_v<T, Text>);
  if constexpr (std::is_same_v<T, char>) {
    return CGNSSValue::Char(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return CGNSSValue::Double(value);
  } else if constexpr (std::is_unsigned_v<T>) {
    return CGNSSValue::UInt(value);
  } else {
    return CGNSSValue::Int(value);
  }
}

template <class T>
CGNSSStatus Set(const Key<T>& key, std::type_identity_t<WriteType<T>> value, uint32_t instance = 0,
                uint32_t element = 0, bool check = true) {
  return Write(key.group, instance, key.item, element, WriteValue<T>(value), check);
}

CGNSSStatus Set(const Key<Text>& key, const char* text, uint32_t instance = 0, uint32_t element = 0,
                bool check = true);

// True when a checked write of `text` would pass: it fits the item's buffer
// and its range admits it. Writes nothing.
bool Admits(const Key<Text>& key, const char* text);

// True when a checked write of `value` to the item would pass its range
// test. Writes nothing; a command that writes several items asks first, so
// that a refused one leaves the others as they were.
bool AdmitsValue(uint32_t group, uint32_t item, const CGNSSValue& value);
template <class T>
bool Admits(const Key<T>& key, std::type_identity_t<WriteType<T>> value) {
  return AdmitsValue(key.group, key.item, WriteValue<T>(value));
}

// ---- change counters of a group (see CGNSSParamTable::GetIfChanged).
int GetIfChanged(GroupKey group, CGNSSChangeCount* inout);
CGNSSChangeCount GetChangeCount(GroupKey group);
// Bumps the group's counter without a write (see CGNSSParamTable::MarkChanged).
CGNSSStatus MarkChanged(GroupKey group, uint32_t instance = 0);

}  // namespace cfg
