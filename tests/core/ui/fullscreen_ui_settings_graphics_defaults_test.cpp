// The Graphics page's values with no graphics keys at all, and with only the software renderer stored: the rows the
// hardware-renderer defaults table cannot show.

#include "settings_pages_fixture.h"

namespace
{
using FullscreenUI::SettingsPageKind;

// Adds nothing to the shared fixture; the type gives these tests a suite name of their own.
class FullscreenUIGraphicsDefaultsTest : public SettingsPagesTest
{
};

TEST_F(FullscreenUIGraphicsDefaultsTest, NoKeysAndTheSoftwareRendererShowTheirDefaults)
{
  struct Expected
  {
    const char* title;
    const char* value;
    // False means the row is drawn but cannot be used, which differs from a title listed in
    // absent.
    bool enabled;
  };
  struct Case
  {
    const char* renderer; // nullptr: no key
    std::vector<Expected> rows;
    // Titles that must not be drawn at all for this renderer.
    std::vector<const char*> absent;
  };
  // With no key the page shows the hardware rows. Three of them are drawn disabled because of
  // other defaults: the depth buffer waits for PGXP, line detection for a resolution above 1x, and
  // scaled dithering for true color to be off. The software case swaps the hardware rows for the
  // threaded rendering and rasterizer rows.
  const Case cases[] = {
      {nullptr,
       {{"GPU Renderer", "Automatic", true},
        {"GPU Adapter", "Default", true},
        {"Internal Resolution", "1x", true},
        {"True Color Rendering", "On", true},
        {"Widescreen Rendering", "Off", true},
        {"PGXP Geometry Correction", "Off", true},
        {"PGXP Depth Buffer", "Off", false},
        {"Line Detection", "Disabled", false},
        {"Scaled Dithering", "On", false},
        {"Disable Interlacing", "On", true}},
       {"Downsampling Display Scale", "PGXP (Precision Geometry Transform Pipeline)", "Threaded Presentation",
        "Threaded Rendering", "Fast Software Rasterizer"}},
      {"Software",
       {{"GPU Renderer", "Software", true},
        {"Widescreen Rendering", "Off", true},
        {"Threaded Rendering", "On", true},
        {"Fast Software Rasterizer", "Off", true},
        {"Screenshot Quality", "85%", true}},
       {"Internal Resolution", "True Color Rendering", "PGXP Geometry Correction", "PGXP Depth Buffer",
        "Threaded Presentation", "Threaded Hardware Rendering"}},
  };

  for (const Case& c : cases)
  {
    // Removed first, so that the nullptr case tests a missing key and not an empty one.
    Base()->DeleteValue("GPU", "Renderer");
    if (c.renderer)
      Base()->SetStringValue("GPU", "Renderer", c.renderer);
    OpenPage(SettingsPageKind::Graphics, false);
    const std::vector<Row> rows = DrawnRows();
    const std::string name = c.renderer ? c.renderer : "(no key)";
    for (const Expected& e : c.rows)
    {
      const Row* row = Find(rows, e.title);
      // A missing row ends the test here, as the next lines read through the pointer.
      ASSERT_NE(row, nullptr) << name << ": " << e.title;
      EXPECT_EQ(row->value, e.value) << name << ": " << e.title;
      EXPECT_EQ(row->enabled, e.enabled) << name << ": " << e.title;
    }
    for (const char* title : c.absent)
      EXPECT_EQ(Find(rows, title), nullptr) << name << ": " << title;
  }
}
} // namespace
