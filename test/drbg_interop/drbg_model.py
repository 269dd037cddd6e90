"""CTR_DRBG, Hash_DRBG and HMAC_DRBG of NIST SP 800-90A (sections 10.2.1, 10.1.1, 10.1.2) written
from the standard over python3-pycryptodome's AES, SHA and HMAC, as the independent side of the
differential runs.

One case a line on standard input:
  kind algo df pr pers entropy nonce reseed_entropy reseed_adin entropy1 adin1 entropy2 adin2 outlen
kind is CTR, HASH or HMAC; algo AES-128/192/256 or SHA1/224/256/384/512; byte strings in hex, '-'
for none. Without prediction resistance the optional reseed runs before two generate requests
with adin1 and adin2; with it, each request first reseeds with entropyN and adinN. The second
request's output is written in hex, one line per case.
"""
import sys

from Cryptodome.Cipher import AES
from Cryptodome.Hash import HMAC, SHA1, SHA224, SHA256, SHA384, SHA512

DIGESTS = {'SHA1': SHA1, 'SHA224': SHA224, 'SHA256': SHA256, 'SHA384': SHA384, 'SHA512': SHA512}


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


class CtrDrbg:
    def __init__(self, keylen, df, entropy, nonce, pers):
        self.keylen, self.df, self.seedlen = keylen, df, keylen + 16
        self.key, self.v = bytes(keylen), bytes(16)
        if df:
            seed = self.block_cipher_df(entropy + nonce + pers, self.seedlen)
        else:
            seed = xor(entropy, pers.ljust(self.seedlen, b'\0'))
        self.update(seed)

    @staticmethod
    def encrypt(key, block):
        return AES.new(key, AES.MODE_ECB).encrypt(block)

    def next_v(self):
        self.v = ((int.from_bytes(self.v, 'big') + 1) % (1 << 128)).to_bytes(16, 'big')

    def update(self, data):  # CTR_DRBG_Update, 10.2.1.2
        temp = b''
        while len(temp) < self.seedlen:
            self.next_v()
            temp += self.encrypt(self.key, self.v)
        temp = xor(temp[:self.seedlen], data)
        self.key, self.v = temp[:self.keylen], temp[self.keylen:]

    def bcc(self, key, data):  # 10.3.3
        chain = bytes(16)
        for i in range(0, len(data), 16):
            chain = self.encrypt(key, xor(chain, data[i:i + 16]))
        return chain

    def block_cipher_df(self, data, n):  # 10.3.2
        s = len(data).to_bytes(4, 'big') + n.to_bytes(4, 'big') + data + b'\x80'
        s += bytes(-len(s) % 16)
        key, temp, i = bytes(range(self.keylen)), b'', 0
        while len(temp) < self.keylen + 16:
            temp += self.bcc(key, i.to_bytes(4, 'big') + bytes(12) + s)
            i += 1
        key, x, temp = temp[:self.keylen], temp[self.keylen:self.keylen + 16], b''
        while len(temp) < n:
            x = self.encrypt(key, x)
            temp += x
        return temp[:n]

    def reseed(self, entropy, adin):
        if self.df:
            self.update(self.block_cipher_df(entropy + adin, self.seedlen))
        else:
            self.update(xor(entropy, adin.ljust(self.seedlen, b'\0')))

    def generate(self, n, adin):
        if adin:
            adin = self.block_cipher_df(adin, self.seedlen) if self.df else adin.ljust(
                self.seedlen, b'\0')
            self.update(adin)
        else:
            adin = bytes(self.seedlen)
        out = b''
        while len(out) < n:
            self.next_v()
            out += self.encrypt(self.key, self.v)
        self.update(adin)
        return out[:n]


class HashDrbg:
    def __init__(self, md, entropy, nonce, pers):
        self.md = DIGESTS[md]
        self.seedlen = 55 if self.md.digest_size <= 32 else 111
        self.v = self.hash_df(entropy + nonce + pers)
        self.c = self.hash_df(b'\0' + self.v)
        self.counter = 1

    def h(self, data):
        return self.md.new(data).digest()

    def hash_df(self, data):  # 10.3.1
        temp, i = b'', 1
        while len(temp) < self.seedlen:
            temp += self.h(bytes([i]) + (8 * self.seedlen).to_bytes(4, 'big') + data)
            i += 1
        return temp[:self.seedlen]

    def add(self, *terms):
        total = sum(int.from_bytes(t, 'big') if isinstance(t, bytes) else t for t in terms)
        return (total % (1 << (8 * self.seedlen))).to_bytes(self.seedlen, 'big')

    def reseed(self, entropy, adin):
        self.v = self.hash_df(b'\1' + self.v + entropy + adin)
        self.c = self.hash_df(b'\0' + self.v)
        self.counter = 1

    def generate(self, n, adin):
        if adin:
            self.v = self.add(self.v, self.h(b'\2' + self.v + adin))
        data, out = self.v, b''
        while len(out) < n:
            out += self.h(data)
            data = self.add(data, 1)
        self.v = self.add(self.v, self.h(b'\3' + self.v), self.c, self.counter)
        self.counter += 1
        return out[:n]


class HmacDrbg:
    def __init__(self, md, entropy, nonce, pers):
        self.md = DIGESTS[md]
        self.key, self.v = bytes(self.md.digest_size), b'\1' * self.md.digest_size
        self.update(entropy + nonce + pers)

    def mac(self, key, data):
        return HMAC.new(key, data, self.md).digest()

    def update(self, data):  # HMAC_DRBG_Update, 10.1.2.2
        self.key = self.mac(self.key, self.v + b'\0' + data)
        self.v = self.mac(self.key, self.v)
        if data:
            self.key = self.mac(self.key, self.v + b'\1' + data)
            self.v = self.mac(self.key, self.v)

    def reseed(self, entropy, adin):
        self.update(entropy + adin)

    def generate(self, n, adin):
        if adin:
            self.update(adin)
        out = b''
        while len(out) < n:
            self.v = self.mac(self.key, self.v)
            out += self.v
        self.update(adin)
        return out[:n]


def run(fields):
    kind, algo, df, pr = fields[0], fields[1], fields[2] == '1', fields[3] == '1'
    pers, ent, nonce, rent, rad, e1, a1, e2, a2 = (
        b'' if f == '-' else bytes.fromhex(f) for f in fields[4:13])
    n = int(fields[13])
    if kind == 'CTR':
        d = CtrDrbg({'AES-128': 16, 'AES-192': 24, 'AES-256': 32}[algo], df, ent, nonce, pers)
    elif kind == 'HASH':
        d = HashDrbg(algo, ent, nonce, pers)
    else:
        d = HmacDrbg(algo, ent, nonce, pers)
    if pr:
        d.reseed(e1, a1)
        d.generate(n, b'')
        d.reseed(e2, a2)
        return d.generate(n, b'')
    if rent:
        d.reseed(rent, rad)
    d.generate(n, a1)
    return d.generate(n, a2)


for line in sys.stdin:
    if line.strip():
        print(run(line.split()).hex())
