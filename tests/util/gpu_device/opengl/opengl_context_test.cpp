/*
 * Checks which OpenGL context a caller gets and what state it leaves behind, using EGL on llvmpipe
 * as the driver. With no factory installed, creation goes to EGL and an environment variable picks
 * desktop GL or ES; with one installed, its result or its error is passed on. The factory, the
 * environment variable and the loader's GLAD flags are shared by the whole process, so tests must
 * put them back. The driver quirks are tested without a context, by setting those flags by hand
 * and seeing which ones are cleared.
 */
#include "util/gpu_device/opengl/opengl_context.h"

#include "common/error.h"

#include "util/gpu_device/opengl/opengl_context_egl.h"
#include "util/gpu_device/opengl/opengl_loader.h"

#include "support/log_recorder.h"
#include "support/opengl_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace
{

// Stops a test at once when EGL does not lead to llvmpipe, since the expected log lines name that
// renderer.
class OpenGLContextTest : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(HasLlvmpipeThroughEGL()); }
  void TearDown() override
  {
    // The reset belongs here because a failed ASSERT leaves the test body early. The factory test
    // installs a lambda that refers to a local variable, and a later Create must not call it after
    // that local is gone.
    OpenGLContext::SetHostContextFactory({});
    unsetenv("PREFER_GLES_CONTEXT");
  }
};

TEST_F(OpenGLContextTest, WithoutAFactoryAnEGLContextIsMadeAsTheEnvironmentPrefers)
{
  struct Case
  {
    const char* prefer_gles; // nullptr: unset
    bool es;
  };
  // Only the exact value "1" selects ES. "0" and "yes" both end in a desktop context, the same as
  // leaving the variable unset.
  static constexpr Case cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"yes", false}};

  for (const Case& tc : cases)
  {
    SCOPED_TRACE(tc.prefer_gles ? tc.prefer_gles : "(unset)");
    if (tc.prefer_gles)
      setenv("PREFER_GLES_CONTEXT", tc.prefer_gles, 1);
    else
      unsetenv("PREFER_GLES_CONTEXT");

    // Has to exist before Create, because the messages checked below are logged while the context
    // is being made.
    ScopedLogRecorder log;
    Error error;
    std::unique_ptr<OpenGLContext> context = OpenGLContext::Create(WindowInfo(), &error);
    ASSERT_NE(context, nullptr) << error.GetDescription();
    EXPECT_NE(dynamic_cast<OpenGLContextEGL*>(context.get()), nullptr);
    EXPECT_EQ(context->IsGLES(), tc.es);
    EXPECT_TRUE(context->IsCurrent());
    EXPECT_TRUE(log.Contains(tc.es ? "Created an OpenGL ES context" : "Created an OpenGL context"));

    bool renderer = false;
    for (const ScopedLogRecorder::Message& msg : log.GetMessages())
      renderer |= msg.text.starts_with("GL_RENDERER: llvmpipe");
    EXPECT_TRUE(renderer);

    // The loader holds what this context offers, and only that.
    EXPECT_EQ(GLAD_GL_ES_VERSION_3_0 != 0, tc.es);
    EXPECT_EQ(GLAD_GL_VERSION_3_3 != 0, !tc.es);

    // Without a surface, swapping shows nothing and succeeds; negative intervals are refused.
    EXPECT_TRUE(context->SwapBuffers());
    EXPECT_FALSE(context->SupportsNegativeSwapInterval());
    EXPECT_FALSE(context->SetSwapInterval(-1));

    // A shared context is made but not made current.
    std::unique_ptr<OpenGLContext> shared = context->CreateSharedContext(WindowInfo(), &error);
    ASSERT_NE(shared, nullptr) << error.GetDescription();
    EXPECT_FALSE(shared->IsCurrent());
    // Making the shared context must not take the current one away from this thread.
    EXPECT_TRUE(context->IsCurrent());
    EXPECT_EQ(shared->IsGLES(), tc.es);
  }
}

TEST_F(OpenGLContextTest, NoVersionThatCanBeMadeFailsWithItsMessage)
{
  // The list holds a single version that no driver offers, so every attempt is used up and the
  // general message is what remains in the error.
  static constexpr OpenGLContext::Version versions[] = {{OpenGLContext::Version::Core, 9, 0}};
  Error error;
  EXPECT_EQ(OpenGLContextEGL::Create(WindowInfo(), versions, &error), nullptr);
  EXPECT_EQ(error.GetDescription(), "Failed to create any context versions.");
}

// The frontend's context, as the libretro glue would hand it over: here an EGL context of its own underneath.
class FakeFrontendContext final : public WrappedGLContext
{
public:
  using WrappedGLContext::WrappedGLContext;

  void* GetProcAddress(const char* name) override
  {
    // Counting here shows whether the loader really asks this object; the address itself still
    // comes from the inner EGL context.
    lookups++;
    return m_inner->GetProcAddress(name);
  }

  u32 lookups = 0;
};

TEST_F(OpenGLContextTest, AnInstalledFactoryProvidesTheContext)
{
  FakeFrontendContext* made = nullptr;
  OpenGLContext::SetHostContextFactory(
      [&made](const WindowInfo& wi, Error* error) -> std::unique_ptr<OpenGLContext>
      {
        // ES is requested because an unset PREFER_GLES_CONTEXT gives desktop GL, so IsGLES below
        // also tells the factory's context from the default one.
        static constexpr OpenGLContext::Version versions[] = {{OpenGLContext::Version::ES, 3, 2}};
        std::unique_ptr<OpenGLContext> inner = OpenGLContextEGL::Create(wi, versions, error);
        if (!inner)
          return {};
        auto ctx = std::make_unique<FakeFrontendContext>(std::move(inner));
        // Taken before ownership passes to the caller. The pointer stays valid for as long as the
        // context returned by Create is alive.
        made = ctx.get();
        return ctx;
      });

  Error error;
  std::unique_ptr<OpenGLContext> context = OpenGLContext::Create(WindowInfo(), &error);
  ASSERT_NE(context, nullptr) << error.GetDescription();
  // The same object comes back, not a wrapper around it or a second context.
  EXPECT_EQ(context.get(), made);
  EXPECT_TRUE(context->IsGLES());
  // The loader resolved its entry points through the frontend's lookup.
  EXPECT_GT(made->lookups, 100u);
  EXPECT_NE(glad_glClear, nullptr);

  // A factory that gives nothing fails creation with its own error.
  OpenGLContext::SetHostContextFactory(
      [](const WindowInfo&, Error* error) -> std::unique_ptr<OpenGLContext>
      {
        Error::SetStringView(error, "frontend has no context");
        return {};
      });
  EXPECT_EQ(OpenGLContext::Create(WindowInfo(), &error), nullptr);
  EXPECT_EQ(error.GetDescription(), "frontend has no context");
}

TEST(OpenGLContextQuirksTest, MaliAndAdrenoDriversLoseWhatTheyGetWrong)
{
  struct Case
  {
    const char* vendor;
    const char* renderer;
    const char* version;
    bool copy_image;
    bool disjoint_timer;
    bool framebuffer_fetch;
  };
  // All four Mali rows lose copy_image. The timer goes for the G78 reporting ES 3.1, even at r40,
  // and for the T860 at r26 on ES 3.2; a G78 on ES 3.2 keeps it, also when the version has g1 in
  // place of an r number. Adreno loses framebuffer fetch at V@501 and keeps it at V@502 or when
  // the version cannot be parsed.
  static constexpr Case cases[] = {
      {"ARM", "Mali-G78", "OpenGL ES 3.2 v1.r32p0", false, true, true},
      {"ARM", "Mali-G78", "OpenGL ES 3.1 v1.r40p0", false, false, true},
      {"ARM", "Mali-G78", "OpenGL ES 3.2 v1.g1p0", false, true, true},
      {"ARM", "Mali-T860", "OpenGL ES 3.2 v1.r26p0", false, false, true},
      {"Qualcomm", "Adreno (TM) 640", "OpenGL ES 3.2 V@501.0", true, true, false},
      {"Qualcomm", "Adreno (TM) 640", "OpenGL ES 3.2 V@502.0", true, true, true},
      {"Qualcomm", "Adreno (TM) 640", "OpenGL ES 3.2 unparsable", true, true, true},
      {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile) Mesa 22.3.6", true, true, true},
  };

  for (const Case& tc : cases)
  {
    SCOPED_TRACE(tc.version);
    // Set again for every row, since the quirks clear flags and nothing else turns them back on.
    // Without this the first Mali row would leave copy_image at 0 and the Adreno rows would fail.
    GLAD_GL_EXT_copy_image = GLAD_GL_OES_copy_image = 1;
    GLAD_GL_EXT_disjoint_timer_query = 1;
    GLAD_GL_EXT_shader_framebuffer_fetch = GLAD_GL_ARM_shader_framebuffer_fetch = 1;

    OpenGLContext::ApplyDriverQuirks(tc.vendor, tc.renderer, tc.version);
    EXPECT_EQ(GLAD_GL_EXT_copy_image != 0, tc.copy_image);
    EXPECT_EQ(GLAD_GL_OES_copy_image != 0, tc.copy_image);
    EXPECT_EQ(GLAD_GL_EXT_disjoint_timer_query != 0, tc.disjoint_timer);
    EXPECT_EQ(GLAD_GL_EXT_shader_framebuffer_fetch != 0, tc.framebuffer_fetch);
    EXPECT_EQ(GLAD_GL_ARM_shader_framebuffer_fetch != 0, tc.framebuffer_fetch);
  }
  // The flags set above describe no real driver, so they are dropped before another test reads
  // them.
  qb_gl_loader_reset();
}

} // namespace
