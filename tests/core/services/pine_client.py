#!/usr/bin/env python3
"""A PINE client as other programs write one: struct packing over a Unix-domain socket.

pine_client.py SOCKET VERSION SERIAL WORD_AT_0x100
Run by the PINE server tests against a booted, paused test program. Exits 0 when every check passes.
"""
import socket
import struct
import sys


def request(sock, opcode, args=b""):
    sock.sendall(struct.pack("<IB", 5 + len(args), opcode) + args)
    header = recv_exact(sock, 4)
    (size,) = struct.unpack("<I", header)
    body = recv_exact(sock, size - 4)
    return body[0], body[1:]


def recv_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise RuntimeError("the server closed the connection")
        data += chunk
    return data


def check(what, got, expected):
    if got != expected:
        print(f"pine_client: {what}: got {got!r}, expected {expected!r}")
        sys.exit(1)


def main():
    path, version, serial, word = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(10)
    sock.connect(path)

    check("MsgVersion", request(sock, 0x08), (0, version.encode() + b"\0"))
    check("MsgStatus", request(sock, 0x0F), (0, struct.pack("<I", 1)))
    check("MsgID", request(sock, 0x0C), (0, serial.encode() + b"\0"))
    check("MsgRead32", request(sock, 0x02, struct.pack("<I", 0x80000100)), (0, struct.pack("<I", word)))
    check("MsgWrite32", request(sock, 0x06, struct.pack("<II", 0x80000200, 0x12345678)), (0, b""))
    check("MsgRead16", request(sock, 0x01, struct.pack("<I", 0x80000202)), (0, struct.pack("<H", 0x1234)))
    check("MsgRead8 of an I/O register", request(sock, 0x00, struct.pack("<I", 0x1F801000)), (0xFF, b"\0"))
    check("MsgGameVersion", request(sock, 0x0E), (0xFF, b""))

    # Many requests in one send are answered in order.
    batch = b"".join(struct.pack("<IBI", 9, 0x02, 0x80000100) for _ in range(100))
    sock.sendall(batch)
    replies = recv_exact(sock, 9 * 100)
    check("batch", replies, struct.pack("<IBI", 9, 0, word) * 100)

    sock.close()
    print("pine_client: all checks passed")


if __name__ == "__main__":
    main()
