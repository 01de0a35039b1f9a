// Writes to the configuration store that a command gathers first and makes
// together: each Set answers what the store's write would answer, without
// writing, and Commit makes them all, in order, then runs the actions that
// must see them. A command that stores several items gathers every one and
// commits only when none was refused, so a refused command changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "config/ConfigKeys.h"
#include "config/Value.h"

namespace cfg {

class WriteBatch {
 public:
  template <class T>
  CGNSSStatus Set(const Key<T>& key, std::type_identity_t<WriteType<T>> value, uint32_t instance = 0,
                  uint32_t element = 0, bool check = true) {
    return Add(key.group, instance, key.item, element, WriteValue<T>(value), {}, check);
  }
  CGNSSStatus Set(const Key<Text>& key, const char* text, uint32_t instance = 0, uint32_t element = 0,
                  bool check = true);

  // An action run by Commit after the writes, in the order added.
  void Then(std::function<void()> action) { m_actions.push_back(std::move(action)); }

  // True once a Set was refused: Commit then writes nothing.
  bool Refused() const { return m_refused; }

  // The writes in order (the first refusal's status ends them), then the
  // actions; nothing at all, with the first refusal's status, when a Set was
  // refused.
  CGNSSStatus Commit();

 private:
  struct Entry {
    uint32_t group, instance, item, element;
    CGNSSValue value;  // for a text, String(text) is made at the write
    std::string text;
    bool isText;
    bool check;
  };
  CGNSSStatus Add(uint32_t group, uint32_t instance, uint32_t item, uint32_t element, const CGNSSValue& value,
                  const char* text, bool check);

  std::vector<Entry> m_entries;
  std::vector<std::function<void()>> m_actions;
  CGNSSStatus m_firstRefusal = CGNSSStatusOk;
  bool m_refused = false;
};

}  // namespace cfg
