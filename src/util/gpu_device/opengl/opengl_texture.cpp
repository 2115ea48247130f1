/*
 * Moves pixel and element data between the CPU and OpenGL objects, and creates and destroys the
 * textures, samplers, texture buffers and download buffers involved. Uploads go through the
 * device's shared texture stream buffer when it is present and large enough, with Update falling
 * back to the caller's memory otherwise. Clears are recorded as a state on the texture and carried
 * out by CommitClear, which uploads, copies and read-backs call before touching the contents.
 * Read-backs land in a persistently mapped pack buffer guarded by a fence, or directly in CPU
 * memory. Destructors hand their GL calls to the device thread.
 */
#include "util/gpu_device/opengl/opengl_texture.h"

#include "common/assert.h"
#include "common/log.h"

#include "util/gpu_device/opengl/opengl_device.h"
#include "util/gpu_device/opengl/opengl_stream_buffer.h"

#include <array>
#include <cstdlib>
#include <cstring>

LOG_CHANNEL(OpenGLDevice);

namespace
{

constexpr u32 TEXTURE_UPLOAD_ALIGNMENT = 64;
// Row pitch used for staged uploads and for downloads that own their storage. OpenGLTexture::Map
// and Unmap each compute the pitch from it, so both must keep using the same value.
constexpr u32 TEXTURE_UPLOAD_PITCH_ALIGNMENT = 64;

// Rounds up to the next multiple with integer division, so the alignment need not be a power of
// two but must not be zero. For 400 and 64: 463 / 64 = 7, and 7 * 64 = 448. A value that is
// already a multiple stays as it is.
u32 AlignUp(u32 value, u32 alignment)
{
  return (value + alignment - 1) / alignment * alignment;
}

// Picks the largest of 4, 2 and 1 that divides the pitch, so GL adds no padding beyond the pitch
// given: 448 gives 4, 6 gives 2, 7 gives 1. A pitch of 0, as when a texture is created without
// data, gives 4, which is GL's default. The same result serves for pack alignment in read-backs.
GLint GetUnpackAlignmentForPitch(u32 pitch)
{
  return ((pitch % 4) == 0) ? 4 : (((pitch % 2) == 0) ? 2 : 1);
}

} // namespace

// Returns the internal format, client format and client type for a texture format. The tables are
// indexed by the numeric value of Format, so their rows must stay in the order of that enum. The
// reference points to static storage and stays valid for the life of the program.
const OpenGLTexture::FormatMapping& OpenGLTexture::GetPixelFormatMapping(Format format, bool gles)
{
  static constexpr std::array<FormatMapping, static_cast<u32>(Format::MaxCount)> mapping = {{
      {},                                                            // Unknown
      {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},                         // RGBA8
      {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE},                         // BGRA8
      {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},                  // RGB565
      {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV},          // RGB5551
      {GL_R8, GL_RED, GL_UNSIGNED_BYTE},                             // R8
      {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT}, // D16
      {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT},      // D24S8
      {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT},         // D32F
      {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT},            // D32FS8S
      {GL_R16, GL_RED, GL_UNSIGNED_SHORT},                           // R16
      {GL_R16I, GL_RED_INTEGER, GL_SHORT},                           // R16I
      {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT},                 // R16U
      {GL_R16F, GL_RED, GL_HALF_FLOAT},                              // R16F
      {GL_R32I, GL_RED_INTEGER, GL_INT},                             // R32I
      {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},                   // R32U
      {GL_R32F, GL_RED, GL_FLOAT},                                   // R32F
      {GL_RG8, GL_RG, GL_UNSIGNED_BYTE},                             // RG8
      {GL_RG16, GL_RG, GL_UNSIGNED_SHORT},                           // RG16
      {GL_RG16F, GL_RG, GL_HALF_FLOAT},                              // RG16F
      {GL_RG32F, GL_RG, GL_FLOAT},                                   // RG32F
      {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},                       // RGBA16
      {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},                          // RGBA16F
      {GL_RGBA32F, GL_RGBA, GL_FLOAT},                               // RGBA32F
      {GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV},        // RGB10A2
  }};

  // GLES has no 16-bit normalized formats in its core, so R16, RG16 and RGBA16 are stored as half
  // floats here. Their client type changes too, so the CPU side of an upload or read-back holds
  // half floats for them, not 16-bit integers.
  static constexpr std::array<FormatMapping, static_cast<u32>(Format::MaxCount)> mapping_gles = {{
      {},                                                       // Unknown
      {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},                    // RGBA8
      {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE},                    // BGRA8
      {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},             // RGB565
      {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV},     // RGB5551
      {GL_R8, GL_RED, GL_UNSIGNED_BYTE},                        // R8
      {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_SHORT},     // D16
      {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT}, // D24S8
      {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT},    // D32F
      {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT},       // D32FS8S
      {GL_R16F, GL_RED, GL_HALF_FLOAT},                         // R16
      {GL_R16I, GL_RED_INTEGER, GL_SHORT},                      // R16I
      {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT},            // R16U
      {GL_R16F, GL_RED, GL_HALF_FLOAT},                         // R16F
      {GL_R32I, GL_RED_INTEGER, GL_INT},                        // R32I
      {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},              // R32U
      {GL_R32F, GL_RED, GL_FLOAT},                              // R32F
      {GL_RG8, GL_RG, GL_UNSIGNED_BYTE},                        // RG8
      {GL_RG16F, GL_RG, GL_HALF_FLOAT},                         // RG16
      {GL_RG16F, GL_RG, GL_HALF_FLOAT},                         // RG16F
      {GL_RG32F, GL_RG, GL_FLOAT},                              // RG32F
      {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},                     // RGBA16
      {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},                     // RGBA16F
      {GL_RGBA32F, GL_RGBA, GL_FLOAT},                          // RGBA32F
      {GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV},   // RGB10A2
  }};

  return gles ? mapping_gles[static_cast<u32>(format)] : mapping[static_cast<u32>(format)];
}

// Takes ownership of a GL name that already has its storage; the destructor deletes it. The sizes
// are narrowed to 16 and 8 bits for the base class, so they must have been validated before this
// point.
OpenGLTexture::OpenGLTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples, Type type, Format format,
                             GLuint id)
    : GPUTexture(static_cast<u16>(width), static_cast<u16>(height), static_cast<u8>(layers), static_cast<u8>(levels),
                 static_cast<u8>(samples), type, format),
      m_id(id)
{
}

OpenGLTexture::~OpenGLTexture()
{
  // An id of 0 means there is no GL object to release, so the device thread is not involved.
  if (m_id == 0)
    return;

  GPUDevice::RunOnDeviceThread(
      [this]()
      {
        // The device drops its reference before the name is freed, because GL may hand the same
        // name to the next texture generated.
        OpenGLDevice::GetInstance().UnbindTexture(this);
        glDeleteTextures(1, &m_id);
        m_id = 0;
      });
}

// Tells whether immutable storage can be allocated. GLES gained it in 3.0 but its multisampled
// form only in 3.1, hence the parameter.
bool OpenGLTexture::UseTextureStorage(bool multisampled)
{
  return GLAD_GL_ARB_texture_storage || (multisampled ? GLAD_GL_ES_VERSION_3_1 : GLAD_GL_ES_VERSION_3_0);
}

// Allocates storage for all levels and optionally fills them from data, where data_pitch describes
// level 0. Returns null for a rejected configuration, for array textures with initial data, and
// when GL reports an error. The new texture is left bound to the update unit.
std::unique_ptr<OpenGLTexture> OpenGLTexture::Create(u32 width, u32 height, u32 layers, u32 levels, u32 samples,
                                                     Type type, Format format, const void* data, u32 data_pitch)
{
  if (!ValidateConfig(width, height, layers, levels, samples, type, format))
    return {};

  if (layers > 1 && data)
  {
    ERROR_LOG("Loading texture array data not currently supported");
    return {};
  }

  // Multisampling is tested first, so a texture with more than one sample gets the multisample
  // target whatever its layer count.
  const GLenum target =
      ((samples > 1) ? GL_TEXTURE_2D_MULTISAMPLE : ((layers > 1) ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D));
  const FormatMapping& fm = GetPixelFormatMapping(format, OpenGLDevice::IsGLES());

  OpenGLDevice::BindUpdateTextureUnit();

  // Discards an error left over from earlier calls, so that the check at the end does not blame
  // this texture for it.
  glGetError();

  GLuint id;
  glGenTextures(1, &id);
  glBindTexture(target, id);

  if (samples > 1)
  {
    // GL has no call to upload texels into a multisampled texture, so initial data cannot be
    // honoured here.
    Assert(!data);
    if (UseTextureStorage(true))
      glTexStorage2DMultisample(target, samples, fm.gl_internal_format, width, height, GL_FALSE);
    else
      glTexImage2DMultisample(target, samples, fm.gl_internal_format, width, height, GL_FALSE);

    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels));
  }
  else
  {
    const bool use_texture_storage = UseTextureStorage(false);
    if (use_texture_storage)
    {
      if (layers > 1)
        glTexStorage3D(target, levels, fm.gl_internal_format, width, height, layers);
      else
        glTexStorage2D(target, levels, fm.gl_internal_format, width, height);
    }

    // With immutable storage and no data there is nothing left to do. Without it, this loop is
    // also what allocates each level, so it must run even when data is null.
    if (!use_texture_storage || data)
    {
      const u32 pixel_size = GetPixelSize(format);
      const u32 alignment = GetUnpackAlignmentForPitch(data_pitch);
      if (data)
      {
        GPUDevice::s_stats.buffer_streamed += data_pitch * height;
        GPUDevice::s_stats.num_uploads++;

        // GL counts the row length in pixels, not bytes: a pitch of 256 with 4-byte pixels becomes
        // 64.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(data_pitch / pixel_size));
        if (alignment != 4)
          glPixelStorei(GL_UNPACK_ALIGNMENT, static_cast<GLint>(alignment));
      }

      const u8* data_ptr = static_cast<const u8*>(data);
      u32 current_width = width;
      u32 current_height = height;
      // Each pass handles one mip level, halving both sizes until they reach 1: 8x2 is followed by
      // 4x1, 2x1 and 1x1.
      for (u32 i = 0; i < levels; i++)
      {
        if (use_texture_storage)
        {
          if (layers > 1)
            glTexSubImage3D(target, i, 0, 0, 0, current_width, current_height, layers, fm.gl_format, fm.gl_type,
                            data_ptr);
          else
            glTexSubImage2D(target, i, 0, 0, current_width, current_height, fm.gl_format, fm.gl_type, data_ptr);
        }
        else
        {
          if (layers > 1)
            glTexImage3D(target, i, fm.gl_internal_format, current_width, current_height, layers, 0, fm.gl_format,
                         fm.gl_type, data_ptr);
          else
            glTexImage2D(target, i, fm.gl_internal_format, current_width, current_height, 0, fm.gl_format, fm.gl_type,
                         data_ptr);
        }

        if (data_ptr)
        {
          // Steps over the level just uploaded. For a 64x64 texture with 4-byte pixels and a pitch
          // of 256, level 1 starts at 256 * 64 = 16384, and level 2 follows 32 * 4 * 32 = 4096
          // bytes later.
          data_ptr += ((i == 0) ? data_pitch : (current_width * pixel_size)) * current_height;
          // Further levels follow tightly packed.
          if (i == 0)
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        }

        current_width = (current_width > 1) ? (current_width / 2u) : current_width;
        current_height = (current_height > 1) ? (current_height / 2u) : current_height;
      }

      if (data)
      {
        // Unpack state is global to the context, and the other uploads here assume the defaults of
        // alignment 4 and row length 0, so both are put back.
        if (alignment != 4)
          glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      }
    }

    if (!use_texture_storage)
    {
      // A mutable texture has a default maximum level of 1000 and would be incomplete under a
      // mipmapping filter unless the range is cut to the levels that exist. Levels are counted
      // from 0, so one level gives a maximum of 0. Immutable storage carries its own level count.
      glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
      glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
    }
  }

  // Catches failures of any GL call above, such as running out of memory. The name is deleted by
  // hand because no OpenGLTexture owns it yet.
  if (const GLenum err = glGetError(); err != GL_NO_ERROR)
  {
    ERROR_LOG("Failed to create texture: 0x{:X}", err);
    glDeleteTextures(1, &id);
    return {};
  }

  return std::make_unique<OpenGLTexture>(width, height, layers, levels, samples, type, format, id);
}

void OpenGLTexture::CommitClear()
{
  OpenGLDevice::GetInstance().CommitClear(this);
}

// Copies a rectangle into one level of one layer, either staged through the stream buffer or
// straight from data. pitch is the byte distance between source rows and may exceed the row
// itself. data is fully read before this returns, so the caller may reuse it at once.
bool OpenGLTexture::Update(u32 x, u32 y, u32 width, u32 height, const void* data, u32 pitch, u32 layer, u32 level)
{
  const FormatMapping& fm = GetPixelFormatMapping(m_format, OpenGLDevice::IsGLES());
  const u32 pixel_size = GetPixelSize(m_format);
  // For 100 pixels of 4 bytes, a row of 400 bytes gets a pitch of 448, and the row length passed
  // to GL becomes 448 / 4 = 112 pixels. The division is exact for pixel sizes that divide 64.
  const u32 preferred_pitch = AlignUp(width * pixel_size, TEXTURE_UPLOAD_PITCH_ALIGNMENT);
  const u32 map_size = preferred_pitch * height;
  OpenGLStreamBuffer* sb = OpenGLDevice::GetTextureStreamBuffer();

  // Must come before the upload: a clear still pending afterwards would wipe the new texels when
  // it was finally carried out. It also marks the texture valid.
  CommitClear();

  GPUDevice::s_stats.buffer_streamed += map_size;
  GPUDevice::s_stats.num_uploads++;

  OpenGLDevice::BindUpdateTextureUnit();
  const GLenum target = GetGLTarget();
  glBindTexture(target, m_id);

  // Layers are addressed as the third coordinate of an array texture.
  const auto sub_image = [&](const void* pixels)
  {
    if (IsTextureArray())
      glTexSubImage3D(target, level, x, y, layer, width, height, 1, fm.gl_format, fm.gl_type, pixels);
    else
      glTexSubImage2D(target, level, x, y, width, height, fm.gl_format, fm.gl_type, pixels);
  };

  // A single map may not exceed the chunk size, so larger uploads, or a device with no stream
  // buffer, take the direct path below.
  if (sb && sb->GetChunkSize() >= map_size)
  {
    const OpenGLStreamBuffer::MappingResult map = sb->Map(TEXTURE_UPLOAD_ALIGNMENT, map_size);
    const u32 row_bytes = width * pixel_size;
    // One block copy is possible only when the source rows are tightly packed and already have the
    // staging pitch, as with 64 pixels of 4 bytes, where all three are 256. Otherwise rows are
    // copied singly.
    if (pitch == preferred_pitch && pitch == row_bytes)
    {
      std::memcpy(map.pointer, data, map_size);
    }
    else
    {
      const u8* src = static_cast<const u8*>(data);
      u8* dst = static_cast<u8*>(map.pointer);
      for (u32 row = 0; row < height; row++)
      {
        // Copies only the pixels of the row. The padding up to preferred_pitch stays unwritten,
        // and GL skips it because of the row length set below.
        std::memcpy(dst, src, row_bytes);
        src += pitch;
        dst += preferred_pitch;
      }
    }
    // The written bytes have to be committed before GL reads them, since a stream buffer without
    // persistent mapping only receives its data at unmap.
    sb->Unmap(map_size);
    sb->Bind();

    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(preferred_pitch / pixel_size));
    // While an unpack buffer is bound, GL takes the pixel pointer as a byte offset into that
    // buffer, so the offset from the mapping is passed in its place.
    sub_image(reinterpret_cast<void*>(static_cast<uintptr_t>(map.buffer_offset)));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

    // Left bound, the buffer would make GL treat the client pointer of a later direct upload as an
    // offset.
    sb->Unbind();
  }
  else
  {
    // Direct path: GL reads the caller's rows with the caller's pitch, so row length and alignment
    // are set for that pitch and restored afterwards.
    const GLint alignment = GetUnpackAlignmentForPitch(pitch);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch / pixel_size));
    if (alignment != 4)
      glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    sub_image(data);
    if (alignment != 4)
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }

  glBindTexture(target, 0);
  return true;
}

// Opens a staging area in the shared stream buffer for a rectangle, which the caller fills and
// Unmap then uploads. Rows must be written *map_stride bytes apart, which can be more than a row
// of pixels takes. On false, neither the outputs nor the recorded rectangle are set, so Unmap must
// follow only a successful call. Update and other textures use the same buffer, so no other upload
// may come between the two calls.
bool OpenGLTexture::Map(void** map, u32* map_stride, u32 x, u32 y, u32 width, u32 height, u32 layer, u32 level)
{
  if ((x + width) > GetMipWidth(level) || (y + height) > GetMipHeight(level) || layer >= m_layers || level >= m_levels)
  {
    return false;
  }

  const u32 pitch = AlignUp(CalcUploadPitch(width), TEXTURE_UPLOAD_PITCH_ALIGNMENT);
  const u32 upload_size = pitch * height;
  OpenGLStreamBuffer* sb = OpenGLDevice::GetTextureStreamBuffer();
  if (!sb || upload_size > sb->GetSize())
    return false;

  const OpenGLStreamBuffer::MappingResult res = sb->Map(TEXTURE_UPLOAD_ALIGNMENT, upload_size);
  *map = res.pointer;
  *map_stride = pitch;

  // The rectangle is remembered because Unmap takes no arguments and issues the GL upload from
  // these fields alone.
  m_map_offset = res.buffer_offset;
  m_map_x = static_cast<u16>(x);
  m_map_y = static_cast<u16>(y);
  m_map_width = static_cast<u16>(width);
  m_map_height = static_cast<u16>(height);
  m_map_layer = static_cast<u8>(layer);
  m_map_level = static_cast<u8>(level);
  return true;
}

// Commits the staging area opened by Map and uploads it into the recorded rectangle. The whole
// area is uploaded, so the caller must have written every pixel of it.
void OpenGLTexture::Unmap()
{
  // A pending clear has to reach the texture before the upload, or it would later erase what was
  // just written. Map leaves it pending.
  CommitClear();

  // Repeats the calculation made in Map from the recorded width. A different result would make GL
  // read the rows from the wrong places and commit the wrong size.
  const u32 pitch = AlignUp(CalcUploadPitch(m_map_width), TEXTURE_UPLOAD_PITCH_ALIGNMENT);
  const u32 upload_size = pitch * m_map_height;

  GPUDevice::s_stats.buffer_streamed += upload_size;
  GPUDevice::s_stats.num_uploads++;

  OpenGLStreamBuffer* sb = OpenGLDevice::GetTextureStreamBuffer();
  // Commit first, then bind: the bound buffer is what turns the offset passed below into a
  // position in the staging area.
  sb->Unmap(upload_size);
  sb->Bind();

  OpenGLDevice::BindUpdateTextureUnit();

  const GLenum target = GetGLTarget();
  glBindTexture(target, m_id);

  const FormatMapping& fm = GetPixelFormatMapping(m_format, OpenGLDevice::IsGLES());
  // Converts the padded pitch back to pixels so that GL skips the padding at the end of each row.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(CalcUploadRowLengthFromPitch(pitch)));
  const void* offset = reinterpret_cast<void*>(static_cast<uintptr_t>(m_map_offset));
  if (IsTextureArray())
  {
    glTexSubImage3D(target, m_map_level, m_map_x, m_map_y, m_map_layer, m_map_width, m_map_height, 1, fm.gl_format,
                    fm.gl_type, offset);
  }
  else
  {
    glTexSubImage2D(target, m_map_level, m_map_x, m_map_y, m_map_width, m_map_height, fm.gl_format, fm.gl_type, offset);
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

  glBindTexture(target, 0);
  // Later uploads from client memory need the unpack binding to be empty.
  sb->Unbind();
}

void OpenGLTexture::SetDebugName(std::string_view name) {}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Samplers
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

OpenGLSampler::OpenGLSampler(GLuint id) : m_id(id) {}

// The device forgets the sampler before its name is deleted, as GL may reuse the name for a new
// one. The lambda works on this object's fields, so it has to run while the object still exists.
OpenGLSampler::~OpenGLSampler()
{
  GPUDevice::RunOnDeviceThread(
      [this]()
      {
        OpenGLDevice::GetInstance().UnbindSampler(m_id);
        glDeleteSamplers(1, &m_id);
      });
}

void OpenGLSampler::SetDebugName(std::string_view name) {}

// Translates a sampler configuration into a GL sampler object. Returns null only when GL reports
// an error while generating the name; errors from the parameter calls are not checked.
std::unique_ptr<GPUSampler> OpenGLDevice::CreateSampler(const GPUSampler::Config& config)
{
  // Indexed by the numeric value of AddressMode, so the order has to match that enum.
  static constexpr std::array<GLenum, static_cast<u8>(GPUSampler::AddressMode::MaxCount)> ta = {{
      GL_REPEAT,
      GL_CLAMP_TO_EDGE,
      GL_CLAMP_TO_BORDER,
      GL_MIRRORED_REPEAT,
  }};

  // [mip][min]
  static constexpr GLenum filters[2][2] = {
      {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST},
      {GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR},
  };

  glGetError();
  GLuint sampler;
  glGenSamplers(1, &sampler);
  if (const GLenum err = glGetError(); err != GL_NO_ERROR)
  {
    ERROR_LOG("Failed to create sampler: {:X}", err);
    return {};
  }

  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, ta[static_cast<u8>(config.GetAddressU())]);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, ta[static_cast<u8>(config.GetAddressV())]);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, ta[static_cast<u8>(config.GetAddressW())]);

  // The filter values are used as indices and as booleans, which relies on nearest being 0 and
  // linear being 1. A linear min filter with a nearest mip filter reads filters[0][1], which is
  // GL_LINEAR_MIPMAP_NEAREST.
  const u8 min_filter = static_cast<u8>(config.GetMinFilter());
  const u8 mag_filter = static_cast<u8>(config.GetMagFilter());
  const u8 mip_filter = static_cast<u8>(config.GetMipFilter());
  // A LOD range of exactly 0 to 0 selects a filter without a mip step, so only the base level is
  // sampled.
  const bool use_mipmaps = (config.GetMinLOD() != 0 || config.GetMaxLOD() != 0);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER,
                      use_mipmaps ? filters[mip_filter][min_filter] : (min_filter ? GL_LINEAR : GL_NEAREST));
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, mag_filter ? GL_LINEAR : GL_NEAREST);
  glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, static_cast<float>(config.GetMinLOD()));
  glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, static_cast<float>(config.GetMaxLOD()));

  const std::array<float, 4> border = config.GetBorderFloatColor();
  // Border colours are core in GLES only from 3.2. Where the call is skipped, the sampler keeps
  // GL's default border of transparent black.
  if (glad_glSamplerParameterfv && (!IsGLES() || GLAD_GL_ES_VERSION_3_2))
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border.data());

  // 1 is GL's default, so the anisotropy parameter is touched only when more is requested.
  if (config.GetAnisotropy() > 1)
    glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, static_cast<float>(config.GetAnisotropy()));

  return std::make_unique<OpenGLSampler>(sampler);
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Clears of textures that are not bound
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

void OpenGLDevice::CommitClear(OpenGLTexture* tex)
{
  // Brings the GL texture in line with its recorded state and leaves that state Valid, so a second
  // call does nothing. Deferring the work this way lets a clear be dropped when the contents are
  // replaced before anyone reads them.
  switch (tex->GetState())
  {
  case GPUTexture::ContentState::Invalidated:
  {
    tex->SetState(GPUTexture::ContentState::Valid);

    // Invalidation only tells the driver that the old contents need not be kept. If neither
    // function is available, changing the state is enough.
    if (glad_glInvalidateTexImage)
    {
      glInvalidateTexImage(tex->GetGLId(), 0);
    }
    else if (glad_glInvalidateFramebuffer)
    {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_write_fbo_id);

      const GLenum attachment = tex->IsDepthStencil() ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0;
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, tex->GetGLTarget(), tex->GetGLId(), 0);
      glInvalidateFramebuffer(GL_DRAW_FRAMEBUFFER, 1, &attachment);
      // The scratch framebuffer serves both colour and depth textures, so the attachment is
      // removed to keep it from being combined with the next texture of the other kind.
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, tex->GetGLTarget(), 0, 0);
      // Drawing code expects its own framebuffer to be bound, so the one in use before is put
      // back.
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_current_fbo);
    }
  }
  break;

  case GPUTexture::ContentState::ClearPending:
  {
    tex->SetState(GPUTexture::ContentState::Valid);

    // The clear value is RGBA8 or a float depth whatever the texture's format, so it is handed over in a layout
    // the GL converts from (floats by channel name); depth with stencil goes through a framebuffer.
    const OpenGLTexture::FormatMapping& fm = OpenGLTexture::GetPixelFormatMapping(tex->GetFormat(), IsGLES());
    // GL does not convert between floating-point and integer client data, so integer formats need
    // a clear value passed in their own format and type.
    const bool integer = (fm.gl_format == GL_RED_INTEGER);
    if (glad_glClearTexImage && !GPUTexture::IsDepthStencilFormat(tex->GetFormat()))
    {
      if (tex->IsDepthStencil())
      {
        const float depth = tex->GetClearDepth();
        glClearTexImage(tex->GetGLId(), 0, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
      }
      else if (integer)
      {
        // GL reads only as many bytes as the type needs. For a 16-bit format on a little-endian
        // CPU that is the low half of the value: 0x00001234 clears to 0x1234.
        const u32 clear_value = tex->GetClearValue();
        glClearTexImage(tex->GetGLId(), 0, fm.gl_format, fm.gl_type, &clear_value);
      }
      else
      {
        // The floats are given in RGBA order and GL assigns them by channel, so a BGRA8 texture
        // needs no swapping and an R8 texture takes only red.
        const std::array<float, 4> color = tex->GetUNormClearColor();
        glClearTexImage(tex->GetGLId(), 0, GL_RGBA, GL_FLOAT, color.data());
      }
    }
    else
    {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_write_fbo_id);

      const GLenum attachment = tex->IsDepthStencil() ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0;
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, tex->GetGLTarget(), tex->GetGLId(), 0);

      // The scissor rectangle also limits clears, so it is turned off to reach the whole
      // attachment. It is turned back on unconditionally, as the rest of the device code is
      // expected to run with it enabled.
      glDisable(GL_SCISSOR_TEST);
      if (tex->IsDepthStencil())
      {
        const float depth = tex->GetClearDepth();
        // The depth mask applies to clears as well. If the last depth state had writes off, the
        // mask is opened just for the clear and closed again, so GL still matches
        // m_last_depth_state.
        if (!m_last_depth_state.GetDepthWrite())
          glDepthMask(GL_TRUE);
        glClearBufferfv(GL_DEPTH, 0, &depth);
        if (!m_last_depth_state.GetDepthWrite())
          glDepthMask(GL_FALSE);
      }
      else
      {
        const std::array<float, 4> color = tex->GetUNormClearColor();
        // The colour mask filters clears too. It is opened only if the current blend state masks
        // some channel, then restored from that state so the cached value stays true.
        if (m_last_blend_state.GetWriteMask() != 0xF)
          glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearBufferfv(GL_COLOR, 0, color.data());
        if (m_last_blend_state.GetWriteMask() != 0xF)
        {
          glColorMask(m_last_blend_state.GetWriteR(), m_last_blend_state.GetWriteG(), m_last_blend_state.GetWriteB(),
                      m_last_blend_state.GetWriteA());
        }
      }
      glEnable(GL_SCISSOR_TEST);

      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, tex->GetGLTarget(), 0, 0);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_current_fbo);
    }
  }
  break;

  case GPUTexture::ContentState::Valid:
  default:
    break;
  }
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Texture buffers
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

OpenGLTextureBuffer::OpenGLTextureBuffer(Format format, u32 size_in_elements)
    : GPUTextureBuffer(format, size_in_elements)
{
}

// Handles both forms of the object: with a buffer texture, the texture is unbound and deleted;
// with SSBO emulation there is no texture, and the buffer itself is unbound. After a failed
// CreateBuffer either may be absent.
OpenGLTextureBuffer::~OpenGLTextureBuffer()
{
  GPUDevice::RunOnDeviceThread(
      [this]()
      {
        OpenGLDevice& dev = OpenGLDevice::GetInstance();
        if (m_texture_id != 0)
        {
          dev.UnbindTexture(m_texture_id);
          glDeleteTextures(1, &m_texture_id);
        }
        else if (dev.GetFeatures().texture_buffers_emulated_with_ssbo && m_buffer)
        {
          dev.UnbindSSBO(m_buffer->GetGLBufferId());
        }
        // Released inside the lambda because destroying the stream buffer makes GL calls. Left to
        // the member's own destructor, it would be freed on whichever thread destroys this object.
        m_buffer.reset();
      });
}

// Second step of construction, to be called once before Map. It creates the stream buffer and,
// unless SSBOs stand in for texture buffers, a texture that reads directly from that buffer, so no
// separate upload follows an Unmap. On false the object is only fit to be destroyed.
bool OpenGLTextureBuffer::CreateBuffer()
{
  const bool use_ssbo = OpenGLDevice::GetInstance().GetFeatures().texture_buffers_emulated_with_ssbo;
  const GLenum target = use_ssbo ? GL_SHADER_STORAGE_BUFFER : GL_TEXTURE_BUFFER;
  m_buffer = OpenGLStreamBuffer::Create(target, GetSizeInBytes());
  if (!m_buffer)
    return false;
  // Create leaves the new buffer bound to its target.
  m_buffer->Unbind();

  if (use_ssbo)
    return true;

  glGetError();
  glGenTextures(1, &m_texture_id);
  if (const GLenum err = glGetError(); err != GL_NO_ERROR)
  {
    ERROR_LOG("Failed to create texture for buffer: 0x{:X}", err);
    // Keeps the destructor from treating the failed name as a texture to delete.
    m_texture_id = 0;
    return false;
  }

  OpenGLDevice::BindUpdateTextureUnit();
  glBindTexture(GL_TEXTURE_BUFFER, m_texture_id);
  glTexBuffer(GL_TEXTURE_BUFFER, GL_R16UI, m_buffer->GetGLBufferId());
  return true;
}

// Reserves room for the given number of elements and records where they start. Aligning to the
// element size makes index_aligned an element index: with 2-byte elements, a buffer offset of 4096
// gives position 2048.
void* OpenGLTextureBuffer::Map(u32 required_elements)
{
  const u32 esize = GetElementSize(m_format);
  const OpenGLStreamBuffer::MappingResult map = m_buffer->Map(esize, esize * required_elements);
  m_current_position = map.index_aligned;
  return map.pointer;
}

// Commits the elements actually written, which may be fewer than were reserved in Map. The count
// is in elements, while the stream buffer works in bytes.
void OpenGLTextureBuffer::Unmap(u32 used_elements)
{
  const u32 size = used_elements * GetElementSize(m_format);
  GPUDevice::s_stats.buffer_streamed += size;
  GPUDevice::s_stats.num_uploads++;
  m_buffer->Unmap(size);
}

void OpenGLTextureBuffer::SetDebugName(std::string_view name) {}

std::unique_ptr<GPUTextureBuffer> OpenGLDevice::CreateTextureBuffer(GPUTextureBuffer::Format format,
                                                                    u32 size_in_elements)
{
  const u32 buffer_size = GPUTextureBuffer::GetElementSize(format) * size_in_elements;
  // A shader storage block cannot expose more than the driver's limit, so a larger buffer is
  // refused here, before any GL object is made.
  if (m_features.texture_buffers_emulated_with_ssbo && m_max_shader_storage_block_size < buffer_size)
  {
    ERROR_LOG("Buffer size of {} not supported, max is {}", buffer_size, m_max_shader_storage_block_size);
    return {};
  }

  std::unique_ptr<OpenGLTextureBuffer> tb = std::make_unique<OpenGLTextureBuffer>(format, size_in_elements);
  if (!tb->CreateBuffer())
    return {};

  return tb;
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Read-back
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

OpenGLDownloadTexture::OpenGLDownloadTexture(u32 width, u32 height, GPUTexture::Format format, bool imported,
                                             GLuint buffer_id, u8* cpu_buffer, u32 buffer_size, const u8* map_ptr,
                                             u32 map_pitch)
    : GPUDownloadTexture(width, height, format, imported), m_buffer_id(buffer_id), m_buffer_size(buffer_size),
      m_cpu_buffer(cpu_buffer)
{
  // The pointer is set once and holds for the object's whole life, since the storage is either
  // plain memory or a buffer that stays mapped. A null m_cpu_buffer is what marks the
  // buffer-backed kind in the other methods.
  m_map_pointer = map_ptr;
  m_current_pitch = map_pitch;
}

OpenGLDownloadTexture::~OpenGLDownloadTexture()
{
  GPUDevice::RunOnDeviceThread(
      [this]()
      {
        // A nonzero buffer id means GL storage, whose fence, mapping and buffer are released in
        // that order. Otherwise memory is freed only if it was allocated in Create; imported
        // memory stays with the caller.
        if (m_buffer_id != 0)
        {
          if (m_sync)
            glDeleteSync(m_sync);

          glBindBuffer(GL_PIXEL_PACK_BUFFER, m_buffer_id);
          glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
          glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
          glDeleteBuffers(1, &m_buffer_id);
        }
        else if (m_cpu_buffer && !m_is_imported)
        {
          std::free(m_cpu_buffer);
        }
      });
}

// Chooses between three kinds of storage: a persistently mapped pack buffer, memory supplied by
// the caller, or memory allocated here. Returns null if mapping or allocation fails. memory_size
// and memory_pitch matter only when memory is given.
std::unique_ptr<OpenGLDownloadTexture> OpenGLDownloadTexture::Create(u32 width, u32 height, GPUTexture::Format format,
                                                                     void* memory, u32 memory_size, u32 memory_pitch)
{
  // Imported memory keeps the caller's pitch. Otherwise rows are padded: 100 pixels of 4 bytes
  // take 448 bytes instead of 400.
  const u32 buffer_pitch =
      memory ? memory_pitch : AlignUp(GPUTexture::CalcUploadPitch(format, width), TEXTURE_UPLOAD_PITCH_ALIGNMENT);
  const u32 buffer_size = memory ? memory_size : (height * buffer_pitch);

  // Keeping a buffer mapped while GL writes to it requires buffer storage. Imported memory never
  // takes this route, because the data has to end up at the caller's address.
  const bool use_buffer_storage = (GLAD_GL_VERSION_4_4 || GLAD_GL_ARB_buffer_storage || GLAD_GL_EXT_buffer_storage) &&
                                  !memory && OpenGLDevice::ShouldUsePBOsForDownloads();
  if (use_buffer_storage)
  {
    GLuint buffer_id;
    glGenBuffers(1, &buffer_id);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_id);

    // Persistent allows the mapping to stay open while the GPU writes. Coherent makes those writes
    // visible to the CPU once the fence has signalled, without an explicit barrier. The same flags
    // are needed for allocation and mapping.
    constexpr GLbitfield flags = GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    if (GLAD_GL_VERSION_4_4 || GLAD_GL_ARB_buffer_storage)
      glBufferStorage(GL_PIXEL_PACK_BUFFER, buffer_size, nullptr, flags);
    else
      glBufferStorageEXT(GL_PIXEL_PACK_BUFFER, buffer_size, nullptr, flags);

    u8* buffer_map = static_cast<u8*>(glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, buffer_size, flags));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    if (!buffer_map)
    {
      ERROR_LOG("Failed to map persistent download buffer");
      glDeleteBuffers(1, &buffer_id);
      return {};
    }

    return std::unique_ptr<OpenGLDownloadTexture>(new OpenGLDownloadTexture(
        width, height, format, false, buffer_id, nullptr, buffer_size, buffer_map, buffer_pitch));
  }

  if (memory)
  {
    return std::unique_ptr<OpenGLDownloadTexture>(new OpenGLDownloadTexture(
        width, height, format, true, 0, static_cast<u8*>(memory), buffer_size, static_cast<u8*>(memory), buffer_pitch));
  }

  // The C standard's aligned_alloc expects a size that is a multiple of the alignment, hence the
  // rounding: 1000 bytes become 1008.
  u8* cpu_buffer = static_cast<u8*>(std::aligned_alloc(16, AlignUp(buffer_size, 16)));
  if (!cpu_buffer)
    return {};

  return std::unique_ptr<OpenGLDownloadTexture>(
      new OpenGLDownloadTexture(width, height, format, false, 0, cpu_buffer, buffer_size, cpu_buffer, buffer_pitch));
}

// Reads a rectangle of one level and layer into this object at dst_x, dst_y. With CPU memory the
// data is there on return. With a pack buffer the copy is only queued, and Flush must be called
// before reading through the map pointer.
void OpenGLDownloadTexture::CopyFromTexture(u32 dst_x, u32 dst_y, GPUTexture* src, u32 src_x, u32 src_y, u32 width,
                                            u32 height, u32 src_layer, u32 src_level, bool use_transfer_pitch)
{
  OpenGLTexture* const srcgl = static_cast<OpenGLTexture*>(src);
  OpenGLDevice& dev = OpenGLDevice::GetInstance();

  DebugAssert(srcgl->GetFormat() == m_format);
  DebugAssert(src_level < srcgl->GetLevels());
  DebugAssert((src_x + width) <= srcgl->GetMipWidth(src_level) && (src_y + height) <= srcgl->GetMipHeight(src_level));
  DebugAssert((dst_x + width) <= m_width && (dst_y + height) <= m_height);

  // A clear that is still pending has not reached the GL texture, so the read would return the old
  // contents.
  srcgl->CommitClear();

  u32 copy_offset, copy_size, copy_rows;
  // The pitch is chosen again for each copy: use_transfer_pitch sizes rows for the copied width
  // rather than for the full width. Readers must therefore use the pitch of the latest copy.
  // Imported memory keeps the layout its owner gave.
  if (!m_is_imported)
    m_current_pitch = GetTransferPitch(use_transfer_pitch ? width : m_width, TEXTURE_UPLOAD_PITCH_ALIGNMENT);
  GetTransferSize(dst_x, dst_y, width, height, m_current_pitch, &copy_offset, &copy_size, &copy_rows);
  GPUDevice::s_stats.num_downloads++;

  glPixelStorei(GL_PACK_ALIGNMENT, GetUnpackAlignmentForPitch(m_current_pitch));
  glPixelStorei(GL_PACK_ROW_LENGTH,
                static_cast<GLint>(GPUTexture::CalcUploadRowLengthFromPitch(m_format, m_current_pitch)));

  // With a pack buffer bound, GL writes into it and treats the destination as a byte offset, which
  // is why dst is built in two ways below.
  if (!m_cpu_buffer)
  {
    DebugAssert(m_buffer_id != 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, m_buffer_id);
  }

  const OpenGLTexture::FormatMapping& fm = OpenGLTexture::GetPixelFormatMapping(srcgl->GetFormat(), dev.IsGLES());
  void* const dst = m_cpu_buffer ? static_cast<void*>(m_cpu_buffer + copy_offset)
                                 : reinterpret_cast<void*>(static_cast<uintptr_t>(copy_offset));
  // This call reads any level and layer without a framebuffer. Older contexts attach the texture
  // to the read framebuffer and use glReadPixels.
  if (GLAD_GL_VERSION_4_5 || GLAD_GL_ARB_get_texture_sub_image)
  {
    glGetTextureSubImage(srcgl->GetGLId(), src_level, src_x, src_y, srcgl->IsTextureArray() ? src_layer : 0, width,
                         height, 1, fm.gl_format, fm.gl_type, height * m_current_pitch, dst);
  }
  else
  {
    // The level and layer asked for, not always level 0 of layer 0.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, dev.GetReadFBO());
    if (srcgl->IsTextureArray())
      glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, srcgl->GetGLId(), src_level, src_layer);
    else
      glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, srcgl->GetGLTarget(), srcgl->GetGLId(),
                             src_level);

    glReadPixels(src_x, src_y, width, height, fm.gl_format, fm.gl_type, dst);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }

  if (m_cpu_buffer)
  {
    m_needs_flush = false;
  }
  else
  {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    // A fence signals only after all earlier commands have finished, so the new one covers
    // previous copies as well and the old one can be dropped unwaited.
    if (m_sync)
      glDeleteSync(m_sync);
    m_sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    m_needs_flush = true;
  }

  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

bool OpenGLDownloadTexture::Map(u32 x, u32 y, u32 width, u32 height)
{
  // Always mapped.
  return true;
}

void OpenGLDownloadTexture::Unmap() {}

// Waits until the copies queued by CopyFromTexture have landed in the mapped buffer. Returns at
// once when nothing is outstanding, which is always so for CPU memory, as its copies set no fence.
void OpenGLDownloadTexture::Flush()
{
  if (!m_needs_flush)
    return;

  m_needs_flush = false;
  if (m_sync)
  {
    // The flush bit makes sure the fence itself has been submitted; otherwise the wait could go on
    // for a command the GPU has never received. The timeout is the largest possible value, so the
    // call blocks until the copy is done.
    glClientWaitSync(m_sync, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    glDeleteSync(m_sync);
    m_sync = nullptr;
  }
}

void OpenGLDownloadTexture::SetDebugName(std::string_view name)
{
  // Only the buffer-backed kind has a GL object that can carry a label. The length is passed
  // explicitly because a string_view need not end in a null character.
  if (name.empty() || m_buffer_id == 0 || !glad_glObjectLabel)
    return;

  glObjectLabel(GL_BUFFER, m_buffer_id, static_cast<GLsizei>(name.length()), name.data());
}

std::unique_ptr<GPUTexture> OpenGLDevice::CreateTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples,
                                                        GPUTexture::Type type, GPUTexture::Format format,
                                                        const void* data, u32 data_stride)
{
  return OpenGLTexture::Create(width, height, layers, levels, samples, type, format, data, data_stride);
}

std::unique_ptr<GPUDownloadTexture> OpenGLDevice::CreateDownloadTexture(u32 width, u32 height,
                                                                        GPUTexture::Format format)
{
  // Null memory makes Create choose the storage and pitch itself, so the two zeros are ignored.
  return OpenGLDownloadTexture::Create(width, height, format, nullptr, 0, 0);
}

std::unique_ptr<GPUDownloadTexture> OpenGLDevice::CreateDownloadTexture(u32 width, u32 height,
                                                                        GPUTexture::Format format, void* memory,
                                                                        size_t memory_size, u32 memory_stride)
{
  // Imported memory is never mapped by GL, so it can be any address.
  return OpenGLDownloadTexture::Create(width, height, format, memory, static_cast<u32>(memory_size), memory_stride);
}

// Copies a rectangle between textures at the same size, using an image copy where the context has
// one and a framebuffer blit otherwise.
void OpenGLDevice::CopyTextureRegion(GPUTexture* dst, u32 dst_x, u32 dst_y, u32 dst_layer, u32 dst_level,
                                     GPUTexture* src, u32 src_x, u32 src_y, u32 src_layer, u32 src_level, u32 width,
                                     u32 height)
{
  OpenGLTexture* D = static_cast<OpenGLTexture*>(dst);
  OpenGLTexture* S = static_cast<OpenGLTexture*>(src);
  // The source's clear must land so that the copy picks up the cleared texels. The destination's
  // must land first too, or it would later erase the copied region.
  CommitClear(D);
  CommitClear(S);

  s_stats.num_copies++;

  const GLuint sid = S->GetGLId();
  const GLuint did = D->GetGLId();
  // Image copies move texels without touching framebuffer or scissor state. Layers are given as
  // the z coordinate, with a depth of 1 for a single layer.
  if (GLAD_GL_VERSION_4_3 || GLAD_GL_ARB_copy_image)
  {
    glCopyImageSubData(sid, S->GetGLTarget(), src_level, src_x, src_y, src_layer, did, D->GetGLTarget(), dst_level,
                       dst_x, dst_y, dst_layer, width, height, 1);
  }
  else if (GLAD_GL_EXT_copy_image)
  {
    glCopyImageSubDataEXT(sid, S->GetGLTarget(), src_level, src_x, src_y, src_layer, did, D->GetGLTarget(), dst_level,
                          dst_x, dst_y, dst_layer, width, height, 1);
  }
  else if (GLAD_GL_OES_copy_image)
  {
    glCopyImageSubDataOES(sid, S->GetGLTarget(), src_level, src_x, src_y, src_layer, did, D->GetGLTarget(), dst_level,
                          dst_x, dst_y, dst_layer, width, height, 1);
  }
  else
  {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_read_fbo_id);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_write_fbo_id);
    if (D->IsTextureArray())
      glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, did, dst_level, dst_layer);
    else
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, D->GetGLTarget(), did, dst_level);
    if (S->IsTextureArray())
      glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, sid, src_level, src_layer);
    else
      glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, S->GetGLTarget(), sid, src_level);

    // Blits are clipped by the scissor rectangle, so it is off for the copy and on again before
    // normal drawing resumes.
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(src_x, src_y, src_x + width, src_y + height, dst_x, dst_y, dst_x + width, dst_y + height,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glEnable(GL_SCISSOR_TEST);

    // Both framebuffer bindings were replaced by the scratch ones above, so the device's own have
    // to return before the next draw.
    RestoreFramebufferAfterBlit();
  }
}

// Turns a multisampled source into single samples by blitting it to the destination. Source and
// destination rectangles have the same size, as GL demands for a multisample resolve.
void OpenGLDevice::ResolveTextureRegion(GPUTexture* dst, u32 dst_x, u32 dst_y, u32 dst_layer, u32 dst_level,
                                        GPUTexture* src, u32 src_x, u32 src_y, u32 width, u32 height)
{
  OpenGLTexture* D = static_cast<OpenGLTexture*>(dst);
  OpenGLTexture* S = static_cast<OpenGLTexture*>(src);

  // Clears first: without glClearTexImage they go through the scratch framebuffer the blit uses.
  CommitClear(S);
  const bool whole_destination =
      (dst_x == 0 && dst_y == 0 && width == D->GetMipWidth(dst_level) && height == D->GetMipHeight(dst_level));
  if (whole_destination)
  {
    // Every pixel is written: a pending clear of the destination would be wasted.
    D->SetState(GPUTexture::ContentState::Valid);
  }
  else
  {
    CommitClear(D);
  }

  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_read_fbo_id);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_write_fbo_id);
  if (D->IsTextureArray())
    glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, D->GetGLId(), dst_level, dst_layer);
  else
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, D->GetGLTarget(), D->GetGLId(), dst_level);
  // Attaches level 0, the only level a multisampled texture has.
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, S->GetGLTarget(), S->GetGLId(), 0);

  // Tells the driver it need not load the old destination contents. This holds only when the blit
  // covers the whole level; with a partial resolve, the pixels around the rectangle would be lost.
  if (whole_destination && glad_glInvalidateFramebuffer)
  {
    const GLenum attachment = GL_COLOR_ATTACHMENT0;
    glInvalidateFramebuffer(GL_DRAW_FRAMEBUFFER, 1, &attachment);
  }

  s_stats.num_copies++;

  glDisable(GL_SCISSOR_TEST);
  glBlitFramebuffer(src_x, src_y, src_x + width, src_y + height, dst_x, dst_y, dst_x + width, dst_y + height,
                    GL_COLOR_BUFFER_BIT, GL_LINEAR);
  glEnable(GL_SCISSOR_TEST);

  RestoreFramebufferAfterBlit();
}
