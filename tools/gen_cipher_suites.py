#!/usr/bin/env python3
"""Writes the cipher-suite tables from ssl/cipher_suites.txt and the cipher-string keywords from
ssl/cipher_aliases.txt (the formats are described at the head of each file).

Outputs:
  <out>/ssl/cipher_suites.inc   the rows of the main, TLS 1.3 and signalling tables, as macros
                                TSRL_SSL3_CIPHER_ROWS, TSRL_TLS13_CIPHER_ROWS, TSRL_SSL3_SCSV_ROWS;
  <out>/ssl/cipher_aliases.inc  the keyword rows, in file order.
Each table must be in ascending wire order without repeats, and hold the expected number of rows.
Usage: gen_cipher_suites.py <out dir> <suites file> <aliases file>
"""
import os
import sys

EXPECTED = {"main": 167, "tls13": 7, "scsv": 2}
EXPECTED_ALIASES = 79

KX = {"ANY": "0", "RSA": "SSL_kRSA", "DHE": "SSL_kDHE", "ECDHE": "SSL_kECDHE", "PSK": "SSL_kPSK",
      "GOST": "SSL_kGOST", "SRP": "SSL_kSRP", "RSAPSK": "SSL_kRSAPSK", "ECDHEPSK": "SSL_kECDHEPSK",
      "DHEPSK": "SSL_kDHEPSK", "GOST18": "SSL_kGOST18"}
AUTH = {"ANY": "0", "RSA": "SSL_aRSA", "DSS": "SSL_aDSS", "NULL": "SSL_aNULL", "ECDSA": "SSL_aECDSA",
        "PSK": "SSL_aPSK", "GOST01": "SSL_aGOST01", "SRP": "SSL_aSRP", "GOST12": "SSL_aGOST12"}
ENC = {"ANY": "0", "DES": "SSL_DES", "3DES": "SSL_3DES", "RC4": "SSL_RC4", "RC2": "SSL_RC2",
       "IDEA": "SSL_IDEA", "eNULL": "SSL_eNULL", "AES128": "SSL_AES128", "AES256": "SSL_AES256",
       "CAMELLIA128": "SSL_CAMELLIA128", "CAMELLIA256": "SSL_CAMELLIA256", "GOST89": "SSL_eGOST2814789CNT",
       "SEED": "SSL_SEED", "AES128GCM": "SSL_AES128GCM", "AES256GCM": "SSL_AES256GCM",
       "AES128CCM": "SSL_AES128CCM", "AES256CCM": "SSL_AES256CCM", "AES128CCM8": "SSL_AES128CCM8",
       "AES256CCM8": "SSL_AES256CCM8", "GOST89CNT12": "SSL_eGOST2814789CNT12",
       "CHACHA20POLY1305": "SSL_CHACHA20POLY1305", "ARIA128GCM": "SSL_ARIA128GCM",
       "ARIA256GCM": "SSL_ARIA256GCM", "MAGMA": "SSL_MAGMA", "KUZNYECHIK": "SSL_KUZNYECHIK"}
MAC = {"ANY": "0", "MD5": "SSL_MD5", "SHA1": "SSL_SHA1", "GOST94": "SSL_GOST94",
       "GOST89MAC": "SSL_GOST89MAC", "SHA256": "SSL_SHA256", "SHA384": "SSL_SHA384", "AEAD": "SSL_AEAD",
       "GOST12": "SSL_GOST12_256", "GOST89MAC12": "SSL_GOST89MAC12", "MAGMAOMAC": "SSL_MAGMAOMAC",
       "KUZNYECHIKOMAC": "SSL_KUZNYECHIKOMAC"}
# (min_tls, max_tls, min_dtls, max_dtls)
VERSIONS = {"R1": ("0x300", "0x303", "0x100", "0xfefd"),
            "R2": ("0x301", "0x303", "0x100", "0xfefd"),
            "R3": ("0x303", "0x303", "0xfefd", "0xfefd"),
            "R4": ("0x300", "0x302", "0x100", "0xfeff"),
            "R5": ("0x301", "0x303", "0", "0"),
            "R6": ("0x303", "0x303", "0", "0"),
            "R7": ("0x304", "0x304", "0", "0"),
            "-": ("0", "0", "0", "0")}
ALIAS_FIELDS = ("kx", "auth", "enc", "mac", "min_tls", "strength")


def fail(path, lineno, msg):
    sys.exit(f"{path}:{lineno}: {msg}")


def lookup(table, key, path, lineno, what):
    if key not in table:
        fail(path, lineno, f"unknown {what} {key!r}")
    return table[key]


def parse_suites(path):
    tables = {k: [] for k in EXPECTED}
    names = set()
    stdnames = set()
    current = None
    for lineno, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if line in EXPECTED:
            current = tables[line]
            continue
        if current is None:
            fail(path, lineno, "row before a section line")
        cols = line.split()
        if len(cols) != 11:
            fail(path, lineno, f"expected 11 columns, got {len(cols)}")
        wire, name, std, kx, auth, enc, mac, ver, strength, alg2, bits = cols
        wire_value = int(wire, 16)
        if current and wire_value <= current[-1]["wire"]:
            fail(path, lineno, f"wire value {wire} not ascending")
        if name in names:
            fail(path, lineno, f"name {name} repeated")
        names.add(name)
        if std != "-":
            if std in stdnames:
                fail(path, lineno, f"standard name {std} repeated")
            stdnames.add(std)
        auth_c = " | ".join(lookup(AUTH, a, path, lineno, "authentication") for a in auth.split("+"))
        sb, ab = bits.split("/")
        current.append({
            "wire": wire_value, "name": name, "std": None if std == "-" else std,
            "kx": lookup(KX, kx, path, lineno, "key exchange"), "auth": auth_c,
            "enc": lookup(ENC, enc, path, lineno, "cipher"), "mac": lookup(MAC, mac, path, lineno, "MAC"),
            "ver": lookup(VERSIONS, ver, path, lineno, "version range"),
            "strength": int(strength, 16), "alg2": int(alg2, 16), "sbits": int(sb), "abits": int(ab),
            "valid": ver != "-"})
    for k, n in EXPECTED.items():
        if len(tables[k]) != n:
            sys.exit(f"{path}: table {k} has {len(tables[k])} rows, expected {n}")
    return tables


def parse_mask(text, path, lineno):
    if text.startswith("~"):
        return "~UINT32_C(" + hex(int(text[1:], 16)) + ")"
    return "UINT32_C(" + hex(int(text, 16)) + ")"


def parse_aliases(path):
    rows = []
    seen = set()
    for lineno, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        cols = line.split()
        word, fields = cols[0], {}
        if word in seen:
            fail(path, lineno, f"keyword {word} repeated")
        seen.add(word)
        for c in cols[1:]:
            key, _, value = c.partition("=")
            if key not in ALIAS_FIELDS or key in fields or not value:
                fail(path, lineno, f"bad field {c!r}")
            fields[key] = parse_mask(value, path, lineno)
        if not fields:
            fail(path, lineno, "keyword without a field")
        rows.append((word, fields))
    if len(rows) != EXPECTED_ALIASES:
        sys.exit(f"{path}: {len(rows)} keywords, expected {EXPECTED_ALIASES}")
    return rows


def c_str(s):
    return "nullptr" if s is None else '"' + s + '"'


def suite_row(r):
    v = r["ver"]
    return (f"  {{{1 if r['valid'] else 0}, {c_str(r['name'])}, {c_str(r['std'])}, "
            f"0x0300{r['wire']:04X}U, {r['kx']}, {r['auth']}, {r['enc']}, {r['mac']}, "
            f"{v[0]}, {v[1]}, {v[2]}, {v[3]}, 0x{r['strength']:X}U, 0x{r['alg2']:X}U, "
            f"{r['sbits']}, {r['abits']}}}, \\")


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        if open(path, encoding="utf-8").read() == text:
            return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(out, suites_path, aliases_path):
    tables = parse_suites(suites_path)
    aliases = parse_aliases(aliases_path)
    origin = "Generated by tools/gen_cipher_suites.py from ssl/cipher_suites.txt: do not edit."
    lines = [f"// {origin}"]
    for macro, key in (("TSRL_SSL3_CIPHER_ROWS", "main"), ("TSRL_TLS13_CIPHER_ROWS", "tls13"),
                       ("TSRL_SSL3_SCSV_ROWS", "scsv")):
        lines.append(f"#define {macro} \\")
        lines += [suite_row(r) for r in tables[key]]
        lines.append("")
    write_if_changed(os.path.join(out, "ssl", "cipher_suites.inc"), "\n".join(lines) + "\n")

    origin = "Generated by tools/gen_cipher_suites.py from ssl/cipher_aliases.txt: do not edit."
    lines = [f"// {origin}"]
    for word, f in aliases:
        g = lambda k: f.get(k, "0")
        lines.append(f'{{0, "{word}", nullptr, 0, {g("kx")}, {g("auth")}, {g("enc")}, {g("mac")}, '
                     f'static_cast<int32_t>({g("min_tls")}), 0, 0, 0, {g("strength")}, 0, 0, 0}},')
    write_if_changed(os.path.join(out, "ssl", "cipher_aliases.inc"), "\n".join(lines) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
