/*
 * Checks the static ConfigSchema tables against counts taken from them by hand. It covers the
 * totals of groups, items, instances and bytes, item offsets packed with no gaps, one name per
 * item id, and ids shared by several groups whose type and range are set by the group.
 */
#include "config/Schema.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// Searches one group linearly for the item with this id; returns nullptr when the group lacks it.
const CGNSSParamItem* Item(uint32_t group, uint32_t id) {
  const CGNSSParamGroup& g = ConfigSchema[group];
  for (uint32_t i = 0; i < g.itemCount; ++i) {
    if (g.items[i].id == id) return &g.items[i];
  }
  return nullptr;
}

// Figures counted by hand from the group and item tables.
TEST(Schema, TotalsMatchTheTables) {
  uint32_t items = 0, instances = 0, bytesPerInstance = 0, bytes = 0;
  std::map<std::string, uint32_t> byType;
  for (const CGNSSParamGroup& g : ConfigSchema) {
    items += g.itemCount;
    instances += g.instances;
    bytesPerInstance += g.bytesPerInstance;
    // bytes sums each group's whole block, which is instances times bytes per instance.
    bytes += g.instances * g.bytesPerInstance;
    for (uint32_t i = 0; i < g.itemCount; ++i) {
      const uint32_t type = g.items[i].type;
      // Text items count under "s" whatever their width; other items count under their letter and
      // width, e.g. u8 or f64.
      byType[TypeLetter(type) == 's' ? "s" : std::string(1, TypeLetter(type)) + std::to_string(TypeWidth(type))]++;
    }
  }
  EXPECT_EQ(std::size(ConfigSchema), 114u);
  EXPECT_EQ(items, 431u);
  EXPECT_EQ(instances, 362u);
  EXPECT_EQ(bytesPerInstance, 13865u);
  EXPECT_EQ(bytes, 36445u);
  const std::map<std::string, uint32_t> expected = {{"s", 173}, {"u8", 109}, {"f64", 71}, {"c8", 34},
                                                    {"u16", 34}, {"u32", 7},  {"i8", 2},   {"i16", 1}};
  EXPECT_EQ(byType, expected);

  // The largest blocks.
  EXPECT_EQ(ConfigSchema[7].instances * ConfigSchema[7].bytesPerInstance, 9867u);
  EXPECT_EQ(ConfigSchema[55].bytesPerInstance, 3176u);
  EXPECT_EQ(ConfigSchema[4].instances * ConfigSchema[4].bytesPerInstance, 2860u);
  EXPECT_EQ(ConfigSchema[61].instances * ConfigSchema[61].bytesPerInstance, 2682u);
  EXPECT_EQ(ConfigSchema[3].instances * ConfigSchema[3].bytesPerInstance, 2080u);
  EXPECT_EQ(ConfigSchema[70].instances * ConfigSchema[70].bytesPerInstance, 2016u);
}

TEST(Schema, ItemsArePackedWithoutGaps) {
  for (const CGNSSParamGroup& g : ConfigSchema) {
    // Each item must start where the one before it ended, since the offset grows by elements times
    // bytes per element.
    uint32_t offset = 0;
    for (uint32_t i = 0; i < g.itemCount; ++i) {
      const CGNSSParamItem& item = g.items[i];
      EXPECT_EQ(item.offset, offset) << g.name << "." << item.name;
      if (TypeLetter(item.type) != 's') {
        // For a non-text item the element size follows the type width, e.g. f64 takes 8 bytes;
        // text items set their own size.
        EXPECT_EQ(item.bytesPerElement * 8, TypeWidth(item.type)) << item.name;
      }
      offset += item.elements * item.bytesPerElement;
    }
    // The group's instance size must equal the packed total of its items.
    EXPECT_EQ(offset, g.bytesPerInstance) << g.name;
  }
}

TEST(Schema, EachIdHasOneNameAndTheSharedIdsAreWhereTheTablesSay) {
  std::map<uint32_t, std::string> names;
  std::map<uint32_t, std::set<uint32_t>> groupsOfId;
  for (uint32_t g = 0; g < kConfigGroupCount; ++g) {
    for (uint32_t i = 0; i < ConfigSchema[g].itemCount; ++i) {
      const CGNSSParamItem& item = ConfigSchema[g].items[i];
      // emplace keeps the first name seen for an id, so a later item with the same id and another
      // name fails the comparison.
      const auto [it, added] = names.emplace(item.id, item.name);
      EXPECT_EQ(it->second, item.name) << "id " << item.id;
      groupsOfId[item.id].insert(g);
    }
  }
  // 305 distinct ids running from 0 to 304 means every id in that span is used.
  EXPECT_EQ(names.size(), 305u);
  EXPECT_EQ(names.begin()->first, 0u);
  EXPECT_EQ(names.rbegin()->first, 304u);
  // Maps an id to the number of groups that contain it, e.g. id 25 appears in 23 groups.
  const std::map<uint32_t, size_t> shared = {{25, 23}, {27, 11}, {80, 9},  {135, 7}, {11, 6},  {12, 6},
                                             {79, 6},  {201, 5}, {202, 5}, {8, 4},   {106, 4}, {129, 4},
                                             {144, 4}, {13, 3},  {68, 3},  {82, 3},  {113, 3}, {145, 3},
                                             {164, 3}, {165, 3}};
  for (const auto& [id, count] : shared) EXPECT_EQ(groupsOfId[id].size(), count) << "id " << id;
}

TEST(Schema, TheGroupNotTheIdFixesTheType) {
  struct Case {
    uint32_t group, id, type, bytes, elements;
    const char* range;
  };
  // The same id takes a different type, size, element count and range in different groups, e.g. id
  // 27 is a character in group 9 and u/16 in group 52.
  const Case cases[] = {
      {9, 27, kTypeC8, 1, 1, "{A,B,C,F,I,M,U,N}"},   // rover_DGPSMsg port
      {47, 27, kTypeS8, 6, 1, nullptr},              // BTH port
      {52, 27, kTypeU16, 2, 1, "[100,65535]"},       // TCP_settings port
      {79, 27, kTypeC8, 1, 3, "{A,B,F}"},            // sensor port
      {44, 25, kTypeC8, 1, 1, "{Y,N}"},              // recordState state
      {72, 25, kTypeU8, 1, 1, "{0,1,2,3,4,9}"},      // masking_ALL state
      {90, 25, kTypeU8, 1, 1, "[0,1]"},              // test_access state
      {42, 127, kTypeS8, 5, 1, nullptr},             // siteName: four characters
      {32, 75, kTypeS8, 9, 1, nullptr},              // pin_code: eight characters
      {39, 122, kTypeU32, 4, 49, "[0,928000000]"},   // 49 receive frequencies
      {6, 22, kTypeF64, 8, 1, "[1,2]"},
      {1, 10, kTypeI16, 2, 1, "[-1,255]"},
      {10, 32, kTypeI8, 1, 1, "[-13,+13]"},
  };
  for (const Case& c : cases) {
    const CGNSSParamItem* item = Item(c.group, c.id);
    ASSERT_NE(item, nullptr) << c.group << "/" << c.id;
    EXPECT_EQ(item->type, c.type) << c.group << "/" << c.id;
    EXPECT_EQ(item->bytesPerElement, c.bytes) << c.group << "/" << c.id;
    EXPECT_EQ(item->elements, c.elements) << c.group << "/" << c.id;
    EXPECT_STREQ(item->range, c.range) << c.group << "/" << c.id;
  }
  EXPECT_EQ(Item(2, 27), nullptr);  // antenna_reduction has no port
  // Sums the sizes of group 6's items: 28 bytes per instance.
  EXPECT_EQ(ConfigSchema[6].bytesPerInstance, 1u + 1 + 4 + 4 + 1 + 8 + 1 + 4 + 4);
  EXPECT_STREQ(ConfigSchema[113].name, "nrc");
}

}  // namespace
