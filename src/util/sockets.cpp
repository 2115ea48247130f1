/*
 * Implements socket addresses, non-blocking stream and datagram sockets, and the poll() loop that
 * drives the stream side. The multiplexer holds a shared reference to each registered socket,
 * keyed by descriptor, beside an array of poll entries. Polling collects events under the
 * multiplexer's locks and calls the socket handlers after releasing them, so a handler may close
 * sockets or change its event mask. Locks are taken in the order socket mutex, poll entry lock,
 * socket map lock. A closing stream socket gives up its poll entry and map entry before its
 * descriptor is closed. Datagram sockets stand outside the multiplexer and are polled by their
 * owner.
 */
#include "util/sockets.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"

#include "util/platform_misc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

LOG_CHANNEL(Sockets);

// Addresses are kept as raw bytes and reinterpreted by family, so the storage must hold the
// largest address the kernel can return.
static_assert(sizeof(sockaddr_storage) <= SocketAddress::STORAGE_SIZE);

namespace
{

bool SetNonBlocking(int fd)
{
  int value = 1;
  return ioctl(fd, FIONBIO, &value) == 0;
}

} // namespace

//////////////////////////////////////////////////////////////////////////
// SocketAddress
//////////////////////////////////////////////////////////////////////////

std::optional<SocketAddress> SocketAddress::Parse(Type type, const char* text, u32 port, Error* error)
{
  // The result is filled in place; each failure returns nullopt instead, so a half-written address
  // never reaches the caller.
  std::optional<SocketAddress> ret = SocketAddress();
  switch (type)
  {
  case Type::IPv4:
  {
    sockaddr_in* sain = reinterpret_cast<sockaddr_in*>(ret->m_storage);
    sain->sin_family = AF_INET;
    // The port is stored in network byte order and only its low 16 bits are kept: 80 is stored as
    // the bytes 00 50, and 65616 would give the same.
    sain->sin_port = htons(static_cast<u16>(port));
    // Only numeric addresses are accepted. A host name such as localhost fails here, since no name
    // lookup is done.
    if (inet_pton(AF_INET, text, &sain->sin_addr) != 1)
    {
      Error::SetSocket(error, "inet_pton() failed: ", errno);
      return std::nullopt;
    }
    ret->m_length = sizeof(sockaddr_in);
    break;
  }

  case Type::IPv6:
  {
    sockaddr_in6* sain6 = reinterpret_cast<sockaddr_in6*>(ret->m_storage);
    sain6->sin6_family = AF_INET6;
    sain6->sin6_port = htons(static_cast<u16>(port));
    if (inet_pton(AF_INET6, text, &sain6->sin6_addr) != 1)
    {
      Error::SetSocket(error, "inet_pton() failed: ", errno);
      return std::nullopt;
    }
    ret->m_length = sizeof(sockaddr_in6);
    break;
  }

  case Type::Unix:
  {
    sockaddr_un* sun = reinterpret_cast<sockaddr_un*>(ret->m_storage);
    sun->sun_family = AF_UNIX;
    // On Linux sun_path has 108 bytes, so a path of 107 characters passes and one of 108 is
    // refused.
    const size_t len = std::strlen(text);
    // The path needs room for its terminating zero.
    if (len >= sizeof(sun->sun_path))
    {
      Error::SetStringFmt(error, "Path length {} exceeds {} bytes.", len, sizeof(sun->sun_path));
      return std::nullopt;
    }
    // Copies the characters without the terminator; the zero that ends the path comes from the
    // storage itself.
    std::memcpy(sun->sun_path, text, len);
    ret->m_length = sizeof(sockaddr_un);
    break;
  }

  default:
    Error::SetStringView(error, "Unknown address type.");
    return std::nullopt;
  }

  return ret;
}

SmallString SocketAddress::ToString() const
{
  SmallString ret;
  const sa_family_t family = reinterpret_cast<const sockaddr*>(m_storage)->sa_family;
  if (m_length == 0)
  {
    ret.assign("<unknown>");
    return ret;
  }

  switch (family)
  {
  case AF_INET:
  {
    const sockaddr_in* sain = reinterpret_cast<const sockaddr_in*>(m_storage);
    char buf[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &sain->sin_addr, buf, sizeof(buf)))
      ret.assign(buf);
    else
      ret.assign("<unknown>");
    ret.append_format(":{}", ntohs(sain->sin_port));
    break;
  }

  case AF_INET6:
  {
    const sockaddr_in6* sain6 = reinterpret_cast<const sockaddr_in6*>(m_storage);
    char buf[INET6_ADDRSTRLEN];
    // The brackets keep the colons of the address apart from the one before the port.
    ret.assign("[");
    if (inet_ntop(AF_INET6, &sain6->sin6_addr, buf, sizeof(buf)))
      ret.append(buf);
    else
      ret.append("<unknown>");
    ret.append_format("]:{}", ntohs(sain6->sin6_port));
    break;
  }

  case AF_UNIX:
  {
    const sockaddr_un* sun = reinterpret_cast<const sockaddr_un*>(m_storage);
    // The length is bounded because a path that fills sun_path completely may come without a
    // terminator.
    ret.assign(sun->sun_path, static_cast<u32>(strnlen(sun->sun_path, sizeof(sun->sun_path))));
    break;
  }

  default:
    ret.assign("<unknown>");
    break;
  }

  return ret;
}

// Longer input is cut to the storage size. The rest of the storage is zeroed, so no bytes of an
// earlier, longer address stay behind.
void SocketAddress::SetFromSockaddr(const void* sa, size_t length)
{
  m_length = static_cast<u32>(std::min(sizeof(m_storage), length));
  std::memcpy(m_storage, sa, m_length);
  std::memset(m_storage + m_length, 0, sizeof(m_storage) - m_length);
}

bool SocketAddress::IsIPAddress() const
{
  const sa_family_t family = reinterpret_cast<const sockaddr*>(m_storage)->sa_family;
  return (m_length > 0 && (family == AF_INET || family == AF_INET6));
}

SocketAddress SocketAddress::FromIPv4(const u8 address[4], u16 port)
{
  SocketAddress ret;
  sockaddr_in* sain = reinterpret_cast<sockaddr_in*>(ret.m_storage);
  sain->sin_family = AF_INET;
  sain->sin_port = htons(port);
  std::memcpy(&sain->sin_addr, address, 4);
  ret.m_length = sizeof(sockaddr_in);
  return ret;
}

// Reverses FromIPv4(). For an unset address or another family it returns false and leaves both
// outputs untouched.
bool SocketAddress::GetIPv4(u8 address[4], u16* port) const
{
  const sockaddr_in* sain = reinterpret_cast<const sockaddr_in*>(m_storage);
  if (m_length < sizeof(sockaddr_in) || sain->sin_family != AF_INET)
    return false;
  std::memcpy(address, &sain->sin_addr, 4);
  *port = ntohs(sain->sin_port);
  return true;
}

//////////////////////////////////////////////////////////////////////////
// BaseSocket
//////////////////////////////////////////////////////////////////////////

BaseSocket::BaseSocket(SocketMultiplexer& multiplexer, int descriptor) : m_owner(multiplexer), m_fd(descriptor) {}

// Closes nothing: the closing methods of the derived classes release the descriptor and then set
// m_fd to -1.
BaseSocket::~BaseSocket() = default;

//////////////////////////////////////////////////////////////////////////
// ListenSocket
//////////////////////////////////////////////////////////////////////////

ListenSocket::ListenSocket(SocketMultiplexer& multiplexer, ClientSocketFactory factory, int descriptor)
    : BaseSocket(multiplexer, descriptor), m_factory(std::move(factory))
{
  // The address is read back from the kernel instead of being taken from the caller, so a listener
  // bound to port 0 reports the port it was really given.
  sockaddr_storage sa;
  socklen_t sa_len = sizeof(sa);
  if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&sa), &sa_len) == 0)
    m_bound_addr.SetFromSockaddr(&sa, sa_len);
}

ListenSocket::~ListenSocket() = default;

// A second call returns at once because m_fd is already -1. The descriptor is closed last: once
// closed, its number can be handed to a new socket, and the poll entry and map entry must be gone
// by then.
void ListenSocket::Close()
{
  if (m_fd < 0)
    return;

  // Unregistering may drop the multiplexer's reference, which can be the last one.
  const std::shared_ptr<BaseSocket> self = weak_from_this().lock();
  m_owner.SetNotificationMask(this, m_fd, 0);
  m_owner.RemoveOpenSocket(this);
  close(m_fd);
  m_fd = -1;
}

void ListenSocket::OnReadEvent()
{
  // Takes one connection per event. poll() reports the listener again while others are waiting, so
  // they are picked up on later rounds.
  const int new_fd = accept(m_fd, nullptr, nullptr);
  if (new_fd < 0)
  {
    Error error;
    error.SetSocket(errno);
    ERROR_LOG("accept() returned {}", error.GetDescription());
    return;
  }

  // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is set
  // for each client. A blocking client could stall the whole poll loop.
  if (!SetNonBlocking(new_fd))
  {
    Error error;
    error.SetSocket(errno);
    ERROR_LOG("Failed to set just-connected socket to nonblocking: {}", error.GetDescription());
    close(new_fd);
    return;
  }

  // A factory can refuse a connection by returning null. The descriptor is then closed here, so
  // the factory must not close it as well.
  std::shared_ptr<StreamSocket> client = m_factory(m_owner, new_fd);
  if (!client)
  {
    close(new_fd);
    return;
  }

  // Refused and failed connections have returned by now, so they are not counted.
  m_accepted_count++;
  client->InitialSetup();
}

void ListenSocket::OnWriteEvent()
{
  // The listener is registered for POLLIN only, so a write event is logged as unexpected and
  // otherwise ignored.
  ERROR_LOG("Unexpected OnWriteEvent() in ListenSocket {}", m_bound_addr.ToString());
}

void ListenSocket::OnHangupEvent()
{
  ERROR_LOG("Unexpected OnHangupEvent() in ListenSocket {}", m_bound_addr.ToString());
}

//////////////////////////////////////////////////////////////////////////
// StreamSocket
//////////////////////////////////////////////////////////////////////////

StreamSocket::StreamSocket(SocketMultiplexer& multiplexer, int descriptor) : BaseSocket(multiplexer, descriptor)
{
  // Both addresses are captured once, so they can still be logged after the descriptor is closed.
  sockaddr_storage sa;
  socklen_t sa_len = sizeof(sa);
  if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&sa), &sa_len) == 0)
    m_local_addr.SetFromSockaddr(&sa, sa_len);

  // getsockname() has overwritten sa_len with the size of the local address, so the full capacity
  // must be restored before the next call.
  sa_len = sizeof(sa);
  if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&sa), &sa_len) == 0)
    m_remote_addr.SetFromSockaddr(&sa, sa_len);
}

StreamSocket::~StreamSocket() = default;

// Protocol 0 lets the kernel choose the default for the family, which is what Unix sockets need.
int StreamSocket::GetSocketProtocolForAddress(const SocketAddress& sa)
{
  return sa.IsIPAddress() ? IPPROTO_TCP : 0;
}

bool StreamSocket::IsConnected() const
{
  std::lock_guard lock(m_mutex);
  return m_is_open;
}

// Must run after construction, because shared_from_this() needs an owning shared_ptr. The socket
// enters the map before its poll entry exists; in the other order a poll on another thread could
// report a descriptor that the map does not know.
void StreamSocket::InitialSetup()
{
  m_owner.AddClientSocket(shared_from_this());
  m_owner.SetNotificationMask(this, m_fd, POLLIN);

  std::lock_guard lock(m_mutex);
  OnConnected();
}

// A result of 0 means either that no data is waiting or that the connection has just closed or was
// closed before. IsConnected() tells these apart.
size_t StreamSocket::Read(void* buffer, size_t size)
{
  std::lock_guard lock(m_mutex);
  if (!m_is_open)
    return 0;

  const ssize_t len = recv(m_fd, buffer, size, 0);
  if (len <= 0)
  {
    if (len < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return 0;
    // recv() returns 0 when the peer has shut down its side and does not set errno then. Clearing
    // it makes CloseWithError() report a close by the peer instead of an old error code.
    if (len == 0)
      errno = 0;
    CloseWithError();
    return 0;
  }

  return static_cast<size_t>(len);
}

// May send fewer bytes than asked, and 0 when the kernel's buffer is full. Nothing is kept for
// later, so the caller has to offer the rest again.
size_t StreamSocket::Write(const void* buffer, size_t size)
{
  std::lock_guard lock(m_mutex);
  if (!m_is_open)
    return 0;

  // A peer that has gone must not raise SIGPIPE in this process.
  const ssize_t len = send(m_fd, buffer, size, MSG_NOSIGNAL);
  if (len <= 0)
  {
    if (len < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return 0;
    if (len == 0)
      errno = 0;
    CloseWithError();
    return 0;
  }

  return static_cast<size_t>(len);
}

// Sends the buffers in order with one system call. The result counts bytes across all of them and
// can end inside one: with lengths 10 and 20, a result of 15 means that 5 bytes of the second were
// sent.
size_t StreamSocket::WriteVector(const void** buffers, const size_t* buffer_lengths, size_t num_buffers)
{
  std::lock_guard lock(m_mutex);
  if (!m_is_open || num_buffers == 0)
    return 0;

  std::vector<iovec> iov(num_buffers);
  for (size_t i = 0; i < num_buffers; i++)
  {
    // iovec also serves reading calls and so has no const pointer; sendmsg() does not write
    // through it.
    iov[i].iov_base = const_cast<void*>(buffers[i]);
    iov[i].iov_len = buffer_lengths[i];
  }

  msghdr msg = {};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = num_buffers;
  const ssize_t len = sendmsg(m_fd, &msg, MSG_NOSIGNAL);
  if (len < 0)
  {
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      CloseWithError();
    return 0;
  }

  return static_cast<size_t>(len);
}

void StreamSocket::Close()
{
  // Declared before the lock guard so that it is destroyed after it: the mutex is a member and
  // must be unlocked before the last reference can go. With no shared owner, lock() gives null
  // instead of throwing.
  const std::shared_ptr<BaseSocket> self = weak_from_this().lock();
  std::lock_guard lock(m_mutex);
  if (!m_is_open)
    return;

  // Ends both directions of the connection itself, even if another descriptor still refers to it.
  shutdown(m_fd, SHUT_RDWR);
  CloseConnection(Error::CreateString("Connection explicitly closed."));
}

void StreamSocket::CloseWithError()
{
  // Saved first, because the calls below may change errno. Callers may already hold m_mutex, which
  // is recursive, so locking it again is allowed.
  const int code = errno;
  const std::shared_ptr<BaseSocket> self = weak_from_this().lock();
  std::lock_guard lock(m_mutex);
  if (!m_is_open)
    return;

  Error error;
  if (code != 0)
    error.SetSocket(code);
  else
    error.SetStringView("Connection closed by peer.");
  CloseConnection(error);
}

void StreamSocket::OnHangupEvent()
{
  const std::shared_ptr<BaseSocket> self = weak_from_this().lock();
  std::lock_guard lock(m_mutex);
  if (!m_is_open)
    return;

  CloseConnection(Error::CreateString("Connection closed by peer."));
}

// Callers hold m_mutex, a reference to the socket, and have checked m_is_open. Both multiplexer
// calls need the old descriptor, so they come before it is closed and reset. OnDisconnected() runs
// last, when the socket already counts as closed, so calling Close() or Write() from it does
// nothing.
void StreamSocket::CloseConnection(const Error& error)
{
  m_owner.SetNotificationMask(this, m_fd, 0);
  m_owner.RemoveClientSocket(this);
  close(m_fd);
  m_fd = -1;
  m_is_open = false;
  OnDisconnected(error);
}

void StreamSocket::OnReadEvent()
{
  std::lock_guard lock(m_mutex);
  // Events are gathered before they are dispatched, so an earlier handler or another thread may
  // have closed this socket in between.
  if (m_is_open)
    OnRead();
}

// This class queues no outgoing data, and InitialSetup() asks for POLLIN only.
void StreamSocket::OnWriteEvent() {}

bool StreamSocket::SetNagleBuffering(bool enabled, Error* error)
{
  std::lock_guard lock(m_mutex);
  if (!m_local_addr.IsIPAddress())
  {
    Error::SetStringView(error, "Attempting to disable nagle on a non-IP socket.");
    return false;
  }

  // The option turns buffering off, so the value is inverted: enabled gives 0. On a closed socket
  // m_fd is -1, and the call fails with an error.
  const int value = enabled ? 0 : 1;
  if (setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0)
  {
    Error::SetSocket(error, "setsockopt(TCP_NODELAY) failed: ", errno);
    return false;
  }

  return true;
}

//////////////////////////////////////////////////////////////////////////
// BufferedStreamSocket
//////////////////////////////////////////////////////////////////////////

BufferedStreamSocket::BufferedStreamSocket(SocketMultiplexer& multiplexer, int descriptor, size_t receive_buffer_size,
                                           size_t send_buffer_size)
    : StreamSocket(multiplexer, descriptor), m_rx_buffer(receive_buffer_size), m_tx_buffer(send_buffer_size)
{
}

BufferedStreamSocket::~BufferedStreamSocket() = default;

// The acquire, release, read and write methods below take no lock themselves. Holding this one
// across such a sequence keeps the event handlers from moving buffer contents meanwhile. The mutex
// is recursive, so calls that lock it again still work.
std::unique_lock<std::recursive_mutex> BufferedStreamSocket::GetLock()
{
  return std::unique_lock<std::recursive_mutex>(m_mutex);
}

// Shows the unread bytes without consuming them: offset 10 and length 30 give bytes 10 to 39. The
// span must not be kept past the next receive, which may move the data.
std::span<const u8> BufferedStreamSocket::AcquireReadBuffer() const
{
  return std::span<const u8>(m_rx_buffer.data() + m_rx_offset, m_rx_length);
}

void BufferedStreamSocket::ReleaseReadBuffer(size_t bytes_read)
{
  DebugAssert(bytes_read <= m_rx_length);
  bytes_read = std::min(bytes_read, m_rx_length);
  m_rx_length -= bytes_read;
  // Once all is consumed the offset returns to 0, which frees the whole buffer without a move.
  // Releasing 10 of 30 bytes at offset 0 leaves 20 at offset 10; releasing those 20 resets both
  // values.
  m_rx_offset = (m_rx_length == 0) ? 0 : (m_rx_offset + bytes_read);
}

// Returns all the free space behind the queued bytes, which may be more than wanted. With 100
// bytes, offset 40 and length 30, a request for 40 does not fit behind the data, so it is moved to
// the front and 70 bytes are returned. A request for 80 gives an empty span, or those 70 bytes if
// allow_smaller is set.
std::span<u8> BufferedStreamSocket::AcquireWriteBuffer(size_t wanted_bytes, bool allow_smaller)
{
  if (!m_is_open)
    return {};

  const size_t size = m_tx_buffer.size();
  if ((m_tx_offset + m_tx_length + wanted_bytes) > size)
  {
    if ((m_tx_length + wanted_bytes) > size && !allow_smaller)
      return {};
    CompactSendBuffer();
  }

  const size_t start = m_tx_offset + m_tx_length;
  return std::span<u8>(m_tx_buffer.data() + start, size - start);
}

// Adds the bytes written into the acquired span to the queue. Without commit they wait there, so
// several pieces can go out in one send.
void BufferedStreamSocket::ReleaseWriteBuffer(size_t bytes_written, bool commit)
{
  if (!m_is_open)
    return;

  DebugAssert((m_tx_offset + m_tx_length + bytes_written) <= m_tx_buffer.size());
  m_tx_length += bytes_written;
  if (!commit || m_tx_length == 0)
    return;

  // POLLOUT is requested only for bytes the kernel did not take; a socket with room is writable
  // nearly all the time and would wake each poll. The result of SendCommitted() is tested first
  // because after a failure the descriptor is gone.
  if (SendCommitted() && m_tx_length > 0)
    m_owner.SetNotificationMask(this, m_fd, POLLIN | POLLOUT);
}

// Returns false only if the socket was closed by an error; true may still mean that nothing was
// sent. With 100 bytes queued at offset 0 and 60 taken, 40 remain at offset 60.
bool BufferedStreamSocket::SendCommitted()
{
  const ssize_t res = send(m_fd, m_tx_buffer.data() + m_tx_offset, m_tx_length, MSG_NOSIGNAL);
  if (res < 0)
  {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return true;
    CloseWithError();
    return false;
  }

  const size_t sent = static_cast<size_t>(res);
  m_tx_length -= sent;
  m_tx_offset = (m_tx_length == 0) ? 0 : (m_tx_offset + sent);
  return true;
}

void BufferedStreamSocket::CompactSendBuffer()
{
  if (m_tx_offset == 0)
    return;
  // Source and target can overlap, so memmove() is needed.
  if (m_tx_length > 0)
    std::memmove(m_tx_buffer.data(), m_tx_buffer.data() + m_tx_offset, m_tx_length);
  m_tx_offset = 0;
}

// Reads from the receive buffer, not from the socket. A close by the peer leaves the buffer alone,
// so bytes that arrived earlier can still be read, while an explicit Close() empties it.
size_t BufferedStreamSocket::Read(void* buffer, size_t size)
{
  const size_t count = std::min(size, m_rx_length);
  if (count == 0)
    return 0;
  std::memcpy(buffer, m_rx_buffer.data() + m_rx_offset, count);
  ReleaseReadBuffer(count);
  return count;
}

// Returns how many bytes were queued, not how many were sent. When the buffer lacks room only the
// first part is taken, and the caller keeps the rest.
size_t BufferedStreamSocket::Write(const void* buffer, size_t size)
{
  if (!m_is_open)
    return 0;

  if ((m_tx_offset + m_tx_length + size) > m_tx_buffer.size())
    CompactSendBuffer();

  const size_t space = m_tx_buffer.size() - (m_tx_offset + m_tx_length);
  const size_t count = std::min(size, space);
  if (count > 0)
    std::memcpy(m_tx_buffer.data() + m_tx_offset + m_tx_length, buffer, count);
  // Called even when nothing fitted, so that a full buffer still gets a chance to drain.
  ReleaseWriteBuffer(count, true);
  return count;
}

size_t BufferedStreamSocket::WriteVector(const void** buffers, const size_t* buffer_lengths, size_t num_buffers)
{
  if (!m_is_open || num_buffers == 0)
    return 0;

  size_t total = 0;
  for (size_t i = 0; i < num_buffers; i++)
    total += buffer_lengths[i];
  if ((m_tx_offset + m_tx_length + total) > m_tx_buffer.size())
    CompactSendBuffer();

  size_t copied = 0;
  for (size_t i = 0; i < num_buffers; i++)
  {
    // m_tx_length grows only in ReleaseWriteBuffer() below, so the bytes copied by this loop are
    // subtracted separately. The last buffer taken may be cut short.
    const size_t space = m_tx_buffer.size() - (m_tx_offset + m_tx_length + copied);
    const size_t count = std::min(buffer_lengths[i], space);
    if (count == 0)
      break;
    std::memcpy(m_tx_buffer.data() + m_tx_offset + m_tx_length + copied, buffers[i], count);
    copied += count;
  }

  ReleaseWriteBuffer(copied, true);
  return copied;
}

void BufferedStreamSocket::Close()
{
  // The base method can drop the multiplexer's reference, and the fields below are written after
  // it returns, so a reference is held here too.
  const std::shared_ptr<BaseSocket> self = weak_from_this().lock();
  std::lock_guard lock(m_mutex);
  StreamSocket::Close();
  m_rx_offset = 0;
  m_rx_length = 0;
  // Bytes still queued for sending are discarded.
  m_tx_offset = 0;
  m_tx_length = 0;
}

void BufferedStreamSocket::OnReadEvent()
{
  std::lock_guard lock(m_mutex);
  if (!m_is_open)
    return;

  for (;;)
  {
    const size_t used = m_rx_offset + m_rx_length;
    const size_t space = m_rx_buffer.size() - used;
    // The unconsumed bytes reach the end of the buffer. The receive buffer must therefore be at
    // least as large as the longest piece OnRead() waits for before consuming.
    if (space == 0)
    {
      ERROR_LOG("Receive buffer overflow, dropping client {}.", m_remote_addr.ToString());
      errno = 0;
      CloseWithError();
      return;
    }

    const ssize_t res = recv(m_fd, m_rx_buffer.data() + used, space, 0);
    if (res <= 0)
    {
      if (res < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
      if (res == 0)
        errno = 0;
      CloseWithError();
      return;
    }

    m_rx_length += static_cast<size_t>(res);
    // The handler may consume some, all or none of the bytes, and may also close the socket, so
    // the state is checked again afterwards.
    OnRead();

    // Go on only when the unconsumed bytes reach the end of the buffer and moving them frees space.
    if (!m_is_open || m_rx_offset == 0 || (m_rx_offset + m_rx_length) < m_rx_buffer.size())
      return;

    // With 100 bytes, offset 80 and length 20, the 20 bytes move to the front and the next recv()
    // has room for 80.
    if (m_rx_length > 0)
      std::memmove(m_rx_buffer.data(), m_rx_buffer.data() + m_rx_offset, m_rx_length);
    m_rx_offset = 0;
  }
}

void BufferedStreamSocket::OnWriteEvent()
{
  std::lock_guard lock(m_mutex);
  if (!m_is_open)
    return;

  // Older bytes go out before OnWrite() can add more. A false result means the socket is closed,
  // so the handler is skipped.
  if (m_tx_length > 0 && !SendCommitted())
    return;

  OnWrite();

  // OnWrite() may have closed the socket or queued more data. POLLOUT is dropped only when the
  // queue is empty, otherwise the next poll continues sending.
  if (m_is_open && m_tx_length == 0)
    m_owner.SetNotificationMask(this, m_fd, POLLIN);
}

void BufferedStreamSocket::OnWrite() {}

//////////////////////////////////////////////////////////////////////////
// DatagramSocket
//////////////////////////////////////////////////////////////////////////

DatagramSocket::DatagramSocket(int fd) : m_fd(fd) {}

// Unlike the stream sockets, this object owns its descriptor for its whole life.
DatagramSocket::~DatagramSocket()
{
  close(m_fd);
}

std::unique_ptr<DatagramSocket> DatagramSocket::Create(const SocketAddress& bind_address, Error* error)
{
  if (!bind_address.IsIPAddress())
  {
    Error::SetStringView(error, "Datagram sockets need an IP address.");
    return {};
  }

  const int family = reinterpret_cast<const sockaddr*>(bind_address.GetData())->sa_family;
  const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0)
  {
    Error::SetSocket(error, "socket() failed: ", errno);
    return {};
  }

  // The object takes over the descriptor at once, so each early return below closes it through the
  // destructor.
  std::unique_ptr<DatagramSocket> ret(new DatagramSocket(fd));
  if (!SetNonBlocking(fd))
  {
    Error::SetSocket(error, "Failed to set non-blocking mode: ", errno);
    return {};
  }
  if (bind(fd, static_cast<const sockaddr*>(bind_address.GetData()), bind_address.GetLength()) != 0)
  {
    Error::SetSocket(error, "bind() failed: ", errno);
    return {};
  }

  // Reads back the real address, which matters when the caller asked for port 0.
  sockaddr_storage local = {};
  socklen_t local_len = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0)
  {
    Error::SetSocket(error, "getsockname() failed: ", errno);
    return {};
  }
  ret->m_local_addr.SetFromSockaddr(&local, local_len);
  return ret;
}

// Finds the local address the system would use to reach the remote one, without sending a packet.
// The port in the result belongs to the temporary socket, which is closed before returning.
std::optional<SocketAddress> DatagramSocket::GetRouteAddress(const SocketAddress& remote, Error* error)
{
  if (!remote.IsIPAddress())
  {
    Error::SetStringView(error, "Datagram sockets need an IP address.");
    return std::nullopt;
  }

  const int fd =
      socket(reinterpret_cast<const sockaddr*>(remote.GetData())->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0)
  {
    Error::SetSocket(error, "socket() failed: ", errno);
    return std::nullopt;
  }

  // Connecting a datagram socket only picks the route.
  std::optional<SocketAddress> ret;
  sockaddr_storage local = {};
  socklen_t local_len = sizeof(local);
  if (connect(fd, static_cast<const sockaddr*>(remote.GetData()), remote.GetLength()) != 0)
    Error::SetSocket(error, "connect() failed: ", errno);
  else if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0)
    Error::SetSocket(error, "getsockname() failed: ", errno);
  else
    ret.emplace().SetFromSockaddr(&local, local_len);
  close(fd);
  return ret;
}

// Unlike ReceiveFrom(), a send that would block also counts as an error and gives -1.
ssize_t DatagramSocket::SendTo(const SocketAddress& to, std::span<const u8> data, Error* error)
{
  const ssize_t res =
      sendto(m_fd, data.data(), data.size(), MSG_NOSIGNAL, static_cast<const sockaddr*>(to.GetData()), to.GetLength());
  if (res < 0)
  {
    Error::SetSocket(error, "sendto() failed: ", errno);
    return -1;
  }
  return res;
}

// Returns 0 when nothing is waiting, and also for an empty datagram. A datagram longer than the
// buffer is cut and its remainder lost. The sender's address is written only when a datagram was
// received.
ssize_t DatagramSocket::ReceiveFrom(std::span<u8> buffer, SocketAddress* from, Error* error)
{
  sockaddr_storage source = {};
  socklen_t source_len = sizeof(source);
  const ssize_t res =
      recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&source), &source_len);
  if (res < 0)
  {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return 0;
    Error::SetSocket(error, "recvfrom() failed: ", errno);
    return -1;
  }
  if (from)
    from->SetFromSockaddr(&source, source_len);
  return res;
}

bool DatagramSocket::WaitForData(u32 milliseconds)
{
  pollfd pfd = {m_fd, POLLIN, 0};
  // poll() takes a signed timeout and waits forever on a negative one, so large values are capped:
  // 0xFFFFFFFF would otherwise become -1.
  return poll(&pfd, 1, static_cast<int>(std::min<u32>(milliseconds, INT32_MAX))) > 0 && (pfd.revents & POLLIN);
}

//////////////////////////////////////////////////////////////////////////
// SocketMultiplexer
//////////////////////////////////////////////////////////////////////////

SocketMultiplexer::SocketMultiplexer() = default;

SocketMultiplexer::~SocketMultiplexer()
{
  // Closing sockets calls back into the socket map and the poll entries, so the array is freed
  // only afterwards. It comes from realloc() and so needs free().
  CloseAll();
  std::free(m_pollfds);
}

std::unique_ptr<SocketMultiplexer> SocketMultiplexer::Create(Error* error)
{
  if (!PlatformMisc::InitializeSocketSupport(error))
    return {};

  return std::unique_ptr<SocketMultiplexer>(new SocketMultiplexer());
}

std::shared_ptr<ListenSocket> SocketMultiplexer::InternalCreateListenSocket(const SocketAddress& address,
                                                                            ListenSocket::ClientSocketFactory factory,
                                                                            Error* error)
{
  const int fd = socket(reinterpret_cast<const sockaddr*>(address.GetData())->sa_family, SOCK_STREAM,
                        StreamSocket::GetSocketProtocolForAddress(address));
  if (fd < 0)
  {
    Error::SetSocket(error, "socket() failed: ", errno);
    return {};
  }

  const int reuse = 1;
  // Allows binding to a port that still has old connections in TIME_WAIT. The listener can work
  // without it, so a failure is only logged.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0)
  {
    Error reuse_error;
    reuse_error.SetSocket(errno);
    WARNING_LOG("Failed to set SO_REUSEADDR: {}", reuse_error.GetDescription());
  }

  if (bind(fd, static_cast<const sockaddr*>(address.GetData()), address.GetLength()) != 0)
  {
    Error::SetSocket(error, "bind() failed: ", errno);
    close(fd);
    return {};
  }

  if (listen(fd, 5) != 0)
  {
    Error::SetSocket(error, "listen() failed: ", errno);
    close(fd);
    return {};
  }

  // A client can vanish between poll() and accept(), and a blocking accept() would then hang the
  // poll loop.
  if (!SetNonBlocking(fd))
  {
    Error::SetSocket(error, "ioctlsocket() failed: ", errno);
    close(fd);
    return {};
  }

  std::shared_ptr<ListenSocket> ret = std::make_shared<ListenSocket>(*this, std::move(factory), fd);
  // Enters the map before the poll entry is made, so a reported descriptor can be looked up.
  AddOpenSocket(ret);
  SetNotificationMask(ret.get(), fd, POLLIN);
  return ret;
}

std::shared_ptr<StreamSocket> SocketMultiplexer::InternalConnectStreamSocket(const SocketAddress& address,
                                                                             ListenSocket::ClientSocketFactory factory,
                                                                             Error* error)
{
  const int fd = socket(reinterpret_cast<const sockaddr*>(address.GetData())->sa_family, SOCK_STREAM,
                        StreamSocket::GetSocketProtocolForAddress(address));
  if (fd < 0)
  {
    Error::SetSocket(error, "socket() failed: ", errno);
    return {};
  }

  // The socket is still in blocking mode, so this waits until the connection is made or fails, and
  // no half-finished connect has to be tracked.
  if (connect(fd, static_cast<const sockaddr*>(address.GetData()), address.GetLength()) != 0)
  {
    Error::SetSocket(error, "connect() failed: ", errno);
    close(fd);
    return {};
  }

  if (!SetNonBlocking(fd))
  {
    Error::SetSocket(error, "ioctlsocket() failed: ", errno);
    close(fd);
    return {};
  }

  std::shared_ptr<StreamSocket> ret = factory(*this, fd);
  if (!ret)
  {
    close(fd);
    return {};
  }

  ret->InitialSetup();
  // The connected handler may already have closed the socket. The caller then gets null, although
  // no error was set here.
  if (!ret->IsConnected())
    ret.reset();

  return ret;
}

// Changes, adds or removes a poll entry. A mask of 0 only marks the entry as free with descriptor
// -1, which poll() skips; other entries keep their index.
void SocketMultiplexer::SetNotificationMask(BaseSocket* socket, int descriptor, u32 events)
{
  std::lock_guard lock(m_pollfd_lock);
  for (size_t i = 0; i < m_pollfd_count; i++)
  {
    if (m_pollfds[i].fd != descriptor)
      continue;

    if (events != 0)
      m_pollfds[i].events = static_cast<short>(events);
    else
      m_pollfds[i].fd = -1;
    return;
  }

  if (events == 0)
    return;

  // Reuses the first free entry, else appends. With descriptors 5, -1, 7, a new descriptor 9 goes
  // to index 1 and the count stays 3; without the gap it would go to index 3 and the count would
  // become 4.
  size_t index = m_pollfd_count;
  for (size_t i = 0; i < m_pollfd_count; i++)
  {
    if (m_pollfds[i].fd < 0)
    {
      index = i;
      break;
    }
  }

  if (index == m_pollfd_capacity)
  {
    // Doubles the capacity, with 1 as the first step: 0, 1, 2, 4, 8.
    const size_t new_capacity = std::max<size_t>(m_pollfd_capacity * 2, 1);
    pollfd* new_fds = static_cast<pollfd*>(std::realloc(m_pollfds, sizeof(pollfd) * new_capacity));
    if (!new_fds)
      Panic("Memory allocation failed.");
    for (size_t i = m_pollfd_capacity; i < new_capacity; i++)
      new_fds[i] = pollfd{-1, 0, 0};
    m_pollfds = new_fds;
    m_pollfd_capacity = new_capacity;
  }

  m_pollfds[index] = pollfd{descriptor, static_cast<short>(events), 0};
  m_pollfd_count = std::max(m_pollfd_count, index + 1);
}

void SocketMultiplexer::AddOpenSocket(std::shared_ptr<BaseSocket> socket)
{
  std::lock_guard lock(m_sockets_lock);
  // Read before the move, which leaves the local pointer empty.
  const int fd = socket->GetDescriptor();
  m_open_sockets.emplace(fd, std::move(socket));
}

void SocketMultiplexer::AddClientSocket(std::shared_ptr<BaseSocket> socket)
{
  AddOpenSocket(std::move(socket));
  // Listeners share the map with clients, so clients are counted separately; the atomic counter
  // can be read without the map lock.
  m_client_count.fetch_add(1, std::memory_order_acq_rel);
}

void SocketMultiplexer::RemoveOpenSocket(BaseSocket* socket)
{
  // The map's reference is dropped outside the locks: it may be the last one.
  std::shared_ptr<BaseSocket> reference;
  {
    std::lock_guard pollfd_lock(m_pollfd_lock);
    std::lock_guard sockets_lock(m_sockets_lock);
    // The lookup uses the socket's current descriptor, so this must run before the descriptor is
    // reset.
    const auto iter = m_open_sockets.find(socket->GetDescriptor());
    Assert(iter != m_open_sockets.end());
    reference = std::move(iter->second);
    m_open_sockets.erase(iter);

    // Trims free entries at the end only. If 7 is released from 5, -1, 7, the count falls from 3
    // to 1; a gap in the middle stays until it is reused.
    while (m_pollfd_count > 0 && m_pollfds[m_pollfd_count - 1].fd < 0)
      m_pollfd_count--;
  }
}

// Only for sockets added through AddClientSocket(), otherwise the count drops too far.
void SocketMultiplexer::RemoveClientSocket(BaseSocket* socket)
{
  DebugAssert(m_client_count.load() > 0);
  m_client_count.fetch_sub(1, std::memory_order_acq_rel);
  RemoveOpenSocket(socket);
}

bool SocketMultiplexer::HasAnyOpenSockets() const
{
  std::lock_guard lock(m_sockets_lock);
  return !m_open_sockets.empty();
}

bool SocketMultiplexer::HasAnyClientSockets() const
{
  return m_client_count.load(std::memory_order_acquire) > 0;
}

size_t SocketMultiplexer::GetClientSocketCount() const
{
  return m_client_count.load(std::memory_order_acquire);
}

size_t SocketMultiplexer::GetPollEntryCount() const
{
  std::lock_guard lock(m_pollfd_lock);
  // Includes free entries that lie between used ones, so it can exceed the number of registered
  // sockets.
  return m_pollfd_count;
}

int SocketMultiplexer::GetPollEntryIndex(int descriptor) const
{
  std::lock_guard lock(m_pollfd_lock);
  for (size_t i = 0; i < m_pollfd_count; i++)
  {
    if (m_pollfds[i].fd == descriptor)
      return static_cast<int>(i);
  }
  return -1;
}

// Returns false on a timeout or error. With no entries it also returns false, at once and without
// waiting, so a caller that loops must pause by itself.
bool SocketMultiplexer::PollEventsWithTimeout(u32 milliseconds)
{
  struct Event
  {
    std::shared_ptr<BaseSocket> socket;
    short revents;
  };

  // Most polls report one or two sockets; more spill to the heap.
  static constexpr size_t INLINE_EVENTS = 16;
  std::array<Event, INLINE_EVENTS> inline_events;
  std::vector<Event> heap_events;
  Event* events = inline_events.data();
  size_t event_count = 0;

  {
    // Held during poll() as well, because SetNotificationMask() on another thread could reallocate
    // the array while the kernel uses it.
    std::unique_lock pollfd_lock(m_pollfd_lock);
    if (m_pollfd_count == 0)
      return false;

    const int timeout = static_cast<int>(std::min<u32>(milliseconds, INT32_MAX));
    const int res = poll(m_pollfds, static_cast<nfds_t>(m_pollfd_count), timeout);
    if (res < 1)
      return false;

    // The result of poll() is the number of entries with events, so it bounds the list: 16 still
    // fit inline, 17 go to the heap.
    if (static_cast<size_t>(res) > INLINE_EVENTS)
    {
      heap_events.resize(static_cast<size_t>(res));
      events = heap_events.data();
    }

    std::lock_guard sockets_lock(m_sockets_lock);
    for (size_t i = 0; i < m_pollfd_count && event_count < static_cast<size_t>(res); i++)
    {
      pollfd& pfd = m_pollfds[i];
      if (pfd.revents == 0)
        continue;

      const short revents = pfd.revents;
      pfd.revents = 0;
      if (pfd.fd < 0)
        continue;

      const auto iter = m_open_sockets.find(pfd.fd);
      if (iter == m_open_sockets.end())
      {
        ERROR_LOG("Attempting to look up unknown socket {}, this should never happen.", pfd.fd);
        continue;
      }

      // The copied reference keeps the socket alive until its turn, even if an earlier handler
      // closes it.
      events[event_count].socket = iter->second;
      events[event_count].revents = revents;
      event_count++;
    }
  }

  for (size_t i = 0; i < event_count; i++)
  {
    BaseSocket* socket = events[i].socket.get();
    const short revents = events[i].revents;
    // An error or hangup goes to its handler alone; read and write bits set along with it are not
    // dispatched.
    if (revents & (POLLERR | POLLHUP))
    {
      socket->OnHangupEvent();
    }
    else
    {
      if (revents & POLLIN)
        socket->OnReadEvent();
      // The read handler may have closed the socket just before, so write handlers must check the
      // open state themselves.
      if (revents & POLLOUT)
        socket->OnWriteEvent();
    }
    // Drops the reference now, so a closed socket need not outlive the remaining handlers.
    events[i].socket.reset();
  }

  return true;
}

// Takes the first socket afresh in each round, because Close() changes the map and would
// invalidate an iterator. The lock is released before Close(), which needs it to remove the entry.
// The loop ends only if each Close() removes its socket; sockets opened meanwhile are closed too.
void SocketMultiplexer::CloseAll()
{
  for (;;)
  {
    std::shared_ptr<BaseSocket> socket;
    {
      std::lock_guard lock(m_sockets_lock);
      if (m_open_sockets.empty())
        break;
      socket = m_open_sockets.begin()->second;
    }
    socket->Close();
  }
}
