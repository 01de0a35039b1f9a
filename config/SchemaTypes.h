// The item types as the schema's declarations write them (config/SchemaItems.inc):
// a type word, the bytes of one element and the element count (`F64 * 20` is a
// row of 20 doubles, `S(32)` a text of 31 characters and its NUL).
#pragma once

#include <cstdint>

#include "config/Value.h"

namespace config_schema {

struct Ty {
  uint32_t type;
  uint32_t bytes;
  uint32_t count = 1;
  constexpr Ty operator*(uint32_t n) const { return Ty{type, bytes, n}; }
};

inline constexpr Ty C{kTypeC8, 1};
inline constexpr Ty U8{kTypeU8, 1};
inline constexpr Ty U16{kTypeU16, 2};
inline constexpr Ty U32{kTypeU32, 4};
inline constexpr Ty I8{kTypeI8, 1};
inline constexpr Ty I16{kTypeI16, 2};
inline constexpr Ty I32{kTypeI32, 4};
inline constexpr Ty F64{kTypeF64, 8};
constexpr Ty S(uint32_t n) { return Ty{kTypeS8, n}; }

}  // namespace config_schema
