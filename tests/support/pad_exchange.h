#pragma once

#include "core/input/controller.h"

#include <initializer_list>
#include <vector>

// What a device answered to each byte of one exchange, and whether it acknowledged it.
struct Exchange
{
  std::vector<u8> out;
  std::vector<bool> ack;
};

inline Exchange Transact(Controller& c, std::initializer_list<u8> bytes)
{
  Exchange ex;
  for (const u8 in : bytes)
  {
    u8 out = 0;
    ex.ack.push_back(c.Transfer(in, &out));
    ex.out.push_back(out);
  }
  return ex;
}
