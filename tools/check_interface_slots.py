#!/usr/bin/env python3
"""Project check: every function of the image that has a slot in the main interface fills it.

Reads the whole slot table (interface/slot_names.txt), the slots the vector table fills
(interface/main_slots.txt) and the functions the image defines. Fails when a defined function's
slot is empty, and when a standard stub (or an adapter's) leads to a function other than its
slot's (an adapter of a namespace of its own carries the slot's name as its last part).
"""
import re
import subprocess
import sys

FILLED_KINDS = {"slot", "adapter", "self", "direct"}

# Slots whose table name is a short form of the name the function's own module gives it.
ALIASES = {"DES_cbc_cksum": "DES_cbc_checksum", "DES_quad_cksum": "DES_quad_checksum",
           "EVP_enc_null": "EVP_null_cipher", "EVP_md_null": "EVP_null_digest",
           "EVP_des_ede3_wrap": "EVP_des3_wrap",
           "ASN1_PCTX_get_nm_flags": "ASN1_PCTX_get_name_flags",
           "ASN1_PCTX_set_nm_flags": "ASN1_PCTX_set_name_flags",
           "ASN1_PCTX_get_str_flags": "ASN1_PCTX_get_string_flags",
           "ASN1_PCTX_set_str_flags": "ASN1_PCTX_set_string_flags",
           "UI_requester_read_string": "ui_requester_read",
           "UI_requester_write_string": "ui_requester_write",
           "DH_Tessrel": "DH_builtin_method", "DSA_Tessrel": "DSA_builtin_method",
           "SRP_user_pwd_free": "SRP_USER_RECORD_free",
           "SRP_VBASE_get1_by_user": "SRP_VERIFIER_DB_get1_by_user",
           "ECDH_KDF_X9_63": "ECDH_KDF_X9_62",
           "evp_pkey_ctx_add1_octet_string": "EVP_PKEY_CTX_add1_hkdf_info",
           "SSL_get_peer_certificate": "SSL_get1_peer_certificate",
           "TESSREL_version": "Tessrel_version", "TESSREL_version_num": "Tessrel_version_num",
           "SSL_cache_hit": "SSL_session_reused", "SSL_check_chain": "SSL_check_cert_chain",
           "OBJ_bsearch_ex_": "OBJ_bsearch_ex", "RAND_Tessrel": "RAND_builtin_method",
           "NAMING_AUTHORITY_get0_namingAuthorityId": "NAMING_AUTHORITY_get0_authorityId",
           "NAMING_AUTHORITY_get0_namingAuthorityUrl": "NAMING_AUTHORITY_get0_authorityURL",
           "NAMING_AUTHORITY_get0_namingAuthorityText": "NAMING_AUTHORITY_get0_authorityText",
           "NAMING_AUTHORITY_set0_namingAuthorityId": "NAMING_AUTHORITY_set0_authorityId",
           "NAMING_AUTHORITY_set0_namingAuthorityUrl": "NAMING_AUTHORITY_set0_authorityURL",
           "NAMING_AUTHORITY_set0_namingAuthorityText": "NAMING_AUTHORITY_set0_authorityText"}


def table(path):
    names = {}
    for line in open(path):
        parts = line.split("#", 1)[0].split()
        if parts:
            names[int(parts[0])] = parts[1]
    return names


def filled(path):
    out = {}
    for line in open(path):
        parts = line.split("#", 1)[0].split()
        if not parts:
            continue
        first, _, last = parts[0].partition("-")
        for n in range(int(first), int(last or first) + 1):
            out[n] = (parts[1], parts[2] if len(parts) > 2 else None)
    return out


def defined_functions(image):
    out = subprocess.run(["readelf", "-W", "-s", image], check=True, capture_output=True,
                         text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 8 and parts[3] == "FUNC" and parts[6].isdigit():
            names.add(parts[7].split("@")[0])
    return names


def main(slot_names, main_slots, image):
    names, slots, functions = table(slot_names), filled(main_slots), defined_functions(image)
    bad = []
    for n, name in sorted(names.items()):
        name = ALIASES.get(name, name)
        kind, fn = slots.get(n, ("empty", None))
        if kind not in FILLED_KINDS:
            if name in functions:
                bad.append(f"slot {n} ({name}) is {kind}, but the image defines {name}")
        elif kind == "slot" and fn != name:
            bad.append(f"slot {n} ({name}) leads to {fn}")
        elif kind == "adapter" and fn != name and not fn.endswith("::" + name):
            bad.append(f"slot {n} ({name}) leads to {fn}")
    for b in bad:
        print(b)
    if bad:
        return 1
    print(f"{image}: every function of the image with a slot fills it")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
