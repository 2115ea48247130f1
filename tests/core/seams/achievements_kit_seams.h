#pragma once

#include "core/services/achievements_kit.h"

#include <functional>
#include <memory>

// AchievementsKit::Create: tests hand out a client of their own; with none installed the product's client is made.
namespace AchievementsKitSeams
{
using Factory = std::function<std::unique_ptr<AchievementsKit::Client>(AchievementsKit::ReadMemoryFunction,
                                                                       AchievementsKit::ServerCallFunction)>;

class ScopedFactory
{
public:
  explicit ScopedFactory(Factory factory);
  ~ScopedFactory();

  ScopedFactory(const ScopedFactory&) = delete;
  ScopedFactory& operator=(const ScopedFactory&) = delete;

private:
  Factory m_previous;
};
} // namespace AchievementsKitSeams
