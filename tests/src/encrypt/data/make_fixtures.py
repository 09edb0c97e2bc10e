#!/usr/bin/env python3
"""Writes the damaged-container fixtures of the encryption tests into this folder.

Run once; the files are committed, and the tests only read them.
  deep_header.kx6      a KX6 container whose header document nests 1,100 arrays deep
                       (jsoncpp's reader throws past 1,000 levels)
  huge_header_len.bin  4 bytes: the little-endian length 2,000,000,000, a header length that
                       a damaged trailer could claim for a file far shorter
"""
import base64
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def trailer(busi_tag, version, header_length):
    t = bytearray(256)
    struct.pack_into("<i", t, 100, busi_tag)
    struct.pack_into("<i", t, 150, version)
    struct.pack_into("<i", t, 200, header_length)
    return bytes(t)


def deep_header():
    depth = 1100
    doc = '{\n   "video_name" : "deep",\n   "nest" : ' + "[" * depth + "]" * depth + "\n}\n"
    header = base64.b64encode(doc.encode()) + b"\0"
    payload = bytes(range(32))  # two AES blocks of payload: any bytes serve
    return payload + header + trailer(2019, 2001, len(header))


def main():
    with open(os.path.join(HERE, "deep_header.kx6"), "wb") as f:
        f.write(deep_header())
    with open(os.path.join(HERE, "huge_header_len.bin"), "wb") as f:
        f.write(struct.pack("<i", 2000000000))


if __name__ == "__main__":
    main()
