#include "util/cd_image/cd_subchannel_replacement.h"

#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/string_util.h"

#include <algorithm>
#include <array>
#include <cstdio>

LOG_CHANNEL(CDSubChannelReplacement);

namespace
{

constexpr std::array<u8, 4> SBI_MAGIC = {'S', 'B', 'I', 0x00};

bool IsValidBCDPosition(const u8* msf)
{
  for (u32 i = 0; i < 3; i++)
  {
    if (msf[i] > 0x9F || (msf[i] & 0x0F) > 9)
      return false;
  }
  return true;
}

u32 BCDPositionToLBA(const u8* msf)
{
  return CDImage::Position::FromBCD(msf[0], msf[1], msf[2]).ToLBA();
}

} // namespace

CDSubChannelReplacement::CDSubChannelReplacement()
{
  m_replacement_subq.max_load_factor(1.0f);
}

CDSubChannelReplacement::~CDSubChannelReplacement() = default;

bool CDSubChannelReplacement::LoadFromImagePath(std::string_view image_path)
{
  if (LoadSBI(Path::ReplaceExtension(image_path, "sbi")))
    return true;

  return LoadLSD(Path::ReplaceExtension(image_path, "lsd"));
}

bool CDSubChannelReplacement::LoadFromFile(std::string_view path)
{
  if (path.length() >= 4 && StringUtil::EqualNoCase(path.substr(path.length() - 4), ".lsd"))
    return LoadLSD(std::string(path));

  return LoadSBI(std::string(path));
}

bool CDSubChannelReplacement::LoadSBI(const std::string& path)
{
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path.c_str(), "rb");
  if (!fp)
    return false;

  std::array<u8, 4> header;
  if (std::fread(header.data(), header.size(), 1, fp.get()) != 1)
  {
    ERROR_LOG("Failed to read header for '{}'", path);
    return false;
  }
  if (header != SBI_MAGIC)
  {
    ERROR_LOG("Invalid header in '{}'", path);
    return false;
  }

  m_replacement_subq.clear();

  std::array<u8, 14> record;
  while (std::fread(record.data(), record.size(), 1, fp.get()) == 1)
  {
    if (!IsValidBCDPosition(record.data()))
    {
      ERROR_LOG("Invalid position [{:02x}:{:02x}:{:02x}] in '{}'", record[0], record[1], record[2], path);
      return false;
    }
    if (record[3] != 1)
    {
      ERROR_LOG("Invalid type 0x{:02X} in '{}'", record[3], path);
      return false;
    }

    // The stored CRC is the complement of the right one, as the disc's own damaged records read.
    CDImage::SubChannelQ subq;
    std::copy_n(record.begin() + 4, 10, subq.data.begin());
    subq.SetCRC(static_cast<u16>(~CDImage::SubChannelQ::ComputeCRC(subq.data)));
    m_replacement_subq.emplace(BCDPositionToLBA(record.data()), subq);
  }

  INFO_LOG("Loaded {} replacement sectors from SBI '{}'", m_replacement_subq.size(), path);
  return true;
}

bool CDSubChannelReplacement::LoadLSD(const std::string& path)
{
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path.c_str(), "rb");
  if (!fp)
    return false;

  m_replacement_subq.clear();

  std::array<u8, 15> record;
  while (std::fread(record.data(), record.size(), 1, fp.get()) == 1)
  {
    if (!IsValidBCDPosition(record.data()))
    {
      ERROR_LOG("Invalid position [{:02x}:{:02x}:{:02x}] in '{}'", record[0], record[1], record[2], path);
      return false;
    }

    CDImage::SubChannelQ subq;
    std::copy_n(record.begin() + 3, subq.data.size(), subq.data.begin());
    m_replacement_subq.emplace(BCDPositionToLBA(record.data()), subq);
  }

  INFO_LOG("Loaded {} replacement sectors from LSD '{}'", m_replacement_subq.size(), path);
  return true;
}

bool CDSubChannelReplacement::GetReplacementSubChannelQ(u32 lba, CDImage::SubChannelQ* subq) const
{
  const auto it = m_replacement_subq.find(lba);
  if (it == m_replacement_subq.end())
    return false;

  *subq = it->second;
  return true;
}

bool CDSubChannelReplacement::GetReplacementSubChannelQ(u8 minute_bcd, u8 second_bcd, u8 frame_bcd,
                                                        CDImage::SubChannelQ* subq) const
{
  return GetReplacementSubChannelQ(CDImage::Position::FromBCD(minute_bcd, second_bcd, frame_bcd).ToLBA(), subq);
}

void CDSubChannelReplacement::AddReplacementSubChannelQ(u32 lba, const CDImage::SubChannelQ& subq)
{
  m_replacement_subq.insert_or_assign(lba, subq);
}

bool CDImageWithSubChannelReplacement::ReadSubChannelQ(SubChannelQ* subq, const Index& index, LBA lba_in_index)
{
  if (m_sbi.GetReplacementSubChannelQ(index.start_lba_on_disc + lba_in_index, subq))
    return true;

  return CDImage::ReadSubChannelQ(subq, index, lba_in_index);
}

bool CDImageWithSubChannelReplacement::HasNonStandardSubchannel() const
{
  return (m_sbi.GetReplacementSectorCount() > 0);
}

bool CDImageWithSubChannelReplacement::LoadSubchannelReplacementFile(std::string_view path)
{
  return m_sbi.LoadFromFile(path);
}
