#!/usr/bin/python3
# An independent model of TLS 1.0-1.2 record protection over pycryptodome: CBC with
# MAC-then-encrypt (RFC 5246 section 6.2.3.2) or encrypt-then-MAC (RFC 7366), AES-GCM with an
# explicit nonce (RFC 5288) and ChaCha20-Poly1305 (RFC 7905). One protected direction per run.
#
# Input, one line each: first "suite version etm key iv mackey" (hex fields, "-" for none), then
# operations, answered one line each:
#   seal TYPE PLAINTEXT [EXPLICIT [BADPAD|BADMAC]]   -> the whole record in hex
#   open RECORD                                      -> "ok TYPE PLAINTEXT" or "bad"
# Sequence numbers start at 0 and count every operation.
import sys

from Cryptodome.Cipher import AES, ChaCha20_Poly1305
from Cryptodome.Hash import HMAC, SHA1, SHA256, SHA384

DIGESTS = {"sha1": SHA1, "sha256": SHA256, "sha384": SHA384}


def unhex(s):
    return b"" if s == "-" else bytes.fromhex(s)


class Direction:
    def __init__(self, suite, version, etm, key, iv, mackey):
        self.suite = suite
        self.version = int(version, 16)
        self.etm = etm == "1"
        self.key, self.iv, self.mackey = unhex(key), unhex(iv), unhex(mackey)
        self.seq = 0
        if suite.startswith("cbc-"):
            self.digest = DIGESTS[suite.split("-")[1]]
            self.chain = self.iv  # TLS 1.0: the IV runs on from record to record

    def header(self, ctype, length):
        return (self.seq.to_bytes(8, "big") + bytes([ctype]) + self.version.to_bytes(2, "big")
                + length.to_bytes(2, "big"))

    def mac(self, ctype, data):
        return HMAC.new(self.mackey, self.header(ctype, len(data)) + data, self.digest).digest()

    def record(self, ctype, body):
        return bytes([ctype]) + self.version.to_bytes(2, "big") + len(body).to_bytes(2, "big") + body

    def cbc(self, key_iv, data, enc):
        c = AES.new(self.key, AES.MODE_CBC, key_iv)
        return c.encrypt(data) if enc else c.decrypt(data)

    def seal(self, ctype, plain, explicit, flaw):
        if self.suite.startswith("cbc-"):
            explicit_iv = self.version >= 0x0302
            iv = explicit if explicit_iv else self.chain
            content = plain if self.etm else plain + self.mac(ctype, plain)
            if flaw == "BADMAC" and not self.etm:
                content = content[:-1] + bytes([content[-1] ^ 1])
            p = 16 - (len(content) % 16)
            pad = bytes([p - 1]) * p
            if flaw == "BADPAD":
                pad = bytes([p - 1 ^ 0x10]) * (p - 1) + bytes([p - 1]) if p > 1 else bytes([7])
            ct = self.cbc(iv, content + pad, True)
            if not explicit_iv:
                self.chain = ct[-16:]
            body = (iv if explicit_iv else b"") + ct
            if self.etm:
                body += HMAC.new(self.mackey, self.header(ctype, len(body)) + body,
                                 self.digest).digest()
                if flaw == "BADMAC":
                    body = body[:-1] + bytes([body[-1] ^ 1])
        elif self.suite.startswith("gcm"):
            c = AES.new(self.key, AES.MODE_GCM, nonce=self.iv + explicit, mac_len=16)
            c.update(self.header(ctype, len(plain)))
            ct, tag = c.encrypt_and_digest(plain)
            body = explicit + ct + tag
        else:
            nonce = bytes(a ^ b for a, b in zip(self.iv, bytes(4) + self.seq.to_bytes(8, "big")))
            c = ChaCha20_Poly1305.new(key=self.key, nonce=nonce)
            c.update(self.header(ctype, len(plain)))
            ct, tag = c.encrypt_and_digest(plain)
            body = ct + tag
        self.seq += 1
        return self.record(ctype, body)

    def open(self, rec):
        ctype, body = rec[0], rec[5:]
        try:
            if self.suite.startswith("cbc-"):
                size = self.digest.digest_size
                if self.etm:
                    body, tag = body[:-size], body[-size:]
                    if HMAC.new(self.mackey, self.header(ctype, len(body)) + body,
                                self.digest).digest() != tag:
                        return None
                explicit_iv = self.version >= 0x0302
                if explicit_iv:
                    iv, body = body[:16], body[16:]
                else:
                    iv = self.chain
                    self.chain = body[-16:]
                pt = self.cbc(iv, body, False)
                p = pt[-1]
                if pt[-p - 1:] != bytes([p]) * (p + 1):
                    return None
                pt = pt[:-p - 1]
                if not self.etm:
                    pt, tag = pt[:-size], pt[-size:]
                    if self.mac(ctype, pt) != tag:
                        return None
            elif self.suite.startswith("gcm"):
                explicit, ct, tag = body[:8], body[8:-16], body[-16:]
                c = AES.new(self.key, AES.MODE_GCM, nonce=self.iv + explicit, mac_len=16)
                c.update(self.header(ctype, len(ct)))
                pt = c.decrypt_and_verify(ct, tag)
            else:
                ct, tag = body[:-16], body[-16:]
                nonce = bytes(a ^ b for a, b in zip(self.iv, bytes(4) + self.seq.to_bytes(8, "big")))
                c = ChaCha20_Poly1305.new(key=self.key, nonce=nonce)
                c.update(self.header(ctype, len(ct)))
                pt = c.decrypt_and_verify(ct, tag)
            return ctype, pt
        except ValueError:
            return None
        finally:
            self.seq += 1


def main():
    lines = sys.stdin.read().splitlines()
    if not lines:
        return 0
    d = Direction(*lines[0].split())
    out = []
    for line in lines[1:]:
        f = line.split()
        if f[0] == "seal":
            explicit = unhex(f[3]) if len(f) > 3 else b""
            out.append(d.seal(int(f[1]), unhex(f[2]), explicit, f[4] if len(f) > 4 else "").hex())
        else:
            r = d.open(unhex(f[1]))
            out.append("bad" if r is None else "ok %d %s" % (r[0], r[1].hex() or "-"))
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
