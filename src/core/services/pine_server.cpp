/*
 * Serves a binary request/reply protocol on a Unix domain socket, through which local programs
 * read and write emulated memory, save and load states and query the running game. Initialize
 * opens the listener, and each connection becomes a PINESocket that registers itself in s_state so
 * that Shutdown can close it. Incoming bytes reach ProcessCommandsInBuffer, which cuts them into
 * packets and gives each to HandleCommand. Replies are built in place in the send buffer:
 * BeginReply writes the header, ReleaseWriteBuffer commits it. A request whose reply has no room
 * stays in the receive buffer and is run again from OnWrite.
 */
#include "core/services/pine_server.h"

#include "common/binary_reader_writer.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/scm_version.h"

#include "util/sockets.h"

#include "core/cpu/cpu_core.h"
#include "core/system/host.h"
#include "core/system/system.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

LOG_CHANNEL(PINEServer);

namespace PINEServer
{

namespace
{

// The opcode is the byte at offset 4 of a request, after the u32 packet size.
enum class IPCCommand : u8
{
  MsgRead8 = 0x00,
  MsgRead16 = 0x01,
  MsgRead32 = 0x02,
  MsgRead64 = 0x03,
  MsgWrite8 = 0x04,
  MsgWrite16 = 0x05,
  MsgWrite32 = 0x06,
  MsgWrite64 = 0x07,
  MsgVersion = 0x08,
  MsgSaveState = 0x09,
  MsgLoadState = 0x0A,
  MsgTitle = 0x0B,
  MsgID = 0x0C,
  MsgUUID = 0x0D,
  MsgGameVersion = 0x0E,
  MsgStatus = 0x0F,
  MsgReadBytes = 0x20,
  MsgWriteBytes = 0x21,
};

// Unscoped, so that the values convert to BeginReply's u8 status without a cast.
enum IPCStatus : u8
{
  IPC_OK = 0x00,
  IPC_FAIL = 0xFF,
};

// Sent to the client as four raw bytes, so the numbers are part of the protocol.
enum class EmuStatus : u32
{
  Running = 0,
  Paused = 1,
  Shutdown = 2,
};

constexpr size_t RECEIVE_BUFFER_SIZE = 650000;
constexpr size_t SEND_BUFFER_SIZE = 450000;
// A u32 size and the opcode. The size counts itself, so a request without arguments has size 5,
// and MsgRead32 with its address has size 9.
constexpr u32 MIN_PACKET_SIZE = 5;
// A packet larger than the receive buffer could never arrive whole, and the client would wait for
// its reply forever.
constexpr u32 MAX_PACKET_SIZE = RECEIVE_BUFFER_SIZE;
constexpr size_t REPLY_HEADER_SIZE = 5;
// The largest read whose reply fits an empty send buffer.
constexpr u32 MAX_READ_BYTES = SEND_BUFFER_SIZE - REPLY_HEADER_SIZE;

class PINESocket final : public BufferedStreamSocket
{
public:
  PINESocket(SocketMultiplexer& multiplexer, int descriptor)
      : BufferedStreamSocket(multiplexer, descriptor, RECEIVE_BUFFER_SIZE, SEND_BUFFER_SIZE)
  {
  }

protected:
  void OnConnected() override;
  void OnDisconnected(const Error& error) override;
  void OnRead() override;
  void OnWrite() override;

private:
  void ProcessCommandsInBuffer();
  // False when its reply did not fit the send buffer now.
  bool HandleCommand(IPCCommand command, BinarySpanReader rdbuf);
  bool SendErrorReply();
  // A reply of the status and `size` result bytes; null when it does not fit now.
  u8* BeginReply(size_t size, u8 status);
  bool SendStringReply(std::string_view str);
  bool HandleSaveOrLoad(bool save, u8 slot);
};

struct State
{
  // Non-null exactly while the server runs; IsRunning relies on this.
  std::shared_ptr<ListenSocket> listen_socket;
  // Set once the listener exists, and empty otherwise, so Shutdown deletes no file that this
  // server did not bind.
  std::string socket_path;
  // Weak, so that this list does not keep a closed connection alive.
  std::vector<std::weak_ptr<PINESocket>> clients;
};

State s_state;

void PINESocket::OnConnected()
{
  INFO_LOG("New client at {} connected.", m_remote_addr.ToString());
  s_state.clients.push_back(std::static_pointer_cast<PINESocket>(shared_from_this()));

  Error error;
  // Nagle's algorithm belongs to TCP, so other address types skip this. A failure costs latency at
  // most, and the connection is kept.
  if (m_remote_addr.IsIPAddress() && !SetNagleBuffering(false, &error))
    ERROR_LOG("Failed to disable nagle buffering: {}", error.GetDescription());
}

void PINESocket::OnDisconnected(const Error& error)
{
  INFO_LOG("Client {} disconnected: {}", m_remote_addr.ToString(), error.GetDescription());
  // Entries whose socket is already gone are swept out along with this one.
  std::erase_if(s_state.clients,
                [this](const std::weak_ptr<PINESocket>& client)
                {
                  const std::shared_ptr<PINESocket> locked = client.lock();
                  return !locked || locked.get() == this;
                });
}

void PINESocket::OnRead()
{
  ProcessCommandsInBuffer();
}

// Send space has become free, so a request that was held back for lack of it gets another try.
void PINESocket::OnWrite()
{
  ProcessCommandsInBuffer();
}

// Handles the complete packets that are waiting, in order, and flushes their replies together. The
// loop ends when no input is left, when the last packet is incomplete (OnRead continues it), or
// when a reply must wait for send space (OnWrite continues it).
void PINESocket::ProcessCommandsInBuffer()
{
  for (;;)
  {
    const std::span<const u8> rx = AcquireReadBuffer();
    if (rx.empty())
      return;

    // Taken before any reply is queued: together with consumed == 0 it tells below that the
    // stalled request already had the whole send buffer to itself.
    const bool send_buffer_was_empty = (GetPendingSendBytes() == 0);
    size_t consumed = 0;
    bool stalled = false;
    while ((rx.size() - consumed) >= sizeof(u32))
    {
      u32 packet_size;
      std::memcpy(&packet_size, rx.data() + consumed, sizeof(packet_size));
      // Checked before the size is used: a size of 4 would make packet_size - 5 wrap around. After
      // a bad size the start of the next packet is unknown, so the connection is closed rather
      // than resynchronised.
      if (packet_size < MIN_PACKET_SIZE || packet_size > MAX_PACKET_SIZE)
      {
        ERROR_LOG("PINE: Received invalid packet size {}", packet_size);
        Close();
        return;
      }

      if ((rx.size() - consumed) < packet_size)
        break;

      const IPCCommand command = static_cast<IPCCommand>(rx[consumed + 4]);
      // The reader is a view of the receive buffer without the 5 header bytes. It is built anew
      // for each try, so a repeated request reads its arguments from the start.
      if (!HandleCommand(command, BinarySpanReader(rx.subspan(consumed + 5, packet_size - 5))))
      {
        stalled = true;
        break;
      }

      // Advances by the stated size, so surplus argument bytes that a command did not read are
      // skipped.
      consumed += packet_size;
    }

    // Spans into rx end their use here. A stalled or partial packet is not counted in consumed and
    // stays at the front for the next pass.
    ReleaseReadBuffer(consumed);
    ReleaseWriteBuffer(0, true);
    if (!IsConnected())
      return;

    // A send that took every queued byte brings no write-ready event, so the waiting requests go on now. Every
    // reply fits an empty buffer, so a request stalled behind an empty one never happens; it would only spin.
    if (!stalled || GetPendingSendBytes() != 0 || (send_buffer_was_empty && consumed == 0))
      return;
  }
}

// Writes the header but commits nothing, so a second call before ReleaseWriteBuffer overwrites the
// first. Handlers use this to reserve room, do the work, and then write the real status. The size
// field includes the header: 4 result bytes give 9.
u8* PINESocket::BeginReply(size_t size, u8 status)
{
  const size_t total = REPLY_HEADER_SIZE + size;
  const std::span<u8> buffer = AcquireWriteBuffer(total, false);
  if (buffer.size() < total)
    return nullptr;

  const u32 reply_size = static_cast<u32>(total);
  std::memcpy(buffer.data(), &reply_size, sizeof(reply_size));
  buffer[4] = status;
  return buffer.data();
}

bool PINESocket::SendErrorReply()
{
  if (!BeginReply(0, IPC_FAIL))
    return false;
  ReleaseWriteBuffer(REPLY_HEADER_SIZE, false);
  return true;
}

// The terminating zero is sent and counted: a string of 10 characters makes a reply of 5 + 10 + 1
// = 16 bytes.
bool PINESocket::SendStringReply(std::string_view str)
{
  u8* reply = BeginReply(str.size() + 1, IPC_OK);
  if (!reply)
    return false;
  std::memcpy(reply + REPLY_HEADER_SIZE, str.data(), str.size());
  reply[REPLY_HEADER_SIZE + str.size()] = 0;
  ReleaseWriteBuffer(REPLY_HEADER_SIZE + str.size() + 1, false);
  return true;
}

// Runs the save or load to its end before replying. No game serial, or no file to load, gives an
// error reply without touching the system state.
bool PINESocket::HandleSaveOrLoad(bool save, u8 slot)
{
  const std::string& serial = System::GetGameSerial();
  if (serial.empty())
    return SendErrorReply();

  const std::string path = System::GetGameSaveStateFileName(serial, slot);
  if (!save && !FileSystem::FileExists(path.c_str()))
    return SendErrorReply();

  // Room for the reply first: a request without it is read again later, and must not have saved or loaded already.
  if (!BeginReply(0, IPC_OK))
    return false;

  // Sockets are polled on the CPU thread between frames, so the work runs here and now, and the reply carries its
  // outcome: a posted closure could be run later (inside a UI frame, say), when the reply has gone out as Ok.
  Error error;
  const bool ok = save ? System::SaveState(path.c_str(), &error, false) : System::LoadState(path.c_str(), &error, true);
  if (!ok)
  {
    if (save)
      ERROR_LOG("PINE: Save state failed: {}", error.GetDescription());
    else
      ERROR_LOG("PINE: Load state failed: {}", error.GetDescription());
  }

  // Rewrites the reserved header, now with the outcome.
  u8* reply = BeginReply(0, ok ? IPC_OK : IPC_FAIL);
  if (!reply)
    return false;
  ReleaseWriteBuffer(REPLY_HEADER_SIZE, false);
  return true;
}

// Argument lengths are checked before they are read, and a malformed or impossible request still
// gets an error reply, which keeps replies in step with requests. Room for a reply is claimed
// before memory is touched, because a false return means the whole request runs again.
bool PINESocket::HandleCommand(IPCCommand command, BinarySpanReader rdbuf)
{
  const auto game = []() { return System::IsValid(); };

  switch (command)
  {
  case IPCCommand::MsgRead8:
  case IPCCommand::MsgRead16:
  case IPCCommand::MsgRead32:
  case IPCCommand::MsgRead64:
  {
    if (!rdbuf.CheckRemaining(sizeof(u32)) || !game())
      return SendErrorReply();

    const u32 address = rdbuf.ReadT<u32>();
    const size_t size = (command == IPCCommand::MsgRead8)    ? 1
                        : (command == IPCCommand::MsgRead16) ? 2
                        : (command == IPCCommand::MsgRead32) ? 4
                                                             : 8;
    // Reserves the room; the status is provisional until the read has been tried.
    if (!BeginReply(size, IPC_OK))
      return false;

    u64 value = 0;
    bool ok;
    switch (command)
    {
    case IPCCommand::MsgRead8:
    {
      u8 v = 0;
      ok = CPU::SafeReadMemoryByte(address, &v);
      value = ok ? v : 0;
    }
    break;
    case IPCCommand::MsgRead16:
    {
      u16 v = 0;
      ok = CPU::SafeReadMemoryHalfWord(address, &v);
      value = ok ? v : 0;
    }
    break;
    case IPCCommand::MsgRead32:
    {
      u32 v = 0;
      ok = CPU::SafeReadMemoryWord(address, &v);
      value = ok ? v : 0;
    }
    break;
    default:
    {
      u32 lo = 0, hi = 0;
      // A word that could not be read is 0; the other keeps what was read.
      ok = CPU::SafeReadMemoryWord(address, &lo) && CPU::SafeReadMemoryWord(address + 4, &hi);
      value = (static_cast<u64>(hi) << 32) | lo;
    }
    break;
    }

    // A failed read still sends `size` result bytes, unlike MsgReadBytes, so the reply length
    // depends on the opcode alone. The copy takes the first bytes of the u64, which are the low
    // ones on a little-endian host: 0x1234 from MsgRead16 goes out as 34 12.
    u8* reply = BeginReply(size, ok ? IPC_OK : IPC_FAIL);
    std::memcpy(reply + REPLY_HEADER_SIZE, &value, size);
    ReleaseWriteBuffer(REPLY_HEADER_SIZE + size, false);
    return true;
  }

  case IPCCommand::MsgWrite8:
  case IPCCommand::MsgWrite16:
  case IPCCommand::MsgWrite32:
  case IPCCommand::MsgWrite64:
  {
    const size_t size = (command == IPCCommand::MsgWrite8)    ? 1
                        : (command == IPCCommand::MsgWrite16) ? 2
                        : (command == IPCCommand::MsgWrite32) ? 4
                                                              : 8;
    // Address and value must both be present: MsgWrite64 needs 4 + 8 = 12 bytes, a packet of 17.
    if (!rdbuf.CheckRemaining(sizeof(u32) + size) || !game())
      return SendErrorReply();
    if (!BeginReply(0, IPC_OK))
      return false;

    const u32 address = rdbuf.ReadT<u32>();
    bool ok;
    switch (command)
    {
    case IPCCommand::MsgWrite8:
      ok = CPU::SafeWriteMemoryByte(address, rdbuf.ReadT<u8>());
      break;
    case IPCCommand::MsgWrite16:
      ok = CPU::SafeWriteMemoryHalfWord(address, rdbuf.ReadT<u16>());
      break;
    case IPCCommand::MsgWrite32:
      ok = CPU::SafeWriteMemoryWord(address, rdbuf.ReadT<u32>());
      break;
    default:
    {
      // The low word goes to the lower address: 0x1122334455667788 puts 0x55667788 at address and
      // 0x11223344 at address + 4. If the first write fails, the second is not tried.
      const u64 value = rdbuf.ReadT<u64>();
      ok = CPU::SafeWriteMemoryWord(address, static_cast<u32>(value)) &&
           CPU::SafeWriteMemoryWord(address + 4, static_cast<u32>(value >> 32));
    }
    break;
    }

    BeginReply(0, ok ? IPC_OK : IPC_FAIL);
    ReleaseWriteBuffer(REPLY_HEADER_SIZE, false);
    return true;
  }

  case IPCCommand::MsgVersion:
    return SendStringReply(fmt::format("Quellbrook {}", g_scm_tag_str));

  case IPCCommand::MsgSaveState:
  case IPCCommand::MsgLoadState:
  {
    if (!rdbuf.CheckRemaining(sizeof(u8)) || !game())
      return SendErrorReply();
    return HandleSaveOrLoad(command == IPCCommand::MsgSaveState, rdbuf.ReadT<u8>());
  }

  case IPCCommand::MsgTitle:
    return game() ? SendStringReply(System::GetGameTitle()) : SendErrorReply();

  case IPCCommand::MsgID:
    return game() ? SendStringReply(System::GetGameSerial()) : SendErrorReply();

  case IPCCommand::MsgUUID:
    return game() ? SendStringReply(fmt::format("{:016x}", System::GetGameHash())) : SendErrorReply();

  case IPCCommand::MsgGameVersion:
    ERROR_LOG("PINE: MsgGameVersion not supported.");
    return SendErrorReply();

  // Answers without a game too. States other than Running and Paused are reported as Shutdown.
  case IPCCommand::MsgStatus:
  {
    u8* reply = BeginReply(sizeof(u32), IPC_OK);
    if (!reply)
      return false;
    const System::State state = System::GetState();
    const EmuStatus status = (state == System::State::Running)  ? EmuStatus::Running
                             : (state == System::State::Paused) ? EmuStatus::Paused
                                                                : EmuStatus::Shutdown;
    std::memcpy(reply + REPLY_HEADER_SIZE, &status, sizeof(status));
    ReleaseWriteBuffer(REPLY_HEADER_SIZE + sizeof(status), false);
    return true;
  }

  case IPCCommand::MsgReadBytes:
  {
    if (!rdbuf.CheckRemaining(sizeof(u32) * 2) || !game())
      return SendErrorReply();
    const u32 address = rdbuf.ReadT<u32>();
    const u32 count = rdbuf.ReadT<u32>();
    // A reply that could never fit the send buffer would hold the client's requests back for good.
    if (count == 0 || count > MAX_READ_BYTES)
      return SendErrorReply();

    // Memory is read straight into the send buffer, without a copy in between. The largest count,
    // 449995, fills its 450000 bytes exactly.
    u8* reply = BeginReply(count, IPC_OK);
    if (!reply)
      return false;
    if (!CPU::SafeReadMemoryBytes(address, reply + REPLY_HEADER_SIZE, count))
    {
      // Starts the reply over as a bare header; the bytes already placed after it are not
      // committed.
      BeginReply(0, IPC_FAIL);
      ReleaseWriteBuffer(REPLY_HEADER_SIZE, false);
      return true;
    }
    ReleaseWriteBuffer(REPLY_HEADER_SIZE + count, false);
    return true;
  }

  case IPCCommand::MsgWriteBytes:
  {
    if (!rdbuf.CheckRemaining(sizeof(u32) * 2) || !game())
      return SendErrorReply();
    const u32 address = rdbuf.ReadT<u32>();
    const u32 count = rdbuf.ReadT<u32>();
    // The count must be covered by bytes in this packet, which caps it at 650000 - 5 - 8 = 649987.
    if (count == 0 || !rdbuf.CheckRemaining(count))
      return SendErrorReply();
    if (!BeginReply(0, IPC_OK))
      return false;

    // The source points into the receive buffer, which is released only after the batch has been
    // handled.
    const bool ok = CPU::SafeWriteMemoryBytes(address, rdbuf.GetRemainingSpan(count).data(), count);
    BeginReply(0, ok ? IPC_OK : IPC_FAIL);
    ReleaseWriteBuffer(REPLY_HEADER_SIZE, false);
    return true;
  }

  default:
    ERROR_LOG("PINE: Unhandled IPC command {:02X}", static_cast<u8>(command));
    return SendErrorReply();
  }
}

} // namespace

// An empty TMPDIR counts as unset. The default slot has no suffix; another one, say 5, gives
// /tmp/quellbrook.sock.5, so servers on different slots do not share a file.
std::string GetSocketPath(u16 slot)
{
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string dir = (tmpdir && tmpdir[0] != '\0') ? std::string(tmpdir) : std::string("/tmp");
  if (slot == DEFAULT_SLOT)
    return fmt::format("{}/quellbrook.sock", dir);
  return fmt::format("{}/quellbrook.sock.{}", dir, slot);
}

bool IsRunning()
{
  return static_cast<bool>(s_state.listen_socket);
}

// Restarts the server if it is already running. Failures are not returned to the caller; IsRunning
// tells whether the listener came up.
void Initialize(u16 slot)
{
  if (s_state.listen_socket)
    Shutdown();

  const std::string path = GetSocketPath(slot);
  // A socket file left by an earlier run would make the bind fail.
  FileSystem::DeleteFile(path.c_str());

  Error error;
  const std::optional<SocketAddress> address = SocketAddress::Parse(SocketAddress::Type::Unix, path.c_str(), 0, &error);
  if (!address.has_value())
  {
    ERROR_LOG("PINE: Failed to resolve listen address: {}", error.GetDescription());
    return;
  }

  // Taken after the address is parsed, so the earlier return has nothing to give back. From here
  // on it must be matched by ReleaseSocketMultiplexer, on failure below or in Shutdown.
  SocketMultiplexer* multiplexer = System::GetSocketMultiplexer();
  if (!multiplexer)
    return;

  // Only the user's own programs may reach memory and save states through the socket, in a shared folder too.
  const mode_t old_umask = umask(0077);
  // Binding creates the socket file, so the mask must already be in place. The mask belongs to the
  // whole process and is therefore restored at once, whether or not this succeeded.
  s_state.listen_socket = multiplexer->CreateListenSocket<PINESocket>(address.value(), &error);
  umask(old_umask);
  if (!s_state.listen_socket)
  {
    ERROR_LOG("PINE: Failed to create listen socket: {}", error.GetDescription());
    System::ReleaseSocketMultiplexer();
    return;
  }

  // Leaves exactly read and write for the owner, whatever mode the bind produced.
  chmod(path.c_str(), 0600);
  s_state.socket_path = path;
}

// May be called when nothing is running, as each step checks for something to undo. Clients are
// closed before the listener, and the multiplexer is released after both.
void Shutdown()
{
  // A stopped server keeps no client that could still write memory or load states.
  std::vector<std::weak_ptr<PINESocket>> clients = std::move(s_state.clients);
  // A moved-from vector has unspecified contents. The loop walks the local copy, so an
  // OnDisconnected during Close erases from s_state.clients without disturbing the iteration.
  s_state.clients.clear();
  for (const std::weak_ptr<PINESocket>& client : clients)
  {
    if (const std::shared_ptr<PINESocket> locked = client.lock())
      locked->Close();
  }

  if (s_state.listen_socket)
  {
    s_state.listen_socket->Close();
    s_state.listen_socket.reset();
    System::ReleaseSocketMultiplexer();
  }

  if (!s_state.socket_path.empty())
  {
    // Closing a Unix socket does not remove its file.
    FileSystem::DeleteFile(s_state.socket_path.c_str());
    s_state.socket_path.clear();
  }
}

} // namespace PINEServer
