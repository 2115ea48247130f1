// A Vulkan loader that lacks vkEnumerateInstanceVersion and vkDestroyInstance, for the refusal test.
// None of these is ever called.
#define EXPORT __attribute__((visibility("default")))

EXPORT int vkCreateInstance(void)
{
  return -3;
}
EXPORT void* vkGetInstanceProcAddr(void)
{
  return 0;
}
EXPORT int vkEnumerateInstanceExtensionProperties(void)
{
  return -3;
}
EXPORT int vkEnumerateInstanceLayerProperties(void)
{
  return -3;
}
