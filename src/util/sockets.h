#pragma once

#include "common/small_string.h"
#include "common/types.h"

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

struct pollfd;

class Error;
class SocketMultiplexer;
class StreamSocket;

// An IPv4, IPv6 or Unix-domain socket address, kept in the platform's own layout.
class SocketAddress
{
public:
  enum class Type
  {
    IPv4 = 1,
    IPv6 = 2,
    Unix = 3,
  };

  static constexpr size_t STORAGE_SIZE = 128;

  // The port is ignored for Unix paths.
  static std::optional<SocketAddress> Parse(Type type, const char* text, u32 port, Error* error);

  // An IPv4 address from its four bytes in network order and a port.
  static SocketAddress FromIPv4(const u8 address[4], u16 port);

  SmallString ToString() const;
  void SetFromSockaddr(const void* sa, size_t length);
  bool IsIPAddress() const;

  // The four address bytes in network order and the port; false when this is no IPv4 address.
  bool GetIPv4(u8 address[4], u16* port) const;

  const void* GetData() const { return m_storage; }
  u32 GetLength() const { return m_length; }

private:
  alignas(8) u8 m_storage[STORAGE_SIZE] = {};
  u32 m_length = 0;
};

// Owned through shared references; the multiplexer keeps one while the socket is registered.
class BaseSocket : public std::enable_shared_from_this<BaseSocket>
{
  friend SocketMultiplexer;

public:
  BaseSocket(SocketMultiplexer& multiplexer, int descriptor);
  virtual ~BaseSocket();

  int GetDescriptor() const { return m_fd; }

  virtual void Close() = 0;

protected:
  virtual void OnReadEvent() = 0;
  virtual void OnWriteEvent() = 0;
  virtual void OnHangupEvent() = 0;

  SocketMultiplexer& m_owner;
  int m_fd;
};

class ListenSocket final : public BaseSocket
{
  friend SocketMultiplexer;

public:
  // Makes the client object for an accepted descriptor; an empty result refuses the connection.
  using ClientSocketFactory = std::function<std::shared_ptr<StreamSocket>(SocketMultiplexer& multiplexer, int fd)>;

  ListenSocket(SocketMultiplexer& multiplexer, ClientSocketFactory factory, int descriptor);
  ~ListenSocket() override;

  const SocketAddress& GetLocalAddress() const { return m_bound_addr; }
  u32 GetConnectionsAccepted() const { return m_accepted_count; }

  void Close() override;

protected:
  void OnReadEvent() override;
  void OnWriteEvent() override;
  void OnHangupEvent() override;

private:
  ClientSocketFactory m_factory;
  SocketAddress m_bound_addr;
  u32 m_accepted_count = 0;
};

// A connected stream socket that reports its life through callbacks, each run under the socket's lock.
class StreamSocket : public BaseSocket
{
  friend SocketMultiplexer;
  friend ListenSocket;

public:
  StreamSocket(SocketMultiplexer& multiplexer, int descriptor);
  ~StreamSocket() override;

  static int GetSocketProtocolForAddress(const SocketAddress& sa);

  const SocketAddress& GetLocalAddress() const { return m_local_addr; }
  const SocketAddress& GetRemoteAddress() const { return m_remote_addr; }
  bool IsConnected() const;

  // Unbuffered transfers: the count moved, 0 when nothing could be (a failure closes the socket).
  size_t Read(void* buffer, size_t size);
  size_t Write(const void* buffer, size_t size);
  size_t WriteVector(const void** buffers, const size_t* buffer_lengths, size_t num_buffers);

  void Close() override;

  bool SetNagleBuffering(bool enabled, Error* error = nullptr);

protected:
  void OnReadEvent() override;
  void OnWriteEvent() override;
  void OnHangupEvent() override;

  virtual void OnConnected() = 0;
  virtual void OnDisconnected(const Error& error) = 0;
  virtual void OnRead() = 0;

  // Closes after a failed transfer or a peer that closed, with the error of the current errno.
  void CloseWithError();

  SocketAddress m_local_addr = {};
  SocketAddress m_remote_addr = {};
  mutable std::recursive_mutex m_mutex;
  bool m_is_open = true;

private:
  void InitialSetup();
  void CloseConnection(const Error& error);
};

// A stream socket with fixed-size receive and send buffers. Outside a callback, hold GetLock() around the buffer
// operations.
class BufferedStreamSocket : public StreamSocket
{
public:
  BufferedStreamSocket(SocketMultiplexer& multiplexer, int descriptor, size_t receive_buffer_size,
                       size_t send_buffer_size);
  ~BufferedStreamSocket() override;

  std::unique_lock<std::recursive_mutex> GetLock();

  std::span<const u8> AcquireReadBuffer() const;
  void ReleaseReadBuffer(size_t bytes_read);
  std::span<u8> AcquireWriteBuffer(size_t wanted_bytes, bool allow_smaller = false);
  void ReleaseWriteBuffer(size_t bytes_written, bool commit = true);

  size_t Read(void* buffer, size_t size);
  size_t Write(const void* buffer, size_t size);
  size_t WriteVector(const void** buffers, const size_t* buffer_lengths, size_t num_buffers);

  // Committed bytes not yet sent.
  size_t GetPendingSendBytes() const { return m_tx_length; }

  void Close() override;

protected:
  void OnReadEvent() override;
  void OnWriteEvent() override;

  // After the send buffer drained, partly or wholly.
  virtual void OnWrite();

private:
  // One send of the committed bytes; false when it closed the socket.
  bool SendCommitted();
  void CompactSendBuffer();

  std::vector<u8> m_rx_buffer;
  size_t m_rx_offset = 0;
  size_t m_rx_length = 0;
  std::vector<u8> m_tx_buffer;
  size_t m_tx_offset = 0;
  size_t m_tx_length = 0;
};

// A non-blocking UDP socket over IPv4 or IPv6, used on its own (not through a multiplexer) by one thread at a time.
class DatagramSocket
{
public:
  ~DatagramSocket();

  DatagramSocket(const DatagramSocket&) = delete;
  DatagramSocket& operator=(const DatagramSocket&) = delete;

  // Bound to the address (port 0 takes a free port); null with the error set on failure.
  static std::unique_ptr<DatagramSocket> Create(const SocketAddress& bind_address, Error* error);

  // The local address that routes to the remote one, as a socket connected there would be given; nothing is sent.
  static std::optional<SocketAddress> GetRouteAddress(const SocketAddress& remote, Error* error);

  int GetDescriptor() const { return m_fd; }
  const SocketAddress& GetLocalAddress() const { return m_local_addr; }

  // One datagram: the bytes sent, or -1 with the error set.
  ssize_t SendTo(const SocketAddress& to, std::span<const u8> data, Error* error = nullptr);

  // One waiting datagram into the buffer (a longer one is cut to the buffer): its length, 0 when none waits (an
  // empty datagram also reads as 0), -1 with the error set on failure.
  ssize_t ReceiveFrom(std::span<u8> buffer, SocketAddress* from, Error* error = nullptr);

  // Waits up to the time-out for a datagram to read; true when one waits.
  bool WaitForData(u32 milliseconds);

private:
  explicit DatagramSocket(int fd);

  int m_fd;
  SocketAddress m_local_addr = {};
};

// Owns every open socket and waits for events on all of them with one poll.
class SocketMultiplexer
{
  friend BaseSocket;
  friend ListenSocket;
  friend StreamSocket;
  friend BufferedStreamSocket;

public:
  ~SocketMultiplexer();

  // Null with the error set when the multiplexer cannot be created.
  static std::unique_ptr<SocketMultiplexer> Create(Error* error);

  template<typename T>
  std::shared_ptr<ListenSocket> CreateListenSocket(const SocketAddress& address, Error* error)
  {
    return InternalCreateListenSocket(
        address,
        [](SocketMultiplexer& mux, int fd) -> std::shared_ptr<StreamSocket> { return std::make_shared<T>(mux, fd); },
        error);
  }

  template<typename T>
  std::shared_ptr<T> ConnectStreamSocket(const SocketAddress& address, Error* error)
  {
    return std::static_pointer_cast<T>(InternalConnectStreamSocket(
        address,
        [](SocketMultiplexer& mux, int fd) -> std::shared_ptr<StreamSocket> { return std::make_shared<T>(mux, fd); },
        error));
  }

  std::shared_ptr<ListenSocket> InternalCreateListenSocket(const SocketAddress& address,
                                                           ListenSocket::ClientSocketFactory factory, Error* error);
  std::shared_ptr<StreamSocket> InternalConnectStreamSocket(const SocketAddress& address,
                                                            ListenSocket::ClientSocketFactory factory, Error* error);

  bool HasAnyOpenSockets() const;
  bool HasAnyClientSockets() const;
  size_t GetClientSocketCount() const;

  // Waits up to the time-out for socket events and handles them; true when any descriptor had events. With no
  // socket registered it returns at once, without a system call.
  bool PollEventsWithTimeout(u32 milliseconds);

  void CloseAll();

  // For tests: poll entries in use, and the entry that holds the descriptor (-1 when none).
  size_t GetPollEntryCount() const;
  int GetPollEntryIndex(int descriptor) const;

private:
  SocketMultiplexer();

  void SetNotificationMask(BaseSocket* socket, int descriptor, u32 events);
  void AddOpenSocket(std::shared_ptr<BaseSocket> socket);
  void AddClientSocket(std::shared_ptr<BaseSocket> socket);
  void RemoveOpenSocket(BaseSocket* socket);
  void RemoveClientSocket(BaseSocket* socket);

  mutable std::mutex m_pollfd_lock;
  pollfd* m_pollfds = nullptr;
  size_t m_pollfd_count = 0;
  size_t m_pollfd_capacity = 0;

  mutable std::mutex m_sockets_lock;
  std::unordered_map<int, std::shared_ptr<BaseSocket>> m_open_sockets;
  std::atomic_size_t m_client_count{0};
};
