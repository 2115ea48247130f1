#pragma once

#include "common/assert.h"
#include "common/types.h"

#include <algorithm>
#include <new>
#include <type_traits>

// Fixed-capacity ring of CAPACITY elements: push at the tail, pop at the head. It never grows; callers keep within
// the capacity (checked in debug builds only, as the devices test the space themselves). The storage, head, tail and
// size are reachable directly for the devices and the state serialiser; both indices are kept modulo CAPACITY.
template<typename T, u32 CAPACITY, typename Derived>
class FIFOQueueBase
{
public:
  static_assert(CAPACITY > 0);
  static constexpr u32 Capacity = CAPACITY;

  ALWAYS_INLINE T* GetBufferPointer() { return static_cast<Derived*>(this)->Storage(); }
  ALWAYS_INLINE const T* GetBufferPointer() const { return static_cast<const Derived*>(this)->Storage(); }

  ALWAYS_INLINE u32 GetSize() const { return m_size; }
  ALWAYS_INLINE u32 GetSpace() const { return CAPACITY - m_size; }
  ALWAYS_INLINE bool IsEmpty() const { return m_size == 0; }
  ALWAYS_INLINE bool IsFull() const { return m_size == CAPACITY; }
  ALWAYS_INLINE u32 GetHead() const { return m_head; }
  ALWAYS_INLINE u32 GetTail() const { return m_tail; }

  // Direct access for code that moves the ring itself (indices are taken modulo the capacity).
  ALWAYS_INLINE void SetPosition(u32 head, u32 tail, u32 size)
  {
    DebugAssert(size <= CAPACITY);
    m_head = head % CAPACITY;
    m_tail = tail % CAPACITY;
    m_size = size;
  }

  ALWAYS_INLINE void Clear()
  {
    m_head = 0;
    m_tail = 0;
    m_size = 0;
  }

  ALWAYS_INLINE T& Emplace()
  {
    DebugAssert(m_size < CAPACITY);
    T& ref = GetBufferPointer()[m_tail];
    m_tail = (m_tail + 1) % CAPACITY;
    m_size++;
    return ref;
  }

  ALWAYS_INLINE void Push(const T& value) { Emplace() = value; }

  void PushRange(const T* data, u32 count)
  {
    DebugAssert(count <= GetSpace());
    T* storage = GetBufferPointer();
    while (count > 0)
    {
      const u32 chunk = std::min(count, CAPACITY - m_tail);
      std::copy_n(data, chunk, storage + m_tail);
      m_tail = (m_tail + chunk) % CAPACITY;
      m_size += chunk;
      data += chunk;
      count -= chunk;
    }
  }

  ALWAYS_INLINE const T& Peek() const
  {
    DebugAssert(m_size > 0);
    return GetBufferPointer()[m_head];
  }

  // Element at offset from the head, offset < size.
  ALWAYS_INLINE const T& Peek(u32 offset) const
  {
    DebugAssert(offset < m_size);
    return GetBufferPointer()[(m_head + offset) % CAPACITY];
  }

  ALWAYS_INLINE T Pop()
  {
    DebugAssert(m_size > 0);
    const T value = GetBufferPointer()[m_head];
    m_head = (m_head + 1) % CAPACITY;
    m_size--;
    return value;
  }

  void PopRange(T* out, u32 count)
  {
    DebugAssert(count <= m_size);
    const T* storage = GetBufferPointer();
    while (count > 0)
    {
      const u32 chunk = std::min(count, CAPACITY - m_head);
      std::copy_n(storage + m_head, chunk, out);
      m_head = (m_head + chunk) % CAPACITY;
      m_size -= chunk;
      out += chunk;
      count -= chunk;
    }
  }

  // Drops count elements from the head.
  ALWAYS_INLINE void Remove(u32 count)
  {
    DebugAssert(count <= m_size);
    m_head = (m_head + count) % CAPACITY;
    m_size -= count;
  }

  ALWAYS_INLINE void RemoveOne() { Remove(1); }

protected:
  u32 m_head = 0;
  u32 m_tail = 0;
  u32 m_size = 0;
};

// Storage inside the object.
template<typename T, u32 CAPACITY>
class FIFOQueue : public FIFOQueueBase<T, CAPACITY, FIFOQueue<T, CAPACITY>>
{
private:
  friend class FIFOQueueBase<T, CAPACITY, FIFOQueue<T, CAPACITY>>;
  ALWAYS_INLINE T* Storage() { return m_storage; }
  ALWAYS_INLINE const T* Storage() const { return m_storage; }

  T m_storage[CAPACITY] = {};
};

// Storage allocated on the heap at construction; for capacities too large to live inside a device's state.
template<typename T, u32 CAPACITY>
class HeapFIFOQueue : public FIFOQueueBase<T, CAPACITY, HeapFIFOQueue<T, CAPACITY>>
{
public:
  HeapFIFOQueue() : m_storage(Allocate()) {}
  HeapFIFOQueue(const HeapFIFOQueue& copy) : FIFOQueueBase<T, CAPACITY, HeapFIFOQueue>(copy), m_storage(Allocate())
  {
    std::copy_n(copy.m_storage, CAPACITY, m_storage);
  }
  ~HeapFIFOQueue() { delete[] m_storage; }

  HeapFIFOQueue& operator=(const HeapFIFOQueue& copy)
  {
    if (this != &copy)
    {
      FIFOQueueBase<T, CAPACITY, HeapFIFOQueue>::operator=(copy);
      std::copy_n(copy.m_storage, CAPACITY, m_storage);
    }
    return *this;
  }

private:
  friend class FIFOQueueBase<T, CAPACITY, HeapFIFOQueue<T, CAPACITY>>;
  ALWAYS_INLINE T* Storage() { return m_storage; }
  ALWAYS_INLINE const T* Storage() const { return m_storage; }

  static T* Allocate()
  {
    T* storage = new (std::nothrow) T[CAPACITY]();
    if (!storage) [[unlikely]]
      Panic("Heap allocation failed");
    return storage;
  }

  T* m_storage;
};
