#pragma once

#include "common/types.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>

// A map of at most a fixed number of entries that drops the entry used longest ago. Every insertion and every
// lookup stamps its entry with a running counter; eviction scans for the smallest stamp, which is cheap for the few
// hundred entries it is meant for.
template<typename K, typename V>
class LRUCache
{
  struct Item
  {
    V value;
    u64 last_access;
  };

  // Transparent comparison, so that string keys can be looked up by views.
  using MapType = std::map<K, Item, std::less<>>;

public:
  explicit LRUCache(u64 max_capacity = 16) : m_max_capacity(max_capacity) {}

  u64 GetSize() const { return m_items.size(); }
  u64 GetMaxCapacity() const { return m_max_capacity; }

  void Clear() { m_items.clear(); }

  // Restamps the entry on a hit.
  template<typename KeyT>
  V* Lookup(const KeyT& key)
  {
    auto iter = m_items.find(key);
    if (iter == m_items.end())
      return nullptr;

    iter->second.last_access = ++m_last_counter;
    return &iter->second.value;
  }

  // Makes room first, so inserting a key that is present into a full cache may drop that very key.
  V* Insert(K key, V value)
  {
    ShrinkForNewItem();

    auto iter = m_items.find(key);
    if (iter != m_items.end())
    {
      iter->second.value = std::move(value);
      iter->second.last_access = ++m_last_counter;
      return &iter->second.value;
    }

    Item it{std::move(value), ++m_last_counter};
    return &m_items.emplace(std::move(key), std::move(it)).first->second.value;
  }

  // Drops entries until the count is back within the capacity.
  void ManualEvict()
  {
    while (m_items.size() > m_max_capacity)
      Evict(1);
  }

  template<typename KeyT>
  bool Remove(const KeyT& key)
  {
    auto iter = m_items.find(key);
    if (iter == m_items.end())
      return false;
    m_items.erase(iter);
    return true;
  }

private:
  void ShrinkForNewItem()
  {
    if (m_items.size() < m_max_capacity || m_max_capacity == 0)
      return;
    Evict(m_items.size() - m_max_capacity + 1);
  }

  void Evict(u64 count)
  {
    for (u64 i = 0; i < count && !m_items.empty(); i++)
    {
      // The first of equal stamps in key order goes.
      auto lowest = m_items.begin();
      for (auto iter = m_items.begin(); iter != m_items.end(); ++iter)
      {
        if (iter->second.last_access < lowest->second.last_access)
          lowest = iter;
      }
      m_items.erase(lowest);
    }
  }

  MapType m_items;
  u64 m_last_counter = 0;
  u64 m_max_capacity = 0;
};
