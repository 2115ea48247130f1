/*
 * Owns one malloc-family block and tracks its element count, with the constructors and copy
 * assignment funnelled through resize() and assign(). Elements are moved and compared as raw
 * bytes, and no constructor or destructor runs for them. Growing or shrinking may relocate the
 * block, so pointers, iterators and spans taken earlier are invalid afterwards.
 */
#pragma once

#include "common/assert.h"
#include "common/types.h"

#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

// A heap array of trivially copyable elements whose size is chosen at run time. Resizing keeps the contents that
// fit; running out of memory ends the program rather than handing back a half-made array.
template<typename T>
class DynamicHeapArray
{
  // realloc, memcpy and free bypass constructors and destructors, which is only valid for such
  // types.
  static_assert(std::is_trivially_copyable_v<T>, "DynamicHeapArray holds plain data only");

public:
  using value_type = T;
  using size_type = size_t;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;

  DynamicHeapArray() = default;
  // The elements start uninitialised; write them before reading.
  explicit DynamicHeapArray(size_t size) { resize(size); }
  DynamicHeapArray(const T* data, size_t size) { assign(data, size); }
  explicit DynamicHeapArray(std::span<const T> data) { assign(data.data(), data.size()); }
  DynamicHeapArray(const DynamicHeapArray& copy) { assign(copy.m_data, copy.m_size); }
  // The source is left null and empty, so its destructor frees nothing.
  DynamicHeapArray(DynamicHeapArray&& move) noexcept
      : m_data(std::exchange(move.m_data, nullptr)), m_size(std::exchange(move.m_size, 0))
  {
  }
  ~DynamicHeapArray() { std::free(m_data); }

  DynamicHeapArray& operator=(const DynamicHeapArray& copy)
  {
    if (this != &copy)
      assign(copy.m_data, copy.m_size);
    return *this;
  }

  DynamicHeapArray& operator=(DynamicHeapArray&& move) noexcept
  {
    // Without this test, self-move would free the block it is about to keep.
    if (this != &move)
    {
      std::free(m_data);
      m_data = std::exchange(move.m_data, nullptr);
      m_size = std::exchange(move.m_size, 0);
    }
    return *this;
  }

  bool empty() const { return (m_size == 0); }
  size_t size() const { return m_size; }
  size_t size_bytes() const { return m_size * sizeof(T); }
  T* data() { return m_data; }
  const T* data() const { return m_data; }

  T* begin() { return m_data; }
  T* end() { return m_data + m_size; }
  const T* begin() const { return m_data; }
  const T* end() const { return m_data + m_size; }
  const T* cbegin() const { return m_data; }
  const T* cend() const { return m_data + m_size; }

  T& operator[](size_t i) { return m_data[i]; }
  const T& operator[](size_t i) const { return m_data[i]; }

  std::span<T> span() { return std::span<T>(m_data, m_size); }
  std::span<const T> cspan() const { return std::span<const T>(m_data, m_size); }
  operator std::span<const T>() const { return cspan(); }

  void resize(size_t new_size)
  {
    if (new_size == m_size)
      return;
    // Handled apart because realloc with a size of zero has no dependable result.
    if (new_size == 0)
    {
      deallocate();
      return;
    }

    // Contents up to the smaller size survive; added elements are uninitialised.
    T* new_data = static_cast<T*>(std::realloc(m_data, new_size * sizeof(T)));
    if (!new_data)
      Panic("Memory allocation failed.");
    m_data = new_data;
    m_size = new_size;
  }

  void assign(const T* data, size_t size)
  {
    resize(size);
    // An empty source may have a null pointer, which memcpy must not receive.
    if (size > 0)
      std::memcpy(m_data, data, size * sizeof(T));
  }

  void assign(std::span<const T> data) { assign(data.data(), data.size()); }

  void deallocate()
  {
    std::free(m_data);
    m_data = nullptr;
    m_size = 0;
  }

  bool operator==(const DynamicHeapArray& rhs) const
  {
    // Compares bytes, so 0.0f and -0.0f differ and padding counts.
    return (m_size == rhs.m_size && (m_size == 0 || std::memcmp(m_data, rhs.m_data, size_bytes()) == 0));
  }
  bool operator!=(const DynamicHeapArray& rhs) const { return !(*this == rhs); }

private:
  // Null exactly when m_size is zero.
  T* m_data = nullptr;
  size_t m_size = 0;
};
