#pragma once

#include "common/types.h"

#include "util/cd_image/cd_image.h"

#include <string>
#include <string_view>
#include <unordered_map>

// Recorded subchannel Q by disc LBA, from an ".sbi" or ".lsd" file beside an image.
class CDSubChannelReplacement
{
public:
  CDSubChannelReplacement();
  ~CDSubChannelReplacement();

  u32 GetReplacementSectorCount() const { return static_cast<u32>(m_replacement_subq.size()); }

  // The image path with the extension "sbi", else "lsd".
  bool LoadFromImagePath(std::string_view image_path);
  // By the name: ".lsd" in any case reads LSD, anything else SBI.
  bool LoadFromFile(std::string_view path);
  bool LoadSBI(const std::string& path);
  bool LoadLSD(const std::string& path);

  bool GetReplacementSubChannelQ(u32 lba, CDImage::SubChannelQ* subq) const;
  bool GetReplacementSubChannelQ(u8 minute_bcd, u8 second_bcd, u8 frame_bcd, CDImage::SubChannelQ* subq) const;

  // Replaces any record already there for the LBA.
  void AddReplacementSubChannelQ(u32 lba, const CDImage::SubChannelQ& subq);

private:
  std::unordered_map<u32, CDImage::SubChannelQ> m_replacement_subq;
};

// An image whose subchannel Q comes from the replacement file beside it where one is given, else is computed from
// the position, as for every image that stores no subchannel of its own.
class CDImageWithSubChannelReplacement : public CDImage
{
public:
  bool ReadSubChannelQ(SubChannelQ* subq, const Index& index, LBA lba_in_index) override;
  bool HasNonStandardSubchannel() const override;
  bool LoadSubchannelReplacementFile(std::string_view path) override;

protected:
  CDSubChannelReplacement m_sbi;
};
