#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""An independent implementation of the end-to-end encryption formats, for tests.

Run with Debian's /usr/bin/python3 and python3-cryptography. Binary values cross the command
line as hex (keys, IVs, salts) or base64 (data); results go to standard output.

  pbkdf2 PASSPHRASE SALT_HEX ITERATIONS          -> 32-byte key, hex
  encrypt-string KEY_HEX DATA_B64 [IV_HEX]       -> encrypted string
  decrypt-string KEY_HEX ENCRYPTED               -> data, base64
  wrap-key PASSPHRASE SALT_HEX PEM_FILE          -> wrapped private key
  unwrap-key PASSPHRASE WRAPPED                  -> PEM private key
  public-of PEM_FILE                             -> PEM public key of a private key or certificate
  rsa-encrypt PUBLIC_PEM_FILE DATA_B64           -> RSA-OAEP ciphertext, base64
  rsa-decrypt PRIVATE_PEM_FILE CIPHER_B64        -> plaintext, base64
  encrypt-file KEY_HEX IV_HEX IN OUT             -> tag, hex
  decrypt-file KEY_HEX IV_HEX IN OUT             -> "ok", or exit status 1 on a bad tag
"""
import base64
import os
import sys

from cryptography import x509
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

TAG = 16


def b64(data):
    return base64.b64encode(data).decode('ascii')


def split_fields(text):
    if '|' in text:
        return text.split('|')
    return text.split('fA==')


def derive(passphrase, salt, iterations=1024):
    kdf = PBKDF2HMAC(algorithm=hashes.SHA1(), length=32, salt=salt, iterations=iterations)
    return kdf.derive(passphrase.encode('utf-8'))


def seal(key, iv, plaintext):
    return b64(AESGCM(key).encrypt(iv, plaintext, None)) + '|' + b64(iv)


def unseal(key, text):
    fields = split_fields(text)
    sealed, iv = base64.b64decode(fields[0]), base64.b64decode(fields[1])
    if len(sealed) < TAG:
        raise InvalidTag()
    return AESGCM(key).decrypt(iv, sealed, None)


def oaep():
    return padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA256()), algorithm=hashes.SHA256(), label=None)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def public_of(pem):
    if b'CERTIFICATE' in pem:
        key = x509.load_pem_x509_certificate(pem).public_key()
    else:
        key = serialization.load_pem_private_key(pem, password=None).public_key()
    return key.public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)


def main(argv):
    command, args = argv[1], argv[2:]
    if command == 'pbkdf2':
        print(derive(args[0], bytes.fromhex(args[1]), int(args[2])).hex())
    elif command == 'encrypt-string':
        iv = bytes.fromhex(args[2]) if len(args) > 2 else os.urandom(16)
        print(seal(bytes.fromhex(args[0]), iv, base64.b64encode(base64.b64decode(args[1]))))
    elif command == 'decrypt-string':
        print(b64(base64.b64decode(unseal(bytes.fromhex(args[0]), args[1]))))
    elif command == 'wrap-key':
        salt = bytes.fromhex(args[1])
        key = derive(args[0], salt)
        print(seal(key, os.urandom(12), base64.b64encode(read(args[2]))) + '|' + b64(salt))
    elif command == 'unwrap-key':
        salt = base64.b64decode(split_fields(args[1])[2])
        sys.stdout.write(base64.b64decode(unseal(derive(args[0], salt), args[1])).decode('ascii'))
    elif command == 'public-of':
        sys.stdout.write(public_of(read(args[0])).decode('ascii'))
    elif command == 'rsa-encrypt':
        key = serialization.load_pem_public_key(read(args[0]))
        print(b64(key.encrypt(base64.b64decode(args[1]), oaep())))
    elif command == 'rsa-decrypt':
        key = serialization.load_pem_private_key(read(args[0]), password=None)
        print(b64(key.decrypt(base64.b64decode(args[1]), oaep())))
    elif command == 'encrypt-file':
        sealed = AESGCM(bytes.fromhex(args[0])).encrypt(bytes.fromhex(args[1]), read(args[2]), None)
        with open(args[3], 'wb') as f:
            f.write(sealed)
        print(sealed[-TAG:].hex())
    elif command == 'decrypt-file':
        sealed = read(args[2])
        if len(sealed) < TAG:
            raise InvalidTag()
        plain = AESGCM(bytes.fromhex(args[0])).decrypt(bytes.fromhex(args[1]), sealed, None)
        with open(args[3], 'wb') as f:
            f.write(plain)
        print('ok')
    else:
        sys.exit('unknown command ' + command)


if __name__ == '__main__':
    try:
        main(sys.argv)
    except InvalidTag:
        sys.exit('tag did not match')
