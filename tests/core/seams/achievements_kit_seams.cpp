/*
 * Lets a test supply the achievements client at the point where one is created, and puts the
 * earlier factory back when the scope ends, so scopes nest if destroyed in reverse order.
 */
#include "achievements_kit_seams.h"

#include "core/services/achievements_kit.h"

#include "seam.h"

#include <utility>

namespace AchievementsKitSeams
{
static Factory s_factory;
} // namespace AchievementsKitSeams

AchievementsKitSeams::ScopedFactory::ScopedFactory(Factory factory)
    : m_previous(std::exchange(s_factory, std::move(factory)))
{
}

AchievementsKitSeams::ScopedFactory::~ScopedFactory()
{
  s_factory = std::move(m_previous);
}

QB_SEAM(AchievementsKit_Create, std::unique_ptr<AchievementsKit::Client>,
        (AchievementsKit::ReadMemoryFunction read_memory, AchievementsKit::ServerCallFunction server_call))
{
  // Installing an empty factory brings the real client back for that scope.
  if (AchievementsKitSeams::s_factory)
    return AchievementsKitSeams::s_factory(read_memory, server_call);
  return QB_REAL(AchievementsKit_Create)(read_memory, server_call);
}
