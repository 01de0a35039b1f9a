// The parameter schema: the constant table of the receiver's 114 parameter
// groups and their typed items, from which the store lays out its data blocks
// and the configuration files their descriptors.
#pragma once

#include <cstdint>

#include "config/Value.h"

// One item of a group: element `e` of instance `k` lies at
// k * bytesPerInstance + offset + e * bytesPerElement in the group's block.
struct CGNSSParamItem {
  uint32_t id;               // 0..304; one name per id in the whole schema
  uint32_t elements;         // 1 for a scalar
  uint32_t bytesPerElement;  // a text's whole buffer including its NUL
  uint32_t offset;           // of element 0 within an instance
  uint32_t type;             // type word (letter and width)
  const char* name;
  const char* range;         // range text, or nullptr when the item has none
};

// The item types the store reads and writes: c/8, i/8, i/16, i/32, u/8,
// u/16, u/32, s/8 and f/64.
constexpr bool IsStoreType(uint32_t type) {
  switch (type) {
    case kTypeC8:
    case kTypeI8:
    case kTypeI16:
    case kTypeI32:
    case kTypeU8:
    case kTypeU16:
    case kTypeU32:
    case kTypeS8:
    case kTypeF64: return true;
    default: return false;
  }
}

struct CGNSSParamGroup {
  uint32_t instances;
  uint32_t bytesPerInstance;
  const char* name;
  uint32_t itemCount;
  const CGNSSParamItem* items;
};

inline constexpr uint32_t kConfigSchemaVersion = 10;
inline constexpr uint32_t kConfigGroupCount = 114;

extern const CGNSSParamGroup ConfigSchema[kConfigGroupCount];

// Group numbers the store's own code (defaults, model changes) addresses.
enum ConfigGroup : uint32_t {
  kGroupAntennaName = 1,
  kGroupKelpOutputMessage = 3,
  kGroupRawOutputMessage = 4,
  kGroupConfigPort = 6,
  kGroupOutputNmeaMsg = 7,
  kGroupOutputEventMsg = 8,
  kGroupFonctionGlo = 21,
  kGroupBaseDgpsMsg = 25,
  kGroupOutputDifMsg = 26,
  kGroupBaseRtcMsg = 28,
  kGroupBaseCmrMsg = 29,
  kGroupPsdMode = 34,
  kGroupTypeTD = 37,
  kGroupConfigTD = 38,
  kGroupChannelsTD = 39,
  kGroupSiteName = 42,
  kGroupEthernetComponent = 51,
  kGroupUplSettings = 60,
  kGroupDataStreaming = 61,
  kGroupSensor = 79,
  kGroupEmailInfo = 84,
  kGroupReceiverName = 92,
  kGroupCasterInfo = 97,
  kGroupCfgTracking = 107,
  kGroupGpsTracking = 111,
};
