#!/usr/bin/python3
# An independent model of SSL 3.0 record protection over pycryptodome (RFC 6101 section 5.2.3):
# the MAC hash(secret || pad_2 || hash(secret || pad_1 || seq || type || length || data)), then
# CBC encryption with padding of which only the last byte (its length, below the block size) is
# defined, or no cipher at all. One protected direction per run.
#
# Input, one line each: first "suite key iv macsecret" (hex fields, "-" for none), then
# operations, answered one line each:
#   seal TYPE PLAINTEXT [FILL PADLEN [BADMAC]]  -> the whole record in hex; the padding is PADLEN
#                                                  bytes of FILL then the length byte
#   open RECORD                                 -> "ok TYPE PLAINTEXT" or "bad"
# Sequence numbers start at 0 and count every operation.
import sys

from Cryptodome.Cipher import AES, ARC4, DES3
from Cryptodome.Hash import MD5, SHA1

SUITES = {
    # name: (cipher module or None, block size, digest)
    "aes-sha1": (AES, 16, SHA1),
    "aes-md5": (AES, 16, MD5),
    "3des-sha1": (DES3, 8, SHA1),
    "rc4-md5": (ARC4, 1, MD5),
    "null-sha1": (None, 1, SHA1),
    "null-md5": (None, 1, MD5),
    # Blocks of 8 bytes passed through unchanged: the padding without a cipher.
    "ident8-sha1": (None, 8, SHA1),
}
VERSION = b"\x03\x00"


def unhex(s):
    return b"" if s == "-" else bytes.fromhex(s)


class Direction:
    def __init__(self, suite, key, iv, secret):
        self.cipher, self.block, self.digest = SUITES[suite]
        self.key, self.chain, self.secret = unhex(key), unhex(iv), unhex(secret)
        self.seq = 0
        size = self.digest.digest_size
        self.npad = (48 // size) * size
        # The stream cipher's key stream runs on from record to record.
        self.stream = ARC4.new(self.key) if self.cipher is ARC4 else None

    def mac(self, ctype, data):
        inner = self.digest.new(self.secret + b"\x36" * self.npad + self.seq.to_bytes(8, "big")
                                + bytes([ctype]) + len(data).to_bytes(2, "big") + data).digest()
        return self.digest.new(self.secret + b"\x5c" * self.npad + inner).digest()

    def crypt(self, data, enc):
        if self.cipher is None:
            return data
        if self.stream is not None:
            return self.stream.encrypt(data) if enc else self.stream.decrypt(data)
        c = self.cipher.new(self.key, self.cipher.MODE_CBC, self.chain)
        out = c.encrypt(data) if enc else c.decrypt(data)
        # The IV runs on from record to record.
        self.chain = (out if enc else data)[-self.block:]
        return out

    def seal(self, ctype, plain, fill, padlen, flaw):
        content = plain + self.mac(ctype, plain)
        if flaw == "BADMAC":
            content = content[:-1] + bytes([content[-1] ^ 1])
        if self.block > 1:
            if padlen is None:
                padlen = self.block - 1 - len(content) % self.block
            content += bytes([fill]) * padlen + bytes([padlen])
        body = self.crypt(content, True)
        self.seq += 1
        return bytes([ctype]) + VERSION + len(body).to_bytes(2, "big") + body

    def open(self, rec):
        ctype, body = rec[0], rec[5:]
        pt = self.crypt(body, False)
        if self.block > 1:
            p = pt[-1]
            if p >= self.block:
                return None
            pt = pt[:-p - 1]
        size = self.digest.digest_size
        if len(pt) < size:
            return None
        pt, tag = pt[:-size], pt[-size:]
        ok = self.mac(ctype, pt) == tag
        return (ctype, pt) if ok else None


def main():
    lines = sys.stdin.read().split("\n")
    if not lines or not lines[0]:
        return 0
    d = Direction(*lines[0].split())
    out = []
    for line in lines[1:]:
        f = line.split()
        if not f:
            continue
        if f[0] == "seal":
            fill = int(f[3], 16) if len(f) > 3 else 0
            padlen = int(f[4]) if len(f) > 4 else None
            flaw = f[5] if len(f) > 5 else None
            out.append(d.seal(int(f[1]), unhex(f[2]), fill, padlen, flaw).hex())
        else:
            r = d.open(unhex(f[1]))
            d.seq += 1
            out.append("bad" if r is None else "ok %d %s" % (r[0], r[1].hex() or "-"))
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
