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
  read-metadata PRIVATE_PEM_FILE MNEMONIC DOC    -> JSON: entries, checksum result, file-drop names
  write-metadata PUBLIC_PEM_FILE MNEMONIC SPEC   -> a metadata document written from a JSON spec

A metadata spec: {"legacy": bool, "keys": ["0", "1"] (legacy key numbers; the last sorted one
is the real key), "files": [ENTRY], "filedrop": [ENTRY]}, where ENTRY is {"encryptedName",
"filename", "key", "iv", "tag" (hex), "mimetype", "broken": bool (undecryptable),
"foreignKey": bool (file drop: key wrapped for another user)}.
"""
import base64
import hashlib
import json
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


def wrap(public_key, raw):
    return b64(public_key.encrypt(base64.b64encode(base64.b64encode(raw)), oaep()))


def unwrap(private_key, text):
    return base64.b64decode(base64.b64decode(private_key.decrypt(base64.b64decode(text), oaep())))


def checksum(mnemonic, names, wrapped):
    digest = hashlib.sha256(mnemonic.replace(' ', '').encode('utf-8'))
    for name in sorted(names):
        digest.update(name.encode('utf-8'))
    digest.update(wrapped.encode('ascii'))
    return digest.hexdigest()


def entry_json(entry):
    return json.dumps({'filename': entry['filename'], 'key': b64(bytes.fromhex(entry['key'])),
                       'mimetype': entry.get('mimetype', 'application/octet-stream')}, separators=(',', ':'))


def write_metadata(public_key, mnemonic, spec):
    metadata_key = os.urandom(16)
    files = {}
    for entry in spec.get('files', []):
        key = os.urandom(16) if entry.get('broken') else metadata_key
        files[entry['encryptedName']] = {
            'encrypted': seal(key, os.urandom(16), base64.b64encode(entry_json(entry).encode('utf-8'))),
            'initializationVector': b64(bytes.fromhex(entry['iv'])),
            'authenticationTag': b64(bytes.fromhex(entry['tag'])),
        }
    wrapped = wrap(public_key, metadata_key)
    if spec.get('legacy'):
        keys = {number: wrap(public_key, os.urandom(16)) for number in spec['keys']}
        keys[sorted(spec['keys'])[-1]] = wrapped
        section = {'version': 1, 'metadataKeys': keys}
    else:
        section = {'version': 1.2, 'metadataKey': wrapped, 'checksum': checksum(mnemonic, files.keys(), wrapped)}
    document = {'metadata': section}
    if files:
        document['files'] = files
    drops = {}
    for entry in spec.get('filedrop', []):
        drop_key = os.urandom(16)
        iv = os.urandom(16)
        sealed = AESGCM(drop_key).encrypt(iv, base64.b64encode(entry_json(entry).encode('utf-8')), None)
        wrapped_drop = base64.b64encode(base64.b64encode(drop_key))
        if entry.get('foreignKey'):
            other = serialization.load_pem_private_key(generate_other(), password=None)
            wrapped_drop = b64(other.public_key().encrypt(wrapped_drop, oaep()))
        else:
            wrapped_drop = b64(public_key.encrypt(wrapped_drop, oaep()))
        drops[entry['encryptedName']] = {
            'encrypted': b64(sealed),
            'encryptedInitializationVector': b64(iv),
            'encryptedTag': b64(sealed[-TAG:]),
            'encryptedKey': wrapped_drop,
            'initializationVector': b64(bytes.fromhex(entry['iv'])),
            'authenticationTag': b64(bytes.fromhex(entry['tag'])),
        }
    if drops:
        document['filedrop'] = drops
    return json.dumps(document, ensure_ascii=False)


def generate_other():
    from cryptography.hazmat.primitives.asymmetric import rsa
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())


def read_metadata(private_key, mnemonic, document):
    section = document['metadata']
    wrapped = section['metadataKey']
    metadata_key = unwrap(private_key, wrapped)
    files = {}
    for name, entry in document.get('files', {}).items():
        plain = json.loads(base64.b64decode(unseal(metadata_key, entry['encrypted'])).decode('utf-8'))
        files[name] = {'filename': plain['filename'], 'key': base64.b64decode(plain['key']).hex(),
                       'mimetype': plain['mimetype'],
                       'iv': base64.b64decode(entry['initializationVector']).hex(),
                       'tag': base64.b64decode(entry['authenticationTag']).hex()}
    ok = checksum(mnemonic, document.get('files', {}).keys(), wrapped) == section['checksum']
    return json.dumps({'files': files, 'checksumOk': ok, 'version': section.get('version'),
                       'filedrop': sorted(document.get('filedrop', {}).keys())}, ensure_ascii=False)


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
    elif command == 'read-metadata':
        key = serialization.load_pem_private_key(read(args[0]), password=None)
        print(read_metadata(key, args[1], json.loads(read(args[2]).decode('utf-8'))))
    elif command == 'write-metadata':
        key = serialization.load_pem_public_key(public_of(read(args[0])))
        print(write_metadata(key, args[1], json.loads(read(args[2]).decode('utf-8'))))
    else:
        sys.exit('unknown command ' + command)


if __name__ == '__main__':
    try:
        main(sys.argv)
    except InvalidTag:
        sys.exit('tag did not match')
