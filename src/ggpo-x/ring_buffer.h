// A fixed ring of N slots used as a queue; overfilling and popping an empty ring are reported, not fatal.
#pragma once

#include "ggpo-x/platform.h"

template<class T, int N>
class RingBuffer
{
public:
  T& front()
  {
    GGPO_ASSERT(_size != 0);
    return _elements[_tail];
  }

  T& item(int i)
  {
    GGPO_ASSERT(i < _size);
    return _elements[(_tail + i) % N];
  }

  void pop()
  {
    GGPO_ASSERT(_size != N);
    if (_size == 0)
      return;
    _tail = (_tail + 1) % N;
    _size--;
  }

  void push(const T& t)
  {
    GGPO_ASSERT(_size != (N - 1));
    if (_size == N)
      return; // full: dropping beats overwriting the oldest unread entry
    _elements[_head] = t;
    _head = (_head + 1) % N;
    _size++;
  }

  int size() const { return _size; }
  bool empty() const { return _size == 0; }
  static constexpr int capacity() { return N; }

private:
  T _elements[N];
  int _head = 0;
  int _tail = 0;
  int _size = 0;
};
