#!/usr/bin/env python3
"""Encrypts passwords the way the previous generation stored them.

    old_password.py KEY.pem  ->  JSON on stdout

KEY.pem is an RSA key from `openssl genrsa 512`. The output holds the
private exponent and modulus in decimal and, for each case, the stored text:
the message bytes (first byte least significant; the most significant byte
counts the bytes to drop from the end) raised to the public exponent with
pow, written as 64 bytes in the XXencode character set. The cases "short"
and "long" hold 63 and 65 bytes instead.
"""
import json
import re
import subprocess
import sys

XX = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def number(text, name):
    block = re.search(name + r":\s*\n((?:\s+[0-9a-f:]+\n)+)", text).group(1)
    return int(re.sub(r"[\s:]", "", block), 16)


def xxencode(data):
    bits = "".join(format(b, "08b") for b in data)
    bits += "0" * (-len(bits) % 6)
    return "".join(XX[int(bits[i:i + 6], 2)] for i in range(0, len(bits), 6))


text = subprocess.run(["openssl", "rsa", "-in", sys.argv[1], "-noout", "-text"],
                      check=True, capture_output=True, text=True).stdout
n = number(text, "modulus")
d = number(text, "privateExponent")
e = int(re.search(r"publicExponent: (\d+)", text).group(1))


def stored(password, filler=3, size=64):
    body = password + bytes([0x20] * filler)
    message = body + bytes([filler + 1])  # the count byte drops filler and itself
    m = int.from_bytes(message, "little")
    assert m < n
    c = pow(m, e, n)
    return xxencode(c.to_bytes(64, "little")[:size] + b"\x01" * max(0, size - 64))


cases = {
    "plain": ["geheim1", stored(b"geheim1")],
    "ansi": ["p\u00e4sswort", stored("p\u00e4sswort".encode("cp1252"))],
    "no filler": ["abc", stored(b"abc", filler=0)],
    "short": ["", stored(b"geheim1", size=63)],
    "long": ["", stored(b"geheim1", size=65)],
    "trailing junk": ["geheim1", stored(b"geheim1") + " ~not in the set"],
}
json.dump({"exponent": str(d), "modulus": str(n), "cases": cases}, sys.stdout)
