// The test frontend's hardware contexts, built from the libretro API's contract: an OpenGL (or OpenGL ES) context
// through EGL's surfaceless platform, and a Vulkan context whose device the core creates through the negotiation
// interface. Both run on Mesa's software drivers.
#include "libretro/test_frontend.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>
#include <libretro-common/libretro_vulkan.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <string_view>

namespace
{
// Needed for every instance made here: VulkanContext::Create enables it unconditionally, so
// without the layer installed vkCreateInstance fails and there is no Vulkan context at all.
constexpr const char* VALIDATION_LAYER = "VK_LAYER_KHRONOS_validation";

// Bottom-left or top-left rows of RGBA8 bytes to XRGB8888, top row first.
void ToXRGB(const unsigned char* rgba, unsigned width, unsigned height, bool bottom_up, std::vector<uint32_t>* out)
{
  // The output is sized to exactly width * height, with no padding between rows; the input must be
  // just as tightly packed, four bytes a pixel.
  out->resize(static_cast<size_t>(width) * height);
  for (unsigned y = 0; y < height; y++)
  {
    // With bottom_up and a height of 240, output row 0 reads input row 239 and output row 239
    // reads input row 0.
    const unsigned char* row = rgba + static_cast<size_t>(bottom_up ? (height - 1 - y) : y) * width * 4;
    for (unsigned x = 0; x < width; x++)
    {
      // The bytes 12 34 56 FF (hex) become 0x00123456: alpha is dropped and the unused top byte
      // stays zero, so pixels can be compared as whole integers.
      const unsigned char* p = row + x * 4;
      (*out)[static_cast<size_t>(y) * width + x] =
          (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    }
  }
}
} // namespace

// Owns the EGL context and the framebuffer the core draws its frames into. A non-null context
// marks it as live; Destroy copes with whatever point a failed Create reached.
struct TestFrontend::GLContext
{
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  GLuint fbo = 0;
  GLuint rbo = 0;

  // The entry points are looked up at run time. Each member must be named after its GL function
  // without the "gl" prefix, because QB_GL_LOAD builds the lookup string from the member's name.
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
  PFNGLGENRENDERBUFFERSPROC GenRenderbuffers = nullptr;
  PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers = nullptr;
  PFNGLBINDRENDERBUFFERPROC BindRenderbuffer = nullptr;
  PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage = nullptr;
  PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus = nullptr;
  PFNGLREADPIXELSPROC ReadPixels = nullptr;
  PFNGLPIXELSTOREIPROC PixelStorei = nullptr;
  PFNGLGETINTEGERVPROC GetIntegerv = nullptr;
  PFNGLCLEARCOLORPROC ClearColor = nullptr;
  PFNGLCLEARPROC Clear = nullptr;
  PFNGLFINISHPROC Finish = nullptr;

  static retro_proc_address_t GetProcAddress(const char* name)
  {
    return reinterpret_cast<retro_proc_address_t>(eglGetProcAddress(name));
  }

  // The libretro callback carries no user pointer, so the frontend is found through
  // TestFrontend::Current(). Without a frontend or a GL context the answer is 0, the default
  // framebuffer.
  static uintptr_t GetCurrentFramebuffer()
  {
    TestFrontend* fe = TestFrontend::Current();
    return (fe && fe->m_gl) ? fe->m_gl->fbo : 0;
  }

  // The context the record asks for: ES 3.0, a 3.3 core profile, or (plain OpenGL) a compatibility profile of the
  // driver's own version, as a frontend whose drawing is legacy OpenGL makes it.
  bool Create(unsigned context_type, unsigned width, unsigned height, std::string* error)
  {
    const bool es = (context_type == RETRO_HW_CONTEXT_OPENGLES3);
    display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    // Initialising a display that is already initialised is harmless in EGL, so a second context
    // in the same process can come this way although Destroy leaves the display up.
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
    {
      *error = "no EGL surfaceless display";
      return false;
    }
    // The bound API decides which kind of context eglCreateContext makes, so this has to come
    // before it.
    if (!eglBindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API))
    {
      *error = "eglBindAPI failed";
      return false;
    }
    // The surface type is named because EGL otherwise asks for window support, which a surfaceless
    // display has no use for.
    const EGLint config_attribs[] = {EGL_RENDERABLE_TYPE, es ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_BIT, EGL_SURFACE_TYPE,
                                     EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint num_configs = 0;
    if (!eglChooseConfig(display, config_attribs, &config, 1, &num_configs) || num_configs == 0)
    {
      *error = "no EGL config";
      return false;
    }
    const EGLint gl_attribs[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    const EGLint compat_attribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                     EGL_NONE};
    const EGLint es_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
    // The ES 3 type takes es_attribs and the plain OpenGL type compat_attribs; any other type that
    // reaches here falls through to the 3.3 core profile.
    context =
        eglCreateContext(display, config, EGL_NO_CONTEXT,
                         es ? es_attribs : (context_type == RETRO_HW_CONTEXT_OPENGL ? compat_attribs : gl_attribs));
    // The context is made current without a surface, so all drawing has to go to framebuffer
    // objects. It stays current on this thread for the core's own calls.
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    {
      *error = "no EGL context";
      return false;
    }

// Expands inside Create: the first entry point that is not found sets the error and returns false
// from the whole method.
#define QB_GL_LOAD(name)                                                                                               \
  name = reinterpret_cast<decltype(name)>(eglGetProcAddress("gl" #name));                                              \
  if (!name)                                                                                                           \
  {                                                                                                                    \
    *error = "missing gl" #name;                                                                                       \
    return false;                                                                                                      \
  }
    QB_GL_LOAD(GenFramebuffers)
    QB_GL_LOAD(DeleteFramebuffers)
    QB_GL_LOAD(BindFramebuffer)
    QB_GL_LOAD(GenRenderbuffers)
    QB_GL_LOAD(DeleteRenderbuffers)
    QB_GL_LOAD(BindRenderbuffer)
    QB_GL_LOAD(RenderbufferStorage)
    QB_GL_LOAD(FramebufferRenderbuffer)
    QB_GL_LOAD(CheckFramebufferStatus)
    QB_GL_LOAD(ReadPixels)
    QB_GL_LOAD(PixelStorei)
    QB_GL_LOAD(GetIntegerv)
    QB_GL_LOAD(ClearColor)
    QB_GL_LOAD(Clear)
    QB_GL_LOAD(Finish)
#undef QB_GL_LOAD

    // The frontend's framebuffer has the core's maximum size, cleared to a colour no frame of the core has.
    GenRenderbuffers(1, &rbo);
    BindRenderbuffer(GL_RENDERBUFFER, rbo);
    // ResetContext passes the core's max_width and max_height, so a frame of any size up to those
    // fits without the storage being made again.
    RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    GenFramebuffers(1, &fbo);
    BindFramebuffer(GL_FRAMEBUFFER, fbo);
    FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo);
    if (CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    {
      *error = "incomplete frontend framebuffer";
      return false;
    }
    // Magenta reads back as 0x00FF00FF after ToXRGB, which makes pixels the core did not draw easy
    // to recognise.
    ClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    Clear(GL_COLOR_BUFFER_BIT);
    // The core starts with framebuffer 0 bound and has to ask get_current_framebuffer for the one
    // to draw into.
    BindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
  }

  // Reads the lower left width x height corner of the framebuffer. GL delivers row 0 first: for a
  // core with a bottom left origin that is the bottom of the picture, so bottom_up turns the rows
  // over; otherwise it is already the top.
  bool Read(unsigned width, unsigned height, bool bottom_up, std::vector<uint32_t>* pixels)
  {
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
    GLint old_read = 0;
    // Only the read binding is changed, and it is put back afterwards, so the core's state is not
    // disturbed between its frames.
    GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &old_read);
    BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // An alignment of 1 keeps rows free of padding, as ToXRGB expects; 4 is GL's initial value.
    PixelStorei(GL_PACK_ALIGNMENT, 1);
    ReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    PixelStorei(GL_PACK_ALIGNMENT, 4);
    BindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(old_read));
    ToXRGB(rgba.data(), width, height, bottom_up, pixels);
    return true;
  }

  // The objects are deleted first because that needs the context current. fbo and rbo are nonzero
  // only once every entry point has loaded, so the delete functions are not called through null
  // after a failed Create.
  void Destroy()
  {
    if (context != EGL_NO_CONTEXT)
    {
      if (fbo)
        DeleteFramebuffers(1, &fbo);
      if (rbo)
        DeleteRenderbuffers(1, &rbo);
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display, context);
    }
    // The display stays initialised: it is the process's one surfaceless display, which the core may use too.
    context = EGL_NO_CONTEXT;
    fbo = rbo = 0;
  }
};

// Exists from the moment the core hands over its negotiation interface, before there is any
// device; context.device is what tells whether the context is live. Destroy keeps the negotiation
// record, so a later ResetContext can build a new device from it.
struct TestFrontend::VulkanContext
{
  retro_hw_render_context_negotiation_interface_vulkan negotiation = {};
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  // Filled in by the core's create_device: the device, the GPU and the queue used below all come
  // from here.
  retro_vulkan_context context = {};
  retro_hw_render_interface_vulkan render_interface = {};
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize buffer_size = 0;
  // Points at the core's own structure and is not a copy, so the core must keep it valid until the
  // frame has been read.
  const retro_vulkan_image* image = nullptr;
  // Counts the calls to LockQueue; it does not guard anything.
  unsigned queue_locks = 0;

  // Validation can report from whichever thread makes the Vulkan call, hence the mutex shared with
  // TakeVulkanValidationMessages. Returning VK_FALSE lets the call that caused the message go on.
  static VkBool32 VKAPI_PTR Messenger(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                      const VkDebugUtilsMessengerCallbackDataEXT* data, void* user)
  {
    TestFrontend* fe = static_cast<TestFrontend*>(user);
    std::lock_guard lock(fe->m_validation_mutex);
    fe->m_validation_messages.emplace_back(data->pMessage ? data->pMessage : "");
    return VK_FALSE;
  }

  static VkDebugUtilsMessengerCreateInfoEXT MessengerInfo(TestFrontend* fe)
  {
    VkDebugUtilsMessengerCreateInfoEXT ci = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    ci.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    // Performance hints are left out: lavapipe's device without VK_KHR_maintenance4 reports every vertex output a
    // fragment shader does not read, which is valid.
    ci.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    ci.pfnUserCallback = &Messenger;
    ci.pUserData = fe;
    return ci;
  }

  // The handle is the TestFrontend stored in render_interface.handle. The pointer is kept for the
  // next Read; while recording, the values are also copied out as plain integers, so they outlive
  // the core's structure. Of the semaphores only the number is noted.
  static void SetImage(void* handle, const retro_vulkan_image* image, uint32_t num_semaphores,
                       const VkSemaphore* semaphores, uint32_t src_queue_family)
  {
    TestFrontend* fe = static_cast<TestFrontend*>(handle);
    fe->m_vulkan->image = image;
    if (fe->record)
      fe->set_image_calls.push_back(SetImageCall{
          image, reinterpret_cast<uint64_t>(image->create_info.image), static_cast<int>(image->image_layout),
          static_cast<int>(image->create_info.format), num_semaphores, src_queue_family});
  }
  static uint32_t GetSyncIndex(void* handle) { return static_cast<TestFrontend*>(handle)->answers.vulkan_sync_index; }
  // All 32 bits are set, so any sync index from 0 to 31 that a test chooses is covered by the
  // mask.
  static uint32_t GetSyncIndexMask(void* handle) { return 0xFFFFFFFFu; }
  static void SetCommandBuffers(void* handle, uint32_t num, const VkCommandBuffer* cmd) {}
  static void WaitSyncIndex(void* handle) {}
  static void LockQueue(void* handle) { static_cast<TestFrontend*>(handle)->m_vulkan->queue_locks++; }
  static void UnlockQueue(void* handle) {}
  static void SetSignalSemaphore(void* handle, VkSemaphore semaphore) {}

  // Builds the instance, the messenger, the core's device, the frontend's command objects and the
  // render interface, in that order, as each needs the one before. On failure it returns at once
  // and leaves the cleanup to ResetContext, which calls Destroy.
  bool Create(TestFrontend* fe, std::string* error)
  {
    // The callback is optional, and so is its result: a null pApplicationInfo is valid for
    // vkCreateInstance.
    const VkApplicationInfo* app = negotiation.get_application_info ? negotiation.get_application_info() : nullptr;
    if (app)
    {
      fe->vulkan_application_name = app->pApplicationName ? app->pApplicationName : "";
      fe->vulkan_engine_name = app->pEngineName ? app->pEngineName : "";
      fe->vulkan_api_version = app->apiVersion;
    }

    const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
    VkDebugUtilsMessengerCreateInfoEXT messenger_ci = MessengerInfo(fe);
    VkInstanceCreateInfo ici = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    // Chaining the same settings here catches messages from vkCreateInstance and vkDestroyInstance
    // themselves, when the messenger object does not exist yet or is already gone.
    ici.pNext = &messenger_ci;
    ici.pApplicationInfo = app;
    ici.enabledLayerCount = 1;
    ici.ppEnabledLayerNames = &VALIDATION_LAYER;
    ici.enabledExtensionCount = 1;
    ici.ppEnabledExtensionNames = extensions;
    if (vkCreateInstance(&ici, nullptr, &instance) != VK_SUCCESS)
    {
      *error = "vkCreateInstance failed";
      return false;
    }
    // An extension function has to be looked up through the instance.
    const auto create_messenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
    if (!create_messenger || create_messenger(instance, &messenger_ci, nullptr, &messenger) != VK_SUCCESS)
    {
      *error = "no debug messenger";
      return false;
    }

    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> gpus(count);
    vkEnumeratePhysicalDevices(instance, &count, gpus.data());
    if (gpus.empty())
    {
      *error = "no Vulkan device";
      return false;
    }
    // The first device is the fallback; a device whose name contains "llvmpipe", Mesa's software
    // driver, replaces it, and the last such match wins.
    VkPhysicalDevice gpu = gpus[0];
    for (VkPhysicalDevice pd : gpus)
    {
      VkPhysicalDeviceProperties props;
      vkGetPhysicalDeviceProperties(pd, &props);
      if (std::string_view(props.deviceName).find("llvmpipe") != std::string_view::npos)
        gpu = pd;
    }

    // No surface, extensions, layers or features: the frontend only composites the core's images.
    if (!negotiation.create_device ||
        !negotiation.create_device(&context, instance, gpu, VK_NULL_HANDLE, vkGetInstanceProcAddr, nullptr, 0, nullptr,
                                   0, nullptr))
    {
      *error = "the core did not create a Vulkan device";
      return false;
    }

    VkCommandPoolCreateInfo pci = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Lets vkBeginCommandBuffer reset the one command buffer implicitly, so that Read can record
    // it anew for each frame.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = context.queue_family_index;
    VkCommandBufferAllocateInfo cai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    cai.commandBufferCount = 1;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    VkFenceCreateInfo fci = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    // The comma expression stores the new pool in cai only after the first condition has created
    // it, just before the allocation needs it. A failure at any step skips the rest.
    if (vkCreateCommandPool(context.device, &pci, nullptr, &pool) != VK_SUCCESS ||
        (cai.commandPool = pool, vkAllocateCommandBuffers(context.device, &cai, &cmd)) != VK_SUCCESS ||
        vkCreateFence(context.device, &fci, nullptr, &fence) != VK_SUCCESS)
    {
      *error = "frontend command objects failed";
      return false;
    }

    // Filled last, since it hands the finished device and queue back to the core. Its handle is
    // the TestFrontend, which the static callbacks cast back.
    render_interface = {};
    render_interface.interface_type = RETRO_HW_RENDER_INTERFACE_VULKAN;
    render_interface.interface_version = RETRO_HW_RENDER_INTERFACE_VULKAN_VERSION;
    render_interface.handle = fe;
    render_interface.instance = instance;
    render_interface.gpu = context.gpu;
    render_interface.device = context.device;
    render_interface.get_device_proc_addr = vkGetDeviceProcAddr;
    render_interface.get_instance_proc_addr = vkGetInstanceProcAddr;
    render_interface.queue = context.queue;
    render_interface.queue_index = context.queue_family_index;
    render_interface.set_image = &SetImage;
    render_interface.get_sync_index = &GetSyncIndex;
    render_interface.get_sync_index_mask = &GetSyncIndexMask;
    render_interface.set_command_buffers = &SetCommandBuffers;
    render_interface.wait_sync_index = &WaitSyncIndex;
    render_interface.lock_queue = &LockQueue;
    render_interface.unlock_queue = &UnlockQueue;
    render_interface.set_signal_semaphore = &SetSignalSemaphore;
    return true;
  }

  // The buffer only grows. A 320x240 frame needs 307200 bytes; a 640x480 one then needs 1228800
  // and replaces the buffer, and a return to 320x240 reuses the larger one.
  bool EnsureBuffer(VkDeviceSize size)
  {
    if (buffer != VK_NULL_HANDLE && buffer_size >= size)
      return true;
    FreeBuffer();
    VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bci.size = size;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(context.device, &bci, nullptr, &buffer) != VK_SUCCESS)
      return false;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(context.device, buffer, &req);
    VkPhysicalDeviceMemoryProperties props;
    vkGetPhysicalDeviceMemoryProperties(context.gpu, &props);
    // Host coherent memory lets Read use the mapping without invalidating it first.
    const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // memoryTypeCount is one past the last valid index and stands for "not found"; the loop ends
    // at the first type that fits.
    uint32_t type = props.memoryTypeCount;
    for (uint32_t i = 0; i < props.memoryTypeCount && type == props.memoryTypeCount; i++)
    {
      if ((req.memoryTypeBits & (1u << i)) && (props.memoryTypes[i].propertyFlags & wanted) == wanted)
        type = i;
    }
    VkMemoryAllocateInfo mai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = type;
    // The test for "not found" comes first, so an index out of range never reaches
    // vkAllocateMemory.
    if (type == props.memoryTypeCount || vkAllocateMemory(context.device, &mai, nullptr, &memory) != VK_SUCCESS ||
        vkBindBufferMemory(context.device, buffer, memory, 0) != VK_SUCCESS)
    {
      return false;
    }
    // Set only on success. After a failure it is still 0, so the next call does not take the early
    // return but frees what is left and starts again.
    buffer_size = size;
    return true;
  }

  // The GPU must be done with the buffer: Read waits on its fence and Destroy waits for the device
  // to be idle. Clearing the handles makes a second call harmless.
  void FreeBuffer()
  {
    if (buffer != VK_NULL_HANDLE)
      vkDestroyBuffer(context.device, buffer, nullptr);
    if (memory != VK_NULL_HANDLE)
      vkFreeMemory(context.device, memory, nullptr);
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    buffer_size = 0;
  }

  // Copies the image last set into host memory, leaving it in the layout the core named.
  bool Read(unsigned width, unsigned height, std::vector<uint32_t>* pixels)
  {
    // There is nothing to read until the core has called set_image. The size counts four bytes a
    // pixel, so the image has to hold RGBA8 texels in the order ToXRGB reads them.
    if (!image || !EnsureBuffer(static_cast<VkDeviceSize>(width) * height * 4))
      return false;

    VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    // Together with ALL_COMMANDS as the source stage, this makes the copy wait for everything the
    // core submitted earlier to the same queue and see its writes.
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    // Has to be the layout the image is really in when the commands run, which is the one the core
    // named in set_image.
    barrier.oldLayout = image->image_layout;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image->create_info.image;
    barrier.subresourceRange = image->create_info.subresourceRange;

    VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &bi);
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &barrier);
    VkBufferImageCopy region = {};
    // Mip level 0 and layer 0 only. The buffer row length is left at 0, which means tightly packed
    // rows.
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(cmd, image->create_info.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    // The same barrier is turned round, so the image goes back to the core's layout and may be
    // sampled again.
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.newLayout = image->image_layout;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &barrier);
    // A fence alone does not make the copied bytes visible to the CPU; this barrier to the host
    // stage does.
    VkBufferMemoryBarrier host_barrier = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
    host_barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    host_barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    host_barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    host_barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    host_barrier.buffer = buffer;
    host_barrier.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                         &host_barrier, 0, nullptr);
    vkEndCommandBuffer(cmd);

    VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    // The wait ends only when the copy is done, so the mapping holds the whole frame and cmd may
    // be recorded again.
    if (vkQueueSubmit(context.queue, 1, &si, fence) != VK_SUCCESS ||
        vkWaitForFences(context.device, 1, &fence, VK_TRUE, UINT64_MAX) != VK_SUCCESS)
    {
      return false;
    }
    // A fence must be unsignalled when it is submitted, so it is reset for the next Read.
    vkResetFences(context.device, 1, &fence);

    void* mapped = nullptr;
    if (vkMapMemory(context.device, memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
      return false;
    // No flip here, whatever the core's record says about its origin: image row 0 is taken as the
    // top.
    ToXRGB(static_cast<const unsigned char*>(mapped), width, height, false, pixels);
    vkUnmapMemory(context.device, memory);
    return true;
  }

  // The device is the frontend's once the core has made it: the frontend destroys it after the core's context
  // destroy, then its instance.
  void Destroy()
  {
    // Works after a partial Create too: without a device only the messenger and the instance are
    // left to destroy.
    if (context.device != VK_NULL_HANDLE)
    {
      vkDeviceWaitIdle(context.device);
      FreeBuffer();
      if (fence != VK_NULL_HANDLE)
        vkDestroyFence(context.device, fence, nullptr);
      if (pool != VK_NULL_HANDLE)
        vkDestroyCommandPool(context.device, pool, nullptr);
      // The core's optional callback runs while the device still exists, so it can release what it
      // made on it.
      if (negotiation.destroy_device)
        negotiation.destroy_device();
      vkDestroyDevice(context.device, nullptr);
    }
    if (messenger != VK_NULL_HANDLE)
    {
      const auto destroy_messenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
      if (destroy_messenger)
        destroy_messenger(instance, messenger, nullptr);
    }
    if (instance != VK_NULL_HANDLE)
      vkDestroyInstance(instance, nullptr);
    // The null device makes HasContext false and lets ResetContext create again. Destroying the
    // pool has already freed cmd.
    context = {};
    instance = VK_NULL_HANDLE;
    messenger = VK_NULL_HANDLE;
    pool = VK_NULL_HANDLE;
    cmd = VK_NULL_HANDLE;
    fence = VK_NULL_HANDLE;
    image = nullptr;
  }
};

// The constructor and destructor are defined here because GLContext and VulkanContext are complete
// types only in this file, as the smart pointers that own them require.
TestFrontend::TestFrontend() = default;

TestFrontend::~TestFrontend()
{
  // Goes first because it may still call the core's context_destroy.
  DestroyContext();
  Disconnect();
}

// The return value says whether the command is one handled here; *result is the answer the core
// gets. A refused request therefore still returns true.
bool TestFrontend::HardwareEnvironment(unsigned cmd, void* data, bool* result)
{
  switch (cmd)
  {
  case RETRO_ENVIRONMENT_GET_PREFERRED_HW_RENDER:
    if (!answers.preferred_hw_render)
      *result = false;
    else
    {
      *static_cast<unsigned*>(data) = *answers.preferred_hw_render;
      *result = true;
    }
    return true;
  case RETRO_ENVIRONMENT_SET_HW_SHARED_CONTEXT:
    *result = true;
    return true;
  case RETRO_ENVIRONMENT_SET_HW_RENDER:
  {
    retro_hw_render_callback* record = static_cast<retro_hw_render_callback*>(data);
    // Noted before the decision, so a test also sees the requests that were refused.
    hw_render_requests.push_back(*record);
    *result = answers.hw_contexts.count(record->context_type) != 0;
    if (*result)
    {
      // The GL callbacks are written into the core's own record, where it will look for them. The
      // copy kept in hw_render is taken afterwards and includes them. No context is made yet; that
      // is left to ResetContext.
      if (record->context_type != RETRO_HW_CONTEXT_VULKAN)
      {
        record->get_current_framebuffer = &GLContext::GetCurrentFramebuffer;
        record->get_proc_address = &GLContext::GetProcAddress;
      }
      hw_render = *record;
    }
    return true;
  }
  case RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE:
  {
    // A null pointer or an interface of another type is refused, and an earlier negotiation then
    // stays as it was.
    const auto* negotiation = static_cast<const retro_hw_render_context_negotiation_interface_vulkan*>(data);
    *result = answers.vulkan_negotiation && negotiation &&
              negotiation->interface_type == RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN;
    if (*result)
    {
      if (!m_vulkan)
        m_vulkan = std::make_unique<VulkanContext>();
      m_vulkan->negotiation = *negotiation;
      vulkan_negotiation_given = true;
      vulkan_negotiation_version = negotiation->interface_version;
    }
    return true;
  }
  // Refused until the device exists, so the earliest the core can get the interface is in its
  // context_reset.
  case RETRO_ENVIRONMENT_GET_HW_RENDER_INTERFACE:
    *result = answers.vulkan_render_interface && m_vulkan && m_vulkan->context.device != VK_NULL_HANDLE;
    if (*result)
      *static_cast<const retro_hw_render_interface**>(data) =
          reinterpret_cast<const retro_hw_render_interface*>(&m_vulkan->render_interface);
    return true;
  default:
    return false;
  }
}

// Creates the context if there is none, then calls the core's context_reset. With a live context
// only the callback runs again, on the same device or GL context.
bool TestFrontend::ResetContext(std::string* error)
{
  if (!hw_render)
  {
    *error = "no hardware context was accepted";
    return false;
  }
  if (hw_render->context_type == RETRO_HW_CONTEXT_VULKAN)
  {
    if (!m_vulkan || !m_vulkan->negotiation.create_device)
    {
      *error = "no Vulkan negotiation";
      return false;
    }
    if (m_vulkan->context.device == VK_NULL_HANDLE && !m_vulkan->Create(this, error))
    {
      m_vulkan->Destroy();
      return false;
    }
  }
  else if (!m_gl || m_gl->context == EGL_NO_CONTEXT)
  {
    // The size is asked of the core at this point, so its maximum geometry must be known before
    // the context is made.
    retro_system_av_info av = {};
    m_core->retro_get_system_av_info(&av);
    m_gl = std::make_unique<GLContext>();
    if (!m_gl->Create(hw_render->context_type, av.geometry.max_width, av.geometry.max_height, error))
    {
      m_gl->Destroy();
      m_gl.reset();
      return false;
    }
  }
  hw_render->context_reset();
  return true;
}

void TestFrontend::DestroyContext()
{
  // The core is told only if a context really exists, and before anything is torn down, so it can
  // still release its GL or Vulkan objects.
  const bool have = HasContext();
  if (have && hw_render && hw_render->context_destroy)
    hw_render->context_destroy();
  if (m_gl)
  {
    m_gl->Destroy();
    m_gl.reset();
  }
  // Unlike m_gl, the object itself is kept, for the negotiation record in it.
  if (m_vulkan)
    m_vulkan->Destroy();
}

bool TestFrontend::HasContext() const
{
  // Checks the handles inside, since m_vulkan exists as soon as a negotiation interface was
  // accepted, before any device.
  return (m_gl && m_gl->context != EGL_NO_CONTEXT) || (m_vulkan && m_vulkan->context.device != VK_NULL_HANDLE);
}

// Returns false without a context, or when the Vulkan copy fails or has no image.
bool TestFrontend::ReadHardwareFrame(unsigned width, unsigned height, std::vector<uint32_t>* pixels)
{
  if (m_gl && m_gl->context != EGL_NO_CONTEXT)
    return m_gl->Read(width, height, hw_render && hw_render->bottom_left_origin, pixels);
  if (m_vulkan && m_vulkan->context.device != VK_NULL_HANDLE)
    return m_vulkan->Read(width, height, pixels);
  return false;
}

std::vector<std::string> TestFrontend::TakeVulkanValidationMessages()
{
  std::lock_guard lock(m_validation_mutex);
  std::vector<std::string> messages = std::move(m_validation_messages);
  // A moved-from vector has no guaranteed contents, so it is cleared to make sure the next call
  // returns only new messages.
  m_validation_messages.clear();
  return messages;
}
