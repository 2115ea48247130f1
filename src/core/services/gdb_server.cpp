#include "core/services/gdb_server.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"
#include "common/string_util.h"

#include "util/sockets.h"

#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_debug.h"
#include "core/hw/bus.h"
#include "core/system/system.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

LOG_CHANNEL(GDBProtocol);

namespace GDBProtocol
{

namespace
{

using CommandHandler = std::optional<std::string> (*)(std::string_view);

// Both socket buffers of a client hold this much.
constexpr size_t CLIENT_BUFFER_SIZE = 65536;

// "+$", "#" and the two checksum digits around a reply.
constexpr size_t REPLY_FRAMING_SIZE = 5;

// The most bytes one memory read answers: two digits each, framed, in the send buffer. A longer read is cut to this;
// the protocol lets a read answer fewer bytes than asked, and the debugger asks again for the rest.
constexpr u32 MAX_READ_LENGTH = static_cast<u32>((CLIENT_BUFFER_SIZE - REPLY_FRAMING_SIZE) / 2);

// Breakpoints that debuggers added and that were not there before, so that a debugger that vanishes leaves none.
std::set<u32> s_debugger_breakpoints;

constexpr u32 REGISTER_COUNT = 38;
constexpr u32 UNSUPPORTED_REGISTER_COUNT = 35;
constexpr size_t REGISTER_PAYLOAD_SIZE = (REGISTER_COUNT + UNSUPPORTED_REGISTER_COUNT) * 8;

// The GDB numbering for MIPS: r0-r31, sr, lo, hi, badvaddr, cause, pc.
u32* GetRegister(u32 index)
{
  CPU::State& s = CPU::g_state;
  if (index < 32)
    return &s.regs.r[index];
  switch (index)
  {
  case 32:
    return &s.cop0_regs.sr;
  case 33:
    return &s.regs.lo;
  case 34:
    return &s.regs.hi;
  case 35:
    return &s.cop0_regs.bad_vaddr;
  case 36:
    return &s.cop0_regs.cause;
  default:
    return &s.pc;
  }
}

int HexDigitValue(char ch)
{
  return StringUtil::HexDigitValue(ch);
}

// Bytes of two hexadecimal digits each, every character a digit.
std::optional<std::vector<u8>> DecodeHexStrict(std::string_view text)
{
  if ((text.size() % 2) != 0)
    return std::nullopt;
  for (const char ch : text)
  {
    if (HexDigitValue(ch) < 0)
      return std::nullopt;
  }
  return StringUtil::DecodeHex(text);
}

// A hexadecimal number up to the first other character; none when it starts with no digit or exceeds 32 bits.
std::optional<u32> ParseNumber(std::string_view text)
{
  if (text.empty() || HexDigitValue(text[0]) < 0)
    return std::nullopt;

  u64 value = 0;
  for (const char ch : text)
  {
    const int digit = HexDigitValue(ch);
    if (digit < 0)
      break;
    value = (value << 4) | static_cast<u32>(digit);
    if (value > 0xFFFFFFFFu)
      return std::nullopt;
  }

  return static_cast<u32>(value);
}

// Host memory for a guest range that lies wholly inside one region that has it.
u8* GetMemoryRange(u32 address, u32 length)
{
  const u32 phys = address & 0x1FFFFFFFu;
  const std::optional<Bus::MemoryRegion> region = Bus::GetMemoryRegionForAddress(phys);
  if (!region.has_value())
    return nullptr;

  u8* base = Bus::GetMemoryRegionPointer(region.value());
  if (!base)
    return nullptr;

  const u64 end = static_cast<u64>(phys) + length;
  if (end > Bus::GetMemoryRegionEnd(region.value()))
    return nullptr;

  return base + (phys - Bus::GetMemoryRegionStart(region.value()));
}

std::optional<std::string> Cmd_QuestionMark(std::string_view)
{
  return "S02";
}

std::optional<std::string> Cmd_g(std::string_view)
{
  std::string ret;
  ret.reserve(REGISTER_PAYLOAD_SIZE);
  for (u32 i = 0; i < REGISTER_COUNT; i++)
  {
    const u32 value = *GetRegister(i);
    u8 bytes[4];
    std::memcpy(bytes, &value, sizeof(bytes));
    ret.append(StringUtil::EncodeHex(bytes, sizeof(bytes)));
  }
  for (u32 i = 0; i < UNSUPPORTED_REGISTER_COUNT; i++)
    ret.append("00000000");
  return ret;
}

std::optional<std::string> Cmd_G(std::string_view data)
{
  if (data.size() != REGISTER_PAYLOAD_SIZE)
  {
    ERROR_LOG("Wrong payload size for 'G' command, expected {} got {}", REGISTER_PAYLOAD_SIZE, data.size());
    return std::string();
  }

  for (u32 i = 0; i < REGISTER_COUNT; i++)
  {
    const std::optional<std::vector<u8>> bytes = DecodeHexStrict(data.substr(i * 8, 8));
    if (!bytes.has_value() || bytes->size() != 4)
      continue;
    u32 value;
    std::memcpy(&value, bytes->data(), sizeof(value));
    *GetRegister(i) = value;
  }

  return std::string();
}

std::optional<std::string> Cmd_m(std::string_view data)
{
  const size_t comma = data.find(',');
  if (comma == std::string_view::npos)
    return "E00";

  const std::optional<u32> address = ParseNumber(data.substr(0, comma));
  const std::optional<u32> length = ParseNumber(data.substr(comma + 1));
  if (!address.has_value() || !length.has_value())
    return "E00";

  const u8* ptr = GetMemoryRange(address.value(), length.value());
  if (!ptr)
    return "E00";

  // Cut to what one well-framed reply can carry; a reply cut anywhere else would lose its checksum.
  return StringUtil::EncodeHex(ptr, static_cast<int>(std::min(length.value(), MAX_READ_LENGTH)));
}

std::optional<std::string> Cmd_M(std::string_view data)
{
  const size_t comma = data.find(',');
  if (comma == std::string_view::npos)
    return "E00";
  const size_t colon = data.find(':', comma + 1);
  if (colon == std::string_view::npos)
    return "E00";

  const std::optional<u32> address = ParseNumber(data.substr(0, comma));
  const std::optional<u32> length = ParseNumber(data.substr(comma + 1, colon - comma - 1));
  if (!address.has_value() || !length.has_value())
    return "E00";

  const std::optional<std::vector<u8>> bytes = DecodeHexStrict(data.substr(colon + 1));
  if (!bytes.has_value() || bytes->size() != length.value())
    return "E00";

  u8* const ptr = GetMemoryRange(address.value(), length.value());
  if (!ptr)
    return "E00";
  if (length.value() == 0)
    return "OK";

  const u32 phys = address.value() & 0x1FFFFFFFu;
  if (Bus::GetMemoryRegionForAddress(phys) == Bus::MemoryRegion::BIOS)
  {
    // The guest cannot write the BIOS, so nothing watches it for changes: code compiled from it is dropped, and the
    // CPU leaves its loop before it could run any of that code again.
    std::memcpy(ptr, bytes->data(), length.value());
    CPU::CodeCache::Reset();
    CPU::ClearICache();
    System::InterruptExecution();
    return "OK";
  }

  // RAM and the scratchpad through the CPU's own writes, which keep compiled code in step with RAM.
  if (!CPU::SafeWriteMemoryBytes(phys, bytes->data(), length.value()))
    return "E00";

  return "OK";
}

std::optional<std::string> Cmd_z(std::string_view data)
{
  const std::optional<u32> address = ParseNumber(data);
  if (!address.has_value())
    return std::nullopt;

  CPU::RemoveBreakpoint(CPU::BreakpointType::Execute, address.value());
  s_debugger_breakpoints.erase(address.value());
  return "OK";
}

std::optional<std::string> Cmd_Z(std::string_view data)
{
  const std::optional<u32> address = ParseNumber(data);
  if (!address.has_value())
    return std::nullopt;

  if (CPU::AddBreakpoint(CPU::BreakpointType::Execute, address.value(), false, true))
    s_debugger_breakpoints.insert(address.value());
  return "OK";
}

std::optional<std::string> Cmd_Empty(std::string_view)
{
  return std::string();
}

// Detach: the debugger closes the connection next, and the machine runs on once no debugger is left.
std::optional<std::string> Cmd_D(std::string_view)
{
  return "OK";
}

const std::map<std::string_view, CommandHandler> COMMANDS = {
    {"?", &Cmd_QuestionMark},
    {"g", &Cmd_g},
    {"G", &Cmd_G},
    {"m", &Cmd_m},
    {"M", &Cmd_M},
    {"z0,", &Cmd_z},
    {"Z0,", &Cmd_Z},
    {"z1,", &Cmd_z},
    {"Z1,", &Cmd_Z},
    {"vMustReplyEmpty", &Cmd_Empty},
    {"qSupported", &Cmd_Empty},
    {"D", &Cmd_D},
};

u8 Checksum(std::string_view data)
{
  u8 sum = 0;
  for (const char ch : data)
    sum += static_cast<u8>(ch);
  return sum;
}

} // namespace

std::string ProcessPacket(std::string_view data)
{
  std::string_view trimmed = data;
  while (!trimmed.empty() && (trimmed.front() == '+' || trimmed.front() == '-'))
  {
    if (trimmed.front() == '-')
      ERROR_LOG("Received negative ack");
    trimmed.remove_prefix(1);
  }

  const size_t size = trimmed.size();
  bool valid = (size > 3 && trimmed.front() == '$' && trimmed[size - 3] == '#');
  std::string_view packet;
  if (valid)
  {
    packet = trimmed.substr(1, size - 4);
    const int hi = HexDigitValue(trimmed[size - 2]);
    const int lo = HexDigitValue(trimmed[size - 1]);
    u8 expected = 0;
    if (hi >= 0)
      expected = static_cast<u8>((lo >= 0) ? ((hi << 4) | lo) : hi);
    valid = (expected == Checksum(packet));
  }

  if (!valid)
  {
    ERROR_LOG("Malformed packet '{}'", trimmed);
    return "-";
  }

  std::optional<std::string> reply;
  bool matched = false;
  for (const auto& [key, handler] : COMMANDS)
  {
    if (packet.starts_with(key))
    {
      reply = handler(packet.substr(key.size()));
      matched = true;
      break;
    }
  }

  if (!matched)
  {
    WARNING_LOG("Failed to process packet '{}'", trimmed);
    reply = std::string();
  }

  if (!reply.has_value())
    return "+";

  return fmt::format("+${}#{:02x}", reply.value(), Checksum(reply.value()));
}

static void RemoveDebuggerBreakpoints()
{
  for (const u32 address : s_debugger_breakpoints)
    CPU::RemoveBreakpoint(CPU::BreakpointType::Execute, address);
  s_debugger_breakpoints.clear();
}

} // namespace GDBProtocol

namespace GDBServer
{

namespace
{

class ClientSocket final : public BufferedStreamSocket
{
public:
  ClientSocket(SocketMultiplexer& multiplexer, int descriptor)
      : BufferedStreamSocket(multiplexer, descriptor, GDBProtocol::CLIENT_BUFFER_SIZE, GDBProtocol::CLIENT_BUFFER_SIZE)
  {
  }

  void SendPacket(std::string_view data);

  bool m_stop_reply_pending = false;

protected:
  void OnConnected() override;
  void OnDisconnected(const Error& error) override;
  void OnRead() override;
};

struct State
{
  std::shared_ptr<ListenSocket> listen_socket;
  std::vector<std::shared_ptr<ClientSocket>> clients;
  bool shutting_down = false;
};

State s_state;

void ClientSocket::SendPacket(std::string_view data)
{
  if (data.empty())
    return;

  DEV_LOG("Write: {}", data);
  const size_t written = Write(data.data(), data.size());
  if (written < data.size())
    ERROR_LOG("Only wrote {} of {} bytes.", written, data.size());
}

void ClientSocket::OnConnected()
{
  INFO_LOG("Client {} connected.", m_remote_addr.ToString());
  m_stop_reply_pending = System::IsPaused();
  System::PauseSystem(true);
  s_state.clients.push_back(std::static_pointer_cast<ClientSocket>(shared_from_this()));
}

void ClientSocket::OnDisconnected(const Error& error)
{
  INFO_LOG("Client {} disconnected: {}", m_remote_addr.ToString(), error.GetDescription());
  for (auto it = s_state.clients.begin(); it != s_state.clients.end(); ++it)
  {
    if (it->get() == this)
    {
      s_state.clients.erase(it);
      // With no debugger left nothing would ever resume the machine (a libretro frontend has no way to), and
      // a breakpoint left behind would stop it again.
      if (s_state.clients.empty() && !s_state.shutting_down)
      {
        GDBProtocol::RemoveDebuggerBreakpoints();
        System::PauseSystem(false);
      }
      return;
    }
  }
  ERROR_LOG("Unknown GDB client disconnected? This should never happen.");
}

void ClientSocket::OnRead()
{
  const std::span<const u8> buffer = AcquireReadBuffer();
  const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  size_t consumed = 0;
  size_t pos = 0;
  while (pos < text.size() && IsConnected())
  {
    const size_t candidate_size = pos - consumed + 1;
    const std::string_view candidate = text.substr(consumed, candidate_size);
    const char last = text[pos];
    if (last == 0x03)
    {
      DEV_LOG("{} > Interrupt request", m_remote_addr.ToString());
      consumed = pos + 1;
      System::PauseSystem(true);
    }
    else if (candidate.size() >= 5 && candidate.ends_with("$c#63"))
    {
      DEV_LOG("{} > Continue request", m_remote_addr.ToString());
      consumed = pos + 1;
      System::PauseSystem(false);
    }
    else if (candidate.size() >= 4 && candidate[candidate.size() - 3] == '#')
    {
      DEV_LOG("{} > {}", m_remote_addr.ToString(), candidate);
      consumed = pos + 1;
      SendPacket(GDBProtocol::ProcessPacket(candidate));
    }
    pos++;
  }

  if (!IsConnected())
    return;

  // An acknowledgement of a reply stays too, and is skipped in front of the next packet.
  if (consumed < text.size())
    WARNING_LOG("Incomplete packet, got {} bytes.", text.size() - consumed);

  ReleaseReadBuffer(consumed);
}

} // namespace

bool Initialize(u16 port)
{
  Assert(!s_state.listen_socket);

  Error error;
  const std::optional<SocketAddress> address =
      SocketAddress::Parse(SocketAddress::Type::IPv4, "127.0.0.1", port, &error);
  if (!address.has_value())
  {
    ERROR_LOG("Failed to parse address: {}", error.GetDescription());
    return false;
  }

  SocketMultiplexer* multiplexer = System::GetSocketMultiplexer();
  if (!multiplexer)
    return false;

  s_state.listen_socket = multiplexer->CreateListenSocket<ClientSocket>(address.value(), &error);
  if (!s_state.listen_socket)
  {
    ERROR_LOG("Failed to create listen socket: {}", error.GetDescription());
    System::ReleaseSocketMultiplexer();
    return false;
  }

  // The bound address, so that an ephemeral port (port 0) can be found.
  INFO_LOG("GDB server is now listening on {}.", s_state.listen_socket->GetLocalAddress().ToString());
  return true;
}

void Shutdown()
{
  if (!s_state.listen_socket)
    return;

  INFO_LOG("Disconnecting {} GDB clients...", s_state.clients.size());
  s_state.shutting_down = true;
  while (!s_state.clients.empty())
  {
    const std::shared_ptr<ClientSocket> client = s_state.clients.back();
    client->Close();
    // A client closed by other means before has already left the list; never loop on one that stays.
    if (!s_state.clients.empty() && s_state.clients.back() == client)
      s_state.clients.pop_back();
  }
  s_state.shutting_down = false;
  GDBProtocol::RemoveDebuggerBreakpoints();

  INFO_LOG("Stopping GDB server.");
  s_state.listen_socket->Close();
  s_state.listen_socket.reset();
  System::ReleaseSocketMultiplexer();
}

bool HasAnyClients()
{
  return !s_state.clients.empty();
}

void OnSystemPaused()
{
  const std::vector<std::shared_ptr<ClientSocket>> clients = s_state.clients;
  for (const std::shared_ptr<ClientSocket>& client : clients)
  {
    if (!client->m_stop_reply_pending)
      continue;
    client->m_stop_reply_pending = false;
    client->SendPacket(GDBProtocol::ProcessPacket("$?#3f"));
  }
}

void OnSystemResumed()
{
  const std::vector<std::shared_ptr<ClientSocket>> clients = s_state.clients;
  for (const std::shared_ptr<ClientSocket>& client : clients)
  {
    client->m_stop_reply_pending = true;
    client->SendPacket("+");
  }
}

} // namespace GDBServer
