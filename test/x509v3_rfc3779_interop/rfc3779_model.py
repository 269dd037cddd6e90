#!/usr/bin/python3
"""An independent model of the RFC 3779 resources over pyasn1-modules' rfc3779 and ipaddress.

  encode <json>   the DER (hex) of the IP address blocks or AS identifiers the JSON describes
  canon <afi> <ranges>   the canonical printout lines of a family (ranges "min-max" joined by ',')
  decode-ip <hex> / decode-as <hex>   one line per element as the model reads our DER
"""
import ipaddress
import json
import sys

from pyasn1.codec.der import decoder, encoder
from pyasn1_modules import rfc3779


def bits_of(data, nbits):
    return ''.join(format(b, '08b') for b in data)[:nbits]


def prefix_bits(addr, plen):
    return bits_of(addr.packed, plen)


def ip_family(afi_bytes, elems):
    fam = rfc3779.IPAddressFamily()
    fam['addressFamily'] = afi_bytes
    choice = fam['ipAddressChoice']
    if elems == 'inherit':
        choice['inherit'] = b''
        return fam
    seq = choice['addressesOrRanges']
    for e in elems:
        aor = rfc3779.IPAddressOrRange()
        if e[0] == 'prefix':
            aor['addressPrefix'] = rfc3779.IPAddress(binValue=e[1])
        else:
            aor['addressRange']['min'] = rfc3779.IPAddress(binValue=e[1])
            aor['addressRange']['max'] = rfc3779.IPAddress(binValue=e[2])
        seq.append(aor)
    return fam


def encode(desc):
    if desc['kind'] == 'ip':
        blocks = rfc3779.IPAddrBlocks()
        for f in desc['families']:
            blocks.append(ip_family(bytes.fromhex(f['afi']), f['elems']))
        return encoder.encode(blocks).hex()
    asid = rfc3779.ASIdentifiers()
    for name in ('asnum', 'rdi'):
        if name not in desc:
            continue
        choice = asid[name]
        if desc[name] == 'inherit':
            choice['inherit'] = b''
            continue
        seq = choice['asIdsOrRanges']
        for e in desc[name]:
            aor = rfc3779.ASIdOrRange()
            if isinstance(e, int):
                aor['id'] = e
            else:
                aor['range']['min'] = e[0]
                aor['range']['max'] = e[1]
            seq.append(aor)
    return encoder.encode(asid).hex()


def v6_text(addr):
    # Trailing zero groups are cut and marked with "::"; nothing else is shortened.
    groups = [int.from_bytes(addr.packed[i:i + 2], 'big') for i in range(0, 16, 2)]
    n = 8
    while n > 0 and groups[n - 1] == 0:
        n -= 1
    text = ':'.join('%x' % g for g in groups[:n])
    if n < 8:
        text += '::' if n > 0 else '::'
    return text


def addr_text(addr):
    return str(addr) if addr.version == 4 else v6_text(addr)


def canon(afi, ranges):
    """Merges touching ranges; a range that is one network prints as a prefix."""
    cls = ipaddress.IPv4Address if afi == 1 else ipaddress.IPv6Address
    spans = sorted((int(cls(lo)), int(cls(hi))) for lo, hi in (r.split('-') for r in ranges))
    merged = []
    for lo, hi in spans:
        if merged and lo <= merged[-1][1] + 1:
            if lo <= merged[-1][1]:
                return ['overlap']
            merged[-1][1] = max(merged[-1][1], hi)
        else:
            merged.append([lo, hi])
    out = []
    for lo, hi in merged:
        nets = list(ipaddress.summarize_address_range(cls(lo), cls(hi)))
        if len(nets) == 1:
            out.append('%s/%d' % (addr_text(nets[0].network_address), nets[0].prefixlen))
        else:
            out.append('%s-%s' % (addr_text(cls(lo)), addr_text(cls(hi))))
    return out


def decode_ip(hexder):
    blocks, rest = decoder.decode(bytes.fromhex(hexder), asn1Spec=rfc3779.IPAddrBlocks())
    assert not rest
    lines = []
    for fam in blocks:
        afi = bytes(fam['addressFamily']).hex()
        choice = fam['ipAddressChoice']
        if choice.getName() == 'inherit':
            lines.append('%s inherit' % afi)
            continue
        for aor in choice['addressesOrRanges']:
            if aor.getName() == 'addressPrefix':
                lines.append('%s prefix %s' % (afi, str(aor['addressPrefix'])))
            else:
                r = aor['addressRange']
                lines.append('%s range %s %s' % (afi, str(r['min']), str(r['max'])))
    return lines


def decode_as(hexder):
    asid, rest = decoder.decode(bytes.fromhex(hexder), asn1Spec=rfc3779.ASIdentifiers())
    assert not rest
    lines = []
    for name in ('asnum', 'rdi'):
        choice = asid[name]
        if not choice.isValue:
            continue
        if choice.getName() == 'inherit':
            lines.append('%s inherit' % name)
            continue
        for aor in choice['asIdsOrRanges']:
            if aor.getName() == 'id':
                lines.append('%s %d' % (name, int(aor['id'])))
            else:
                lines.append('%s %d-%d' % (name, int(aor['range']['min']), int(aor['range']['max'])))
    return lines


def main():
    cmd = sys.argv[1]
    if cmd == 'encode':
        print(encode(json.loads(sys.argv[2])))
    elif cmd == 'canon':
        print('\n'.join(canon(int(sys.argv[2]), sys.argv[3].split(','))))
    elif cmd == 'decode-ip':
        print('\n'.join(decode_ip(sys.argv[2])))
    elif cmd == 'decode-as':
        print('\n'.join(decode_as(sys.argv[2])))


if __name__ == '__main__':
    main()
