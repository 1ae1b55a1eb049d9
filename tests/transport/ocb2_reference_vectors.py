#!/usr/bin/env python3
"""Independent OCB2-AES128 reference for the known-answer tests.

AES comes from the Python `cryptography` package, not from OpenSSL through the
bridge's code. The script first checks itself against the header-less test vectors
of draft-krovetz-ocb-00, then prints the vectors that ocb2_aes128_test.cpp and
voice_crypt_state_test.cpp hold.
"""
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def aes(key, block):
    encryptor = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return encryptor.update(block) + encryptor.finalize()


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def double(block):
    value = int.from_bytes(block, "big") << 1
    if value >> 128:
        value = (value ^ 0x87) & ((1 << 128) - 1)
    return value.to_bytes(16, "big")


def ocb2_encrypt(key, nonce, plain, countermeasure=False):
    """Plain OCB2, or with the XEX* countermeasure of Mumble's peers: a second-to-last
    full block whose first 15 bytes are zero has the low bit of its first byte flipped."""
    delta = aes(key, nonce)
    checksum = bytes(16)
    cipher = b""
    while len(plain) > 16:
        delta = double(delta)
        block, plain = plain[:16], plain[16:]
        if countermeasure and len(plain) <= 16 and block[:15] == bytes(15):
            block = bytes([block[0] ^ 1]) + block[1:]
        cipher += xor(aes(key, xor(block, delta)), delta)
        checksum = xor(checksum, block)
    delta = double(delta)
    pad = aes(key, xor(delta, (len(plain) * 8).to_bytes(16, "big")))
    last = plain + pad[len(plain):]
    checksum = xor(checksum, last)
    cipher += xor(pad[:len(plain)], plain)
    delta = xor(double(delta), delta)
    return cipher, aes(key, xor(delta, checksum))


def ocb2_decrypt(key, nonce, cipher):
    delta = aes(key, nonce)
    checksum = bytes(16)
    plain = b""
    while len(cipher) > 16:
        delta = double(delta)
        block, cipher = cipher[:16], cipher[16:]
        decryptor = Cipher(algorithms.AES(key), modes.ECB()).decryptor()
        out = xor(decryptor.update(xor(block, delta)) + decryptor.finalize(), delta)
        plain += out
        checksum = xor(checksum, out)
    delta = double(delta)
    pad = aes(key, xor(delta, (len(cipher) * 8).to_bytes(16, "big")))
    last = xor(cipher, pad[:len(cipher)]) + pad[len(cipher):]
    checksum = xor(checksum, last)
    plain += last[:len(cipher)]
    delta = xor(double(delta), delta)
    return plain, aes(key, xor(delta, checksum))


DRAFT_KEY = bytes(range(16))
DRAFT_VECTORS = [  # (plaintext length, ciphertext, tag) with an empty header
    (0, "", "BF3108130773AD5EC70EC69E7875A7B0"),
    (8, "C636B3A868F429BB", "A45F5FDEA5C088D1D7C8BE37CABC8C5C"),
    (16, "52E48F5D19FE2D9869F0C4A4B3D2BE57", "F7EE49AE7AA5B5E6645DB6B3966136F9"),
    (24, "F75D6BC8B4DC8D66B836A2B08B32A636CC579E145D323BEB", "A1A50F822819D6E0A216784AC24AC84C"),
    (32, "F75D6BC8B4DC8D66B836A2B08B32A636CEC3C555037571709DA25E1BB0421A27",
     "09CA6C73F0B5C6C5FD587122D75F2AA3"),
    (40, "F75D6BC8B4DC8D66B836A2B08B32A6369F1CD3C5228D79FD6C267F5F6AA7B231C7DFB9D59951AE9C",
     "9DB0CDF880F73E3E10D4EB3217766688"),
]

for length, cipher_hex, tag_hex in DRAFT_VECTORS:
    cipher, tag = ocb2_encrypt(DRAFT_KEY, DRAFT_KEY, bytes(range(length)))
    assert cipher.hex().upper() == cipher_hex and tag.hex().upper() == tag_hex, length

KEY = bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c")
NONCE = bytes.fromhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")


def pattern(length):
    return bytes((i * 37 + 11) & 0xFF for i in range(length))


print("OCB2, key", KEY.hex(), "nonce", NONCE.hex(), "plaintext byte i = (i * 37 + 11) & 0xFF")
for length in (1, 15, 17, 33, 60):
    cipher, tag = ocb2_encrypt(KEY, NONCE, pattern(length))
    print(f'{{{length}, "{cipher.hex()}", "{tag.hex()}"}},')

# Datagrams of one voice packet: the client nonce is incremented as a little-endian
# 128-bit counter before use, carrying over two bytes, over the 64-bit halves, and
# wrapping to zero.
packet = bytes.fromhex("8005a000")
for client_nonce_hex in ("ffff01" + "00" * 13, "ff" * 8 + "00" * 8, "ff" * 16):
    client_nonce = bytes.fromhex(client_nonce_hex)
    used = ((int.from_bytes(client_nonce, "little") + 1) % (1 << 128)).to_bytes(16, "little")
    cipher, tag = ocb2_encrypt(KEY, used, packet)
    print(f'{{"{client_nonce.hex()}", "{(used[:1] + tag[:3] + cipher).hex()}"}},  // nonce used {used.hex()}')

# The countermeasure against the XEX* attacks on OCB2 (Inoue, Iwata, Minematsu,
# Poettering, 2019): only a second-to-last full block starting with 15 zero bytes is
# changed, and a peer without it decrypts the result normally.
print("OCB2 with the countermeasure, same key and nonce")
for name, plain in (("zero block before a 10-byte final block", bytes(15) + b"\x42" + pattern(10)),
                    ("zero block before a full final block", bytes(16) + pattern(16)),
                    ("zero block that is not second to last", bytes(16) + pattern(20))):
    cipher, tag = ocb2_encrypt(KEY, NONCE, plain, countermeasure=True)
    changed = ocb2_encrypt(KEY, NONCE, plain) != (cipher, tag)
    print(f'// {name}: changed={changed}\n{{"{plain.hex()}", "{cipher.hex()}", "{tag.hex()}"}},')

# The published minimal forgery: encrypting len(128) || M2 with plain OCB2 yields
# C1 || C2 and T; then C1 XOR len(128) with the tag M2 XOR C2 is a valid one-block
# message under plain OCB2.
length_128 = (128).to_bytes(16, "big")
m2 = pattern(16)
(c, t) = ocb2_encrypt(KEY, NONCE, length_128 + m2)
forged_cipher, forged_tag = xor(c[:16], length_128), xor(m2, c[16:])
assert ocb2_decrypt(KEY, NONCE, forged_cipher)[1] == forged_tag
print(f'forgery accepted by plain OCB2: cipher "{forged_cipher.hex()}" tag "{forged_tag.hex()}"')
