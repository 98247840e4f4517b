#!/usr/bin/env python3
"""Far end of the isolated test network (run by UdpPingIsolated.sh in a namespace of its own).

Answers echo requests the way the address they were sent to says, and logs every echo request and UDP
datagram that reaches it, so the script can check what went over the link.
Usage: UdpPingIsolated.py LOG_FILE
"""
import select
import socket
import struct
import sys
import threading

# address -> (answer, delay in seconds)
ANSWERS = {
    "10.213.0.2": ("reply", 0.0),
    "10.213.0.3": ("reply", 0.25),
    "10.213.0.4": ("reply", 1.0),
    "10.213.0.5": ("reply", 2.0),
    "10.213.0.6": ("reply", 3.0),
    "10.213.0.7": ("unreachable", 0.0),
    "10.213.0.8": ("other-sequence", 0.0),
    "10.213.0.9": ("time-exceeded", 0.0),
}


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def with_checksum(message):
    message = message[:2] + b"\0\0" + message[4:]
    return message[:2] + struct.pack("!H", checksum(message)) + message[4:]


def well_formed(icmp):
    """The request as the add-in builds it."""
    return (
        len(icmp) == 52
        and checksum(icmp) == 0
        and icmp[1] == 0
        and struct.unpack("<H", icmp[6:8])[0] == 3489
        and icmp[12:20] == b"\0" * 8
        and icmp[20:52] == b"E" * 32
    )


def answer(icmp_socket, kind, datagram, header_length, source):
    icmp = datagram[header_length:]
    if kind == "reply":
        message = b"\0\0" + icmp[2:]
    elif kind == "other-sequence":
        sequence = (struct.unpack("<H", icmp[6:8])[0] + 1) & 0xFFFF
        message = b"\0\0" + icmp[2:6] + struct.pack("<H", sequence) + icmp[8:]
    else:
        # The error quotes the request's IP header and the first 8 bytes of its ICMP message.
        kind_code = b"\x03\x01" if kind == "unreachable" else b"\x0b\x00"
        message = kind_code + b"\0" * 6 + datagram[: header_length + 8]
    icmp_socket.sendto(with_checksum(message), (source, 0))


def main():
    log = open(sys.argv[1], "a", buffering=1)
    icmp_socket = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    udp_socket = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP)
    print("ready", file=log)
    while True:
        readable, _, _ = select.select([icmp_socket, udp_socket], [], [])
        for s in readable:
            datagram = s.recv(65535)
            header_length = (datagram[0] & 0x0F) * 4
            ttl = datagram[8]
            source = socket.inet_ntoa(datagram[12:16])
            destination = socket.inet_ntoa(datagram[16:20])
            payload = datagram[header_length:]
            if s is udp_socket:
                port = struct.unpack("!H", payload[2:4])[0]
                print("udp dst=%s dport=%d data=%s" % (destination, port, payload[8:].hex()), file=log)
                continue
            if payload[0] != 8:
                continue
            good = well_formed(payload)
            print("echo dst=%s ttl=%d well-formed=%d" % (destination, ttl, good), file=log)
            kind, delay = ANSWERS.get(destination, (None, 0))
            if kind is None or not good:
                continue
            threading.Timer(delay, answer, (icmp_socket, kind, datagram, header_length, source)).start()


if __name__ == "__main__":
    main()
