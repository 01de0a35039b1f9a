// The parameter schema as data: every group's items in layout order, with
// their ids, names, types, element counts and range texts, as declared in
// config/SchemaItems.inc. Offsets are laid out at compile time and checked
// against each group's declared instance size and item count.
#include "config/Schema.h"

#include <cstddef>
#include <iterator>

#include "config/SchemaTypes.h"

namespace {

using namespace config_schema;

struct ItemSpec {
  uint32_t id;
  const char* name;
  Ty ty;
  const char* range = nullptr;
};

template <size_t N>
struct ItemList {
  CGNSSParamItem items[N];
  uint32_t size;  // end of the last item: the bytes of one instance
};

// Packs the items in list order with no gaps.
template <size_t N>
constexpr ItemList<N> Lay(const ItemSpec (&spec)[N]) {
  ItemList<N> list{};
  uint32_t offset = 0;
  for (size_t i = 0; i < N; ++i) {
    list.items[i] = CGNSSParamItem{spec[i].id, spec[i].ty.count, spec[i].ty.bytes, offset,
                                   spec[i].ty.type, spec[i].name, spec[i].range};
    offset += spec[i].ty.count * spec[i].ty.bytes;
  }
  list.size = offset;
  return list;
}

// A group record; the declared item count and instance size must agree with
// the laid-out list, or the schema does not compile.
template <size_t N>
consteval CGNSSParamGroup Group(uint32_t instances, uint32_t itemCount, uint32_t bytesPerInstance,
                                const char* name, const ItemList<N>& list) {
  if (itemCount != N || bytesPerInstance != list.size) throw "group layout differs from its declaration";
  return CGNSSParamGroup{instances, bytesPerInstance, name, static_cast<uint32_t>(N), list.items};
}

// Each group's item list, kG<group>.
#define OSTREL_CONFIG_GROUP(group, name, instances, itemCount, bytes) constexpr auto kG##group = Lay({
#define OSTREL_CONFIG_ITEM(group, groupName, id, name, type, range) {id, #name, type, range},
#define OSTREL_CONFIG_END(group, name, instances, itemCount, bytes) });
#include "config/SchemaItems.inc"
#undef OSTREL_CONFIG_GROUP
#undef OSTREL_CONFIG_ITEM
#undef OSTREL_CONFIG_END

// Groups must be declared in number order, so that ConfigSchema[n] is group n.
constexpr uint32_t kDeclaredOrder[] = {
#define OSTREL_CONFIG_GROUP(group, name, instances, itemCount, bytes) group,
#define OSTREL_CONFIG_ITEM(group, groupName, id, name, type, range)
#define OSTREL_CONFIG_END(group, name, instances, itemCount, bytes)
#include "config/SchemaItems.inc"
#undef OSTREL_CONFIG_GROUP
#undef OSTREL_CONFIG_ITEM
#undef OSTREL_CONFIG_END
};
consteval bool InNumberOrder() {
  for (uint32_t i = 0; i < std::size(kDeclaredOrder); ++i)
    if (kDeclaredOrder[i] != i) return false;
  return std::size(kDeclaredOrder) == kConfigGroupCount;
}
static_assert(InNumberOrder(), "schema groups must be declared 0..113 in order");

}  // namespace

constexpr CGNSSParamGroup ConfigSchema[kConfigGroupCount] = {
#define OSTREL_CONFIG_GROUP(group, name, instances, itemCount, bytes)
#define OSTREL_CONFIG_ITEM(group, groupName, id, name, type, range)
#define OSTREL_CONFIG_END(group, name, instances, itemCount, bytes) \
  Group(instances, itemCount, bytes, #name, kG##group),
#include "config/SchemaItems.inc"
#undef OSTREL_CONFIG_GROUP
#undef OSTREL_CONFIG_ITEM
#undef OSTREL_CONFIG_END
};
