#include "core/memory_card.h"

// STAND-IN(memory_card): a card remembers its file but never reads or writes it, and the game never writes to it.

MemoryCard::MemoryCard() = default;

MemoryCard::~MemoryCard() = default;

std::unique_ptr<MemoryCard> MemoryCard::Create()
{
  return std::unique_ptr<MemoryCard>(new MemoryCard());
}

std::unique_ptr<MemoryCard> MemoryCard::Open(std::string_view path)
{
  std::unique_ptr<MemoryCard> card = Create();
  card->m_filename = path;
  return card;
}

bool MemoryCard::IsOrWasRecentlyWriting() const
{
  return false;
}
