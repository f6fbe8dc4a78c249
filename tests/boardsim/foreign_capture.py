#!/usr/bin/env python3
"""Rewrites a usbmon pcapng as another program would have captured it: a
big-endian libpcap file of link type 189 (the 48-byte usbmon header), the
bridge moved to device 5, and a mouse (046d:c077, device 3) enumerated first
and reporting on its own endpoint 0x81 between the bridge's packets.

    foreign_capture.py IN.pcapng OUT.pcap
"""
import struct
import sys

LINKTYPE_USB_LINUX = 189


def pcapng_packets(data):
    """The packet bytes of every enhanced packet block (little-endian file)."""
    at = 0
    while at + 12 <= len(data):
        kind, total = struct.unpack_from("<II", data, at)
        if kind == 6:
            captured = struct.unpack_from("<I", data, at + 20)[0]
            yield data[at + 28:at + 28 + captured]
        at += total


def usbmon(urb_id, kind, xfer, ep, dev, flag_setup, flag_data, sec, usec, status, length, setup, payload):
    header = struct.pack(">QBBBBHccqiiII8s", urb_id, ord(kind), xfer, ep, dev, 1, flag_setup, flag_data,
                         sec, usec, status, length, len(payload), setup)
    return header + payload


def big_endian_48(packet, devnum):
    """A packet of ours (little-endian, 64-byte header) as a 48-byte big-endian one."""
    (urb_id, kind, xfer, ep, _dev, bus, fs, fd, sec, usec, status, length, cap, setup) = \
        struct.unpack_from("<QBBBBHccqiiII8s", packet, 0)
    payload = packet[64:64 + cap]
    return usbmon(urb_id, chr(kind), xfer, ep, devnum, fs, fd, sec, usec, status, length, setup, payload), sec, usec


def mouse_enumeration(sec):
    device = bytes([18, 1, 0, 2, 0, 0, 0, 8, 0x6d, 0x04, 0x77, 0xc0, 0, 0x72, 1, 2, 0, 1])
    setup = bytes([0x80, 6, 0, 1, 0, 0, 18, 0])
    return [usbmon(0x9000, "S", 2, 0x80, 3, b"\0", b"<", sec, 0, -115, 18, setup, b""),
            usbmon(0x9000, "C", 2, 0x80, 3, b"-", b"\0", sec, 1, 0, 18, bytes(8), device)]


def main(source, target):
    with open(source, "rb") as f:
        packets = list(pcapng_packets(f.read()))
    records = []
    first_sec = struct.unpack_from("<q", packets[0], 16)[0]
    records += [(p, first_sec, i) for i, p in enumerate(mouse_enumeration(first_sec))]
    for n, packet in enumerate(packets):
        rewritten, sec, usec = big_endian_48(packet, 5)
        records.append((rewritten, sec, usec))
        if n % 10 == 9:  # the mouse moves: its own IN endpoint 0x81 on device 3
            records.append((usbmon(0x9100 + n, "S", 1, 0x81, 3, b"-", b"<", sec, usec, -115, 4, bytes(8), b""),
                            sec, usec))
            records.append((usbmon(0x9100 + n, "C", 1, 0x81, 3, b"-", b"\0", sec, usec, 0, 4, bytes(8),
                                   bytes([0, 1, 0xff, 0])), sec, usec))
    with open(target, "wb") as f:
        f.write(struct.pack(">IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, LINKTYPE_USB_LINUX))
        for record, sec, usec in records:
            f.write(struct.pack(">IIII", sec, usec, len(record), len(record)))
            f.write(record)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
