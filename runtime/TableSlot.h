// A slot of a kernel table that finds an object by its id (tasks, mailboxes).
//
// Any thread may find the object and act on it through the slot (Use), while
// its owner may delete it at any moment: the object's destructor takes it out
// of the slot (Unregister), which waits until no thread acts on it through the
// slot any more. A thread that found the object therefore never acts on a
// deleted one, and the deleting thread never frees what another still uses.
//
// What Use runs must be short and must never wait for the object's owner nor
// delete the object itself (its destructor would wait for that very Use).
#pragma once

#include <atomic>
#include <cstdint>

template <class T>
class cTableSlot {
 public:
  cTableSlot() = default;
  cTableSlot(const cTableSlot&) = delete;
  cTableSlot& operator=(const cTableSlot&) = delete;

  void Register(T* object) { m_object.store(object); }
  // Empties the slot, whatever it holds (the table's reset).
  void Clear() { m_object.store(nullptr); }

  // The object now in the slot, or null. Only its owner, or a thread the
  // owner waits for before it deletes the object, may act on it this way.
  T* Peek() const { return m_object.load(); }

  // Runs act(object) with the object in the slot: true, or false without
  // running it when the slot is empty.
  template <class Act>
  bool Use(Act&& act) {
    // The count goes up before the slot is read, and Unregister reads the
    // count after it emptied the slot (both in the one order of all
    // sequentially consistent operations): either this thread finds the slot
    // empty, or Unregister finds the count and waits.
    m_users.fetch_add(1);
    T* const object = m_object.load();
    if (object != nullptr) act(*object);
    if (m_users.fetch_sub(1) == 1) m_users.notify_all();
    return object != nullptr;
  }

  // Takes `object` out of the slot when it is still there, then waits until
  // every Use that may have found it has ended.
  void Unregister(T* object) {
    m_object.compare_exchange_strong(object, nullptr);
    for (uint32_t users = m_users.load(); users != 0; users = m_users.load()) m_users.wait(users);
  }

 private:
  std::atomic<T*> m_object{nullptr};
  std::atomic<uint32_t> m_users{0};  // threads inside Use
};
