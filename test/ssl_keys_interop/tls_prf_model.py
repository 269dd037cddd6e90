#!/usr/bin/python3
# A model of the TLS 1.0-1.2 and SSL 3.0 key derivations (RFC 2246 section 5, RFC 5246 section
# 5, RFC 7627, RFC 5705, RFC 6101 section 6.2 and 5.6.9) over pycryptodome's hashes and HMAC.
# One request per line on standard input, one hex answer per line on standard output:
#   prf <digest> <secret> <seed> <length>       (digest md5-sha1, sha256 or sha384)
#   ssl3_master <premaster> <client random> <server random>
#   ssl3_key_block <master> <server random> <client random> <length>
#   ssl3_finished <messages> <sender> <master>
#   hash <digest> <data>                         (md5-sha1: MD5 ∥ SHA-1)
#   expand_label <digest> <secret> <label> <context> <length>   (RFC 8446 HKDF-Expand-Label)
import sys

from Cryptodome.Hash import HMAC, MD5, SHA1, SHA256, SHA384

HASHES = {"md5": MD5, "sha1": SHA1, "sha256": SHA256, "sha384": SHA384}


def p_hash(mod, secret, seed, length):
    out = b""
    a = seed
    while len(out) < length:
        a = HMAC.new(secret, a, digestmod=mod).digest()
        out += HMAC.new(secret, a + seed, digestmod=mod).digest()
    return out[:length]


def prf(digest, secret, seed, length):
    if digest == "md5-sha1":
        half = (len(secret) + 1) // 2
        s1, s2 = secret[:half], secret[len(secret) - half:]
        a = p_hash(MD5, s1, seed, length)
        b = p_hash(SHA1, s2, seed, length)
        return bytes(x ^ y for x, y in zip(a, b))
    return p_hash(HASHES[digest], secret, seed, length)


def ssl3_master(pre, cr, sr):
    out = b""
    for salt in (b"A", b"BB", b"CCC"):
        inner = SHA1.new(salt + pre + cr + sr).digest()
        out += MD5.new(pre + inner).digest()
    return out


def ssl3_key_block(ms, sr, cr, length):
    out = b""
    i = 1
    while len(out) < length:
        salt = bytes([64 + i]) * i
        inner = SHA1.new(salt + ms + sr + cr).digest()
        out += MD5.new(ms + inner).digest()
        i += 1
    return out[:length]


def ssl3_finished(msgs, sender, ms):
    pad1, pad2 = b"\x36", b"\x5c"
    md5_in = MD5.new(msgs + sender + ms + pad1 * 48).digest()
    sha_in = SHA1.new(msgs + sender + ms + pad1 * 40).digest()
    return MD5.new(ms + pad2 * 48 + md5_in).digest() + SHA1.new(ms + pad2 * 40 + sha_in).digest()


def expand_label(mod, secret, label, context, length):
    full = b"tls13 " + label
    info = length.to_bytes(2, "big") + bytes([len(full)]) + full + bytes([len(context)]) + context
    out, t, i = b"", b"", 1
    while len(out) < length:
        t = HMAC.new(secret, t + info + bytes([i]), digestmod=mod).digest()
        out += t
        i += 1
    return out[:length]


def h(x):
    return bytes.fromhex(x) if x != "-" else b""


for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    if f[0] == "prf":
        r = prf(f[1], h(f[2]), h(f[3]), int(f[4]))
    elif f[0] == "ssl3_master":
        r = ssl3_master(h(f[1]), h(f[2]), h(f[3]))
    elif f[0] == "ssl3_key_block":
        r = ssl3_key_block(h(f[1]), h(f[2]), h(f[3]), int(f[4]))
    elif f[0] == "ssl3_finished":
        r = ssl3_finished(h(f[1]), h(f[2]), h(f[3]))
    elif f[0] == "expand_label":
        r = expand_label(HASHES[f[1]], h(f[2]), h(f[3]), h(f[4]), int(f[5]))
    elif f[0] == "hash":
        if f[1] == "md5-sha1":
            r = MD5.new(h(f[2])).digest() + SHA1.new(h(f[2])).digest()
        else:
            r = HASHES[f[1]].new(h(f[2])).digest()
    else:
        raise SystemExit("unknown request " + f[0])
    print(r.hex())
