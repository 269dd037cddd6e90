#!/usr/bin/python3
"""Writes the certtool templates of the RFC 3779 chains beside this file: each certificate's
resource extensions are encoded by the independent model (pyasn1-modules' rfc3779), never by
the library under test. Run it again after changing a description; its output is committed."""
import ipaddress
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rfc3779_model  # noqa: E402

OID_IP = '1.3.6.1.5.5.7.1.7'
OID_AS = '1.3.6.1.5.5.7.1.8'


def prefix(text):
    net = ipaddress.ip_network(text)
    return ['prefix', rfc3779_model.prefix_bits(net.network_address, net.prefixlen)]


def ip(*families):
    out = []
    for afi, elems in families:
        out.append({'afi': afi, 'elems': elems if elems == 'inherit' else [prefix(e) for e in elems]})
    return rfc3779_model.encode({'kind': 'ip', 'families': out})


def asid(**choices):
    desc = {'kind': 'as'}
    desc.update(choices)
    return rfc3779_model.encode(desc)


V4, V6 = '0001', '0002'

# name: (common name, is a CA, IP blocks DER or None, AS identifiers DER or None)
CERTS = {
    'root': ('RFC 3779 Root', True, ip((V4, ['10.0.0.0/8']), (V6, ['2001:db8::/32'])),
             asid(asnum=[[1, 100]], rdi=[5])),
    'int': ('RFC 3779 Intermediate', True, ip((V4, ['10.1.0.0/16'])), asid(asnum=[[10, 20]])),
    'int_noext': ('RFC 3779 Plain Intermediate', True, None, None),
    'int_noncanon': ('RFC 3779 Unsorted Intermediate', True,
                     ip((V4, ['10.2.0.0/16', '10.1.0.0/16'])), None),
    'int_rdi_only': ('RFC 3779 RDI Intermediate', True, None, asid(rdi=[5])),
    'root_inherit': ('RFC 3779 Inheriting Root', True, ip((V4, 'inherit')),
                     asid(asnum='inherit', rdi='inherit')),
    'leaf_ok': ('leaf ok', False, ip((V4, ['10.1.2.0/24'])), asid(asnum=[15])),
    'leaf_inherit': ('leaf inherit', False, ip((V4, 'inherit')), asid(asnum='inherit')),
    'leaf_wide': ('leaf wide', False, ip((V4, ['10.2.0.0/16'])), None),
    'leaf_v6': ('leaf v6', False, ip((V6, ['2001:db8:1::/48'])), None),
    'leaf_as_wide': ('leaf as wide', False, None, asid(asnum=[50])),
    'leaf_both_inherit': ('leaf both inherit', False, None, asid(asnum='inherit', rdi='inherit')),
}


def template(name):
    cn, ca, ip_der, as_der = CERTS[name]
    lines = ['# Made by make_templates.py: %s.' % cn, 'cn = "%s"' % cn,
             'activation_date = "2020-01-01 00:00:00"', 'expiration_date = "2044-01-01 00:00:00"']
    lines += ['ca', 'cert_signing_key'] if ca else ['signing_key']
    if ip_der:
        lines.append('add_critical_extension = "%s 0x%s"' % (OID_IP, ip_der))
    if as_der:
        lines.append('add_critical_extension = "%s 0x%s"' % (OID_AS, as_der))
    return '\n'.join(lines) + '\n'


def main():
    out_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'templates')
    os.makedirs(out_dir, exist_ok=True)
    for name in CERTS:
        with open(os.path.join(out_dir, name + '.tmpl'), 'w') as f:
            f.write(template(name))


if __name__ == '__main__':
    main()
