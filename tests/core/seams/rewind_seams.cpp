/*
 * Diverts the rewind timeline and window-change calls to a registered Timeline, and passes them on
 * when there is none. A ScopedTimeline registers itself in one static pointer and clears it on
 * destruction, so keep at most one alive at a time. Begin, show, end and the window changes are
 * logged in calls, while the queries for activity, count, age and thumbnail answer without a log
 * entry. The overlay wrapper does not depend on the timeline: it runs render_ui if set and then
 * the real function.
 */
#include "rewind_seams.h"

#include "common/types.h"

#include "util/imgui/imgui_manager.h"

#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"

#include "seam.h"

#include <fmt/format.h>

#include <optional>

namespace RewindSeams
{
// Not owned: it points at the live ScopedTimeline object.
static Timeline* s_timeline = nullptr;
}

std::function<void()> RewindSeams::render_ui;

RewindSeams::ScopedTimeline::ScopedTimeline()
{
  s_timeline = this;
}

RewindSeams::ScopedTimeline::~ScopedTimeline()
{
  s_timeline = nullptr;
}

RewindSeams::Timeline* RewindSeams::GetTimeline()
{
  return s_timeline;
}

QB_SEAM(System_BeginRewindTimeline, bool, ())
{
  RewindSeams::Timeline* t = RewindSeams::GetTimeline();
  if (!t)
    return QB_REAL(System_BeginRewindTimeline)();
  t->calls.push_back("BeginRewindTimeline");
  // A refused begin is still logged but leaves the timeline inactive.
  t->active = t->begin_result;
  return t->begin_result;
}

QB_SEAM(System_IsRewindTimelineActive, bool, ())
{
  RewindSeams::Timeline* t = RewindSeams::GetTimeline();
  return t ? t->active : QB_REAL(System_IsRewindTimelineActive)();
}

QB_SEAM(System_GetRewindSnapshotCount, u32, ())
{
  RewindSeams::Timeline* t = RewindSeams::GetTimeline();
  return t ? static_cast<u32>(t->ages.size()) : QB_REAL(System_GetRewindSnapshotCount)();
}

QB_SEAM(System_GetRewindSnapshotThumbnail, GPUTexture*, (u32 index))
{
  RewindSeams::Timeline* t = RewindSeams::GetTimeline();
  if (!t)
    return QB_REAL(System_GetRewindSnapshotThumbnail)(index);
  // The list may be shorter than ages: with three ages and one thumbnail, indices 1 and 2 give
  // null.
  return (index < t->thumbnails.size()) ? t->thumbnails[index] : nullptr;
}

QB_SEAM(System_GetRewindSnapshotAge, float, (u32 index))
{
  RewindSeams::Timeline* t = RewindSeams::GetTimeline();
  if (!t)
    return QB_REAL(System_GetRewindSnapshotAge)(index);
  return (index < t->ages.size()) ? t->ages[index] : 0.0f;
}

QB_SEAM(System_ShowRewindSnapshot, bool, (u32 index))
{
  RewindSeams::Timeline* t = RewindSeams::GetTimeline();
  if (!t)
    return QB_REAL(System_ShowRewindSnapshot)(index);
  t->calls.push_back(fmt::format("ShowRewindSnapshot({})", index));
  // The request is logged before this check, so an index past the end appears in calls and still
  // returns false. With three ages, index 2 succeeds and index 3 fails.
  return index < t->ages.size();
}

QB_SEAM(System_EndRewindTimeline, void, (std::optional<u32> index))
{
  RewindSeams::Timeline* t = RewindSeams::GetTimeline();
  if (!t)
  {
    QB_REAL(System_EndRewindTimeline)(index);
    return;
  }
  // The index is logged as received, without a range check; the empty parentheses mark an end with
  // no snapshot chosen.
  t->calls.push_back(index.has_value() ? fmt::format("EndRewindTimeline({})", *index) : "EndRewindTimeline()");
  t->active = false;
}

QB_SEAM(FullscreenUI_ReturnToMainWindow, void, ())
{
  if (RewindSeams::Timeline* t = RewindSeams::GetTimeline())
    t->calls.push_back("ReturnToMainWindow");
  else
    QB_REAL(FullscreenUI_ReturnToMainWindow)();
}

QB_SEAM(FullscreenUI_ReturnToPreviousWindow, void, ())
{
  if (RewindSeams::Timeline* t = RewindSeams::GetTimeline())
    t->calls.push_back("ReturnToPreviousWindow");
  else
    QB_REAL(FullscreenUI_ReturnToPreviousWindow)();
}

QB_SEAM(ImGuiManager_RenderTextOverlays, void, ())
{
  // Calling an empty std::function would throw, hence the test.
  if (RewindSeams::render_ui)
    RewindSeams::render_ui();
  QB_REAL(ImGuiManager_RenderTextOverlays)();
}
