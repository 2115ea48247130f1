// VulkanMemoryAllocator from the local prefix: the implementation compiles in
// this one file, links against the Vulkan loader and allocates a buffer on
// the first Vulkan device (lavapipe on machines without a GPU).
#define VMA_IMPLEMENTATION
#include <gtest/gtest.h>
#include <vk_mem_alloc.h>

#include <cstring>
#include <vector>

namespace
{

// Owns the Vulkan instance and device for the test below, which fills in the handles as it creates
// them, then allocates a mapped buffer through the allocator, writes to it and checks the
// statistics. The destructor runs on early returns too, so a skipped test still releases its
// instance. The allocator and buffer are not held here; the test destroys them itself.
struct VulkanDevice
{
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;

  ~VulkanDevice()
  {
    // The device goes first, as it must not outlive its instance; it is still null when the test
    // skips.
    if (device)
      vkDestroyDevice(device, nullptr);
    if (instance)
      vkDestroyInstance(instance, nullptr);
  }
};

} // namespace

TEST(VulkanMemoryAllocator, AllocatesHostVisibleBuffer)
{
  VulkanDevice vk;
  VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "deps_tests";
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo instance_info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  instance_info.pApplicationInfo = &app;
  if (vkCreateInstance(&instance_info, nullptr, &vk.instance) != VK_SUCCESS)
    GTEST_SKIP() << "no Vulkan driver (scripts/setup-deps installs mesa-vulkan-drivers)";

  uint32_t count = 0;
  // The first call only gets the count, which sizes the array for the second.
  vkEnumeratePhysicalDevices(vk.instance, &count, nullptr);
  if (count == 0)
    GTEST_SKIP() << "no Vulkan device";
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(vk.instance, &count, devices.data());
  vk.physical = devices[0];

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  // A device needs at least one queue. Nothing is submitted to it, so what family 0 supports does
  // not matter.
  queue_info.queueFamilyIndex = 0;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  ASSERT_EQ(vkCreateDevice(vk.physical, &device_info, nullptr, &vk.device), VK_SUCCESS);

  VmaAllocatorCreateInfo allocator_info = {};
  allocator_info.vulkanApiVersion = VK_API_VERSION_1_1;
  allocator_info.instance = vk.instance;
  allocator_info.physicalDevice = vk.physical;
  allocator_info.device = vk.device;
  VmaAllocator allocator = VK_NULL_HANDLE;
  ASSERT_EQ(vmaCreateAllocator(&allocator_info, &allocator), VK_SUCCESS);

  VkBufferCreateInfo buffer_info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  buffer_info.size = 65536;
  buffer_info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  VmaAllocationCreateInfo alloc_info = {};
  alloc_info.usage = VMA_MEMORY_USAGE_AUTO;
  // With the AUTO usage, mapping needs a host access flag; MAPPED then supplies pMappedData
  // without a separate map call.
  alloc_info.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  VmaAllocation allocation = VK_NULL_HANDLE;
  VmaAllocationInfo info = {};
  ASSERT_EQ(vmaCreateBuffer(allocator, &buffer_info, &alloc_info, &buffer, &allocation, &info), VK_SUCCESS);
  EXPECT_NE(buffer, VK_NULL_HANDLE);
  // The allocation may be larger than the buffer because of the driver's size and alignment
  // requirements.
  EXPECT_GE(info.size, buffer_info.size);
  ASSERT_NE(info.pMappedData, nullptr);
  // Written in order and not read back, as sequential-write memory may be uncached.
  std::memset(info.pMappedData, 0x5A, buffer_info.size);

  VmaTotalStatistics stats = {};
  vmaCalculateStatistics(allocator, &stats);
  EXPECT_EQ(stats.total.statistics.allocationCount, 1u);

  // Buffer, then allocator, then the device in vk's destructor: each needs the next one still
  // alive.
  vmaDestroyBuffer(allocator, buffer, allocation);
  vmaDestroyAllocator(allocator);
}
