#pragma once

#include <memory>
#include <string>
#include <string_view>

// One memory card in a card slot.
class MemoryCard
{
public:
  ~MemoryCard();

  // A formatted card without a file, never written.
  static std::unique_ptr<MemoryCard> Create();

  // A card bound to the file at the path.
  static std::unique_ptr<MemoryCard> Open(std::string_view path);

  // Empty for a card without a file.
  const std::string& GetFilename() const { return m_filename; }

  // The game is writing the card, or its delayed save to the file is pending.
  bool IsOrWasRecentlyWriting() const;

private:
  MemoryCard();

  std::string m_filename;
};
