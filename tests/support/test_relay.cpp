/*
 * Runs a small datagram relay on a background thread. Run drops datagrams without the five-byte
 * head of magic and type and passes the others to Handle, which acts by type and leaves the paging
 * of listings to SendListReply. The lock is held for the whole of Handle, sends included, so
 * neither of these two may take it again. Parties, listings and counts survive Stop, so a
 * restarted relay carries on with the same virtual ports.
 */
#include "support/test_relay.h"

#include <array>
#include <cstring>
#include <string>

namespace
{

constexpr u32 MAGIC = 0x4C524251;
constexpr size_t LIST_SIZE = 1200;

void PutHead(u8* out, u8 type)
{
  std::memcpy(out, &MAGIC, 4);
  out[4] = type;
}

void PutU16(u8* out, u16 value)
{
  // High byte first: 4711 (0x1267) is stored as 0x12, 0x67. The magic differs: it is copied in
  // host byte order, both when written and when compared.
  out[0] = static_cast<u8>(value >> 8);
  out[1] = static_cast<u8>(value);
}

u16 GetU16(const u8* in)
{
  return static_cast<u16>((in[0] << 8) | in[1]);
}

bool SameAddress(const SocketAddress& a, const SocketAddress& b)
{
  return a.GetLength() == b.GetLength() && std::memcmp(a.GetData(), b.GetData(), a.GetLength()) == 0;
}

} // namespace

TestRelay::~TestRelay()
{
  Stop();
}

bool TestRelay::Start(u16 port)
{
  const std::optional<SocketAddress> address =
      SocketAddress::Parse(SocketAddress::Type::IPv4, "127.0.0.1", port, nullptr);
  m_socket = DatagramSocket::Create(address.value(), nullptr);
  if (!m_socket)
    return false;
  u8 ip[4];
  // Read back from the bound socket, since a requested port of 0 becomes a real number only by
  // binding.
  m_socket->GetLocalAddress().GetIPv4(ip, &m_port);
  m_stop.store(false);
  m_thread = std::thread([this]() { Run(); });
  return true;
}

void TestRelay::Stop()
{
  if (!m_thread.joinable())
    return;
  m_stop.store(true);
  // The thread uses m_socket without the lock, so it must have ended before the socket is
  // destroyed.
  m_thread.join();
  m_socket.reset();
}

void TestRelay::SetOptions(const Options& options)
{
  const std::lock_guard lock(m_lock);
  m_options = options;
  m_list_replies_sent = 0;
}

void TestRelay::AddListing(u16 virtual_port, std::vector<u8> listing)
{
  const std::lock_guard lock(m_lock);
  m_listings[virtual_port] = std::move(listing);
}

u32 TestRelay::GetReceivedCount(u8 type) const
{
  const std::lock_guard lock(m_lock);
  return (type < std::size(m_counts)) ? m_counts[type] : 0;
}

std::vector<u16> TestRelay::GetListRequestIndices() const
{
  const std::lock_guard lock(m_lock);
  return m_list_indices;
}

void TestRelay::Run()
{
  std::array<u8, 8192> buffer;
  while (!m_stop.load())
  {
    if (!m_socket->WaitForData(5))
      continue;
    SocketAddress from;
    const ssize_t len = m_socket->ReceiveFrom(buffer, &from);
    if (len >= 5 && std::memcmp(buffer.data(), &MAGIC, 4) == 0)
    {
      const std::lock_guard lock(m_lock);
      Handle(from, buffer.data(), static_cast<size_t>(len));
    }
  }
}

void TestRelay::Handle(const SocketAddress& from, const u8* data, size_t size)
{
  const u8 type = data[4];
  // Counted before the silent check, so a test can see that requests arrived even when nothing
  // answers them.
  if (type < std::size(m_counts))
    m_counts[type]++;
  if (m_options.silent)
    return;

  u16 sender = 0;
  for (const auto& [port, party] : m_parties)
  {
    if (SameAddress(party.source, from))
      sender = port;
  }

  switch (type)
  {
  case 1:
  {
    if (size < 11)
      return;
    // 0 marks an unregistered sender. A party that registers again from the same address keeps its
    // virtual port and has its private address refreshed.
    if (sender == 0)
      sender = m_next_port++;
    Party& party = m_parties[sender];
    party.source = from;
    std::memcpy(party.private_ip, data + 5, 4);
    party.private_port = GetU16(data + 9);
    std::array<u8, 7> reply;
    PutHead(reply.data(), 2);
    PutU16(&reply[5], sender);
    m_socket->SendTo(from, reply);
    return;
  }

  case 3:
  {
    if (size < 7 || sender == 0 || m_options.drop_forwarding)
      return;
    const auto it = m_parties.find(GetU16(data + 5));
    if (it == m_parties.end())
      return;
    std::vector<u8> out(data, data + size);
    // The destination port gives way to the sender's: data from 4711 to 4712 arrives as type 4
    // with 4711 in bytes 5 and 6, so the receiver knows whom to answer.
    out[4] = 4;
    PutU16(&out[5], sender);
    m_socket->SendTo(it->second.source, out);
    return;
  }

  case 6:
  {
    if (size < 7 || sender == 0)
      return;
    const auto it = m_parties.find(GetU16(data + 5));
    if (it == m_parties.end())
      return;
    // Each side learns where the other is.
    const auto introduce = [this](const SocketAddress& to, u16 port, const Party& about)
    {
      std::array<u8, 19> msg;
      PutHead(msg.data(), 7);
      PutU16(&msg[5], port);
      u8 ip[4] = {};
      u16 public_port = 0;
      about.source.GetIPv4(ip, &public_port);
      std::memcpy(&msg[7], ip, 4);
      PutU16(&msg[11], public_port);
      std::memcpy(&msg[13], about.private_ip, 4);
      PutU16(&msg[17], about.private_port);
      m_socket->SendTo(to, msg);
    };
    introduce(from, it->first, it->second);
    introduce(it->second.source, sender, m_parties[sender]);
    return;
  }

  case 11:
    if (sender != 0)
      m_listings[sender].assign(data + 5, data + size);
    return;

  case 12:
    m_listings.erase(sender);
    return;

  case 13:
    if (size >= 7)
    {
      // The index is noted even when the reply limit then suppresses the answer. Asking for the
      // list needs no registration.
      m_list_indices.push_back(GetU16(data + 5));
      if (m_options.list_replies < 0 || m_list_replies_sent < m_options.list_replies)
      {
        m_list_replies_sent++;
        SendListReply(from, GetU16(data + 5));
      }
    }
    return;

  default:
    return;
  }
}

void TestRelay::SendListReply(const SocketAddress& to, u16 index)
{
  std::array<u8, LIST_SIZE> reply = {};
  PutHead(reply.data(), 14);
  PutU16(&reply[5], static_cast<u16>(m_listings.size() + m_options.extra_claimed_entries));
  PutU16(&reply[7], index);
  size_t offset = 10;
  u32 count = 0;
  u32 position = 0;
  for (const auto& [port, listing] : m_listings)
  {
    if (position++ < index)
      continue;
    // Ten header bytes come first, then port, length byte and data for each entry. Of three
    // listings of 400 bytes, two reach offset 816; the third would end at 1219, past 1200, so it
    // waits for a request with index 2.
    if (offset + 3 + listing.size() > reply.size() ||
        (m_options.entries_per_page != 0 && count == m_options.entries_per_page))
      break;
    PutU16(&reply[offset], port);
    reply[offset + 2] = static_cast<u8>(listing.size());
    std::memcpy(&reply[offset + 3], listing.data(), listing.size());
    offset += 3 + listing.size();
    count++;
  }
  reply[9] = static_cast<u8>(count + m_options.extra_claimed_entries);
  m_socket->SendTo(to, std::span<const u8>(reply.data(), offset));
}
