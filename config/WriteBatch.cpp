/*
 * Each write is tested against the store's TestValue without being written, and only the first
 * refusal's status is kept. Commit writes the gathered entries in order, then runs the actions,
 * and does this only when nothing was refused.
 */
#include "config/WriteBatch.h"

#include "config/ParamTable.h"

namespace cfg {

CGNSSStatus WriteBatch::Set(const Key<Text>& key, const char* text, uint32_t instance, uint32_t element, bool check) {
  return Add(key.group, instance, key.item, element, CGNSSValue::String(text != nullptr ? text : ""),
             text != nullptr ? text : "", check);
}

CGNSSStatus WriteBatch::Add(uint32_t group, uint32_t instance, uint32_t item, uint32_t element,
                            const CGNSSValue& value, const char* text, bool check) {
  // With no store, every write is refused as out of range.
  const CGNSSStatus status = gl_Config != nullptr
                                 ? gl_Config->TestValue(group, instance, item, element, value, check)
                                 : CGNSSStatusOutOfRange;
  if (status != CGNSSStatusOk) {
    if (!m_refused) m_firstRefusal = status;
    m_refused = true;
    return status;
  }
  // Text is copied into the entry, so the caller's buffer need not outlive the batch.
  m_entries.push_back(Entry{group, instance, item, element, value, text != nullptr ? text : "", text != nullptr, check});
  return CGNSSStatusOk;
}

CGNSSStatus WriteBatch::Commit() {
  if (m_refused) return m_firstRefusal;
  for (const Entry& e : m_entries) {
    const CGNSSValue value = e.isText ? CGNSSValue::String(e.text.c_str()) : e.value;
    const CGNSSStatus status = Write(e.group, e.instance, e.item, e.element, value, e.check);
    // A failed write stops the later writes and the actions; earlier writes stay made.
    if (status != CGNSSStatusOk) return status;
  }
  for (const std::function<void()>& action : m_actions) action();
  return CGNSSStatusOk;
}

}  // namespace cfg
