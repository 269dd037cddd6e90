#!/usr/bin/env python3
"""The legacy PEM encryption of RFC 1421 through python3-pycryptodome, for the PEM tests.

  pem_peer.py check                      exits 0 when pycryptodome is importable
  pem_peer.py rsa <bits>                 prints a fresh PKCS#1 RSAPrivateKey, hex
  pem_peer.py encode <label> <pass>      hex DER on stdin; prints pycryptodome's encrypted PEM
  pem_peer.py decode <pass>              PEM on stdin; prints "<label>\\n<hex DER>"
  pem_peer.py model <label> <cipher> <pass> <iv hex>
                                         hex DER on stdin; prints the block built here from
                                         pycryptodome's MD5 and block ciphers: the key is
                                         MD5(pass || salt), MD5(prev || pass || salt), ... with
                                         the salt the first 8 IV bytes, one iteration; CBC with
                                         PKCS#7 padding
"""
import base64
import binascii
import sys

try:
    from Cryptodome.Cipher import AES, DES, DES3
    from Cryptodome.Hash import MD5
    from Cryptodome.IO import PEM
    from Cryptodome.PublicKey import RSA
    from Cryptodome.Util.Padding import pad
except ImportError:  # the PyPI package's name
    from Crypto.Cipher import AES, DES, DES3
    from Crypto.Hash import MD5
    from Crypto.IO import PEM
    from Crypto.PublicKey import RSA
    from Crypto.Util.Padding import pad

CIPHERS = {
    "DES-CBC": (DES, 8),
    "DES-EDE3-CBC": (DES3, 24),
    "AES-128-CBC": (AES, 16),
    "AES-192-CBC": (AES, 24),
    "AES-256-CBC": (AES, 32),
}


def bytes_to_key(password, salt, n):
    key, prev = b"", b""
    while len(key) < n:
        prev = MD5.new(prev + password + salt).digest()
        key += prev
    return key[:n]


def model(label, cipher, password, iv, der):
    module, klen = CIPHERS[cipher]
    key = bytes_to_key(password, iv[:8], klen)
    if module is DES3:
        enc = DES3.new(key, DES3.MODE_CBC, iv)
    else:
        enc = module.new(key, module.MODE_CBC, iv)
    body = base64.b64encode(enc.encrypt(pad(der, module.block_size))).decode()
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    return ("-----BEGIN %s-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: %s,%s\n\n%s\n-----END %s-----\n"
            % (label, cipher, binascii.hexlify(iv).decode().upper(), "\n".join(lines), label))


def main():
    cmd = sys.argv[1]
    if cmd == "check":
        return
    if cmd == "rsa":
        key = RSA.generate(int(sys.argv[2]))
        print(key.export_key(format="DER", pkcs=1).hex())
    elif cmd == "encode":
        der = bytes.fromhex(sys.stdin.read().strip())
        sys.stdout.write(PEM.encode(der, sys.argv[2], sys.argv[3].encode()))
        sys.stdout.write("\n")
    elif cmd == "decode":
        der, label, _ = PEM.decode(sys.stdin.read(), sys.argv[2].encode())
        print(label)
        print(der.hex())
    elif cmd == "model":
        der = bytes.fromhex(sys.stdin.read().strip())
        sys.stdout.write(model(sys.argv[2], sys.argv[3], sys.argv[4].encode(),
                               bytes.fromhex(sys.argv[5]), der))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
