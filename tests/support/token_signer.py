"""Makes RSA keys and signs JSON Web Tokens for the tests, independently of
the code under test (PyJWT and cryptography).

  token_signer.py keygen [BITS]   prints {"pem": ..., "n": ..., "e": ...}
  token_signer.py sign            reads {"alg", "key", "claims", "headers"}
                                  and prints the token
"""
import base64
import json
import sys

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa


def b64url_uint(value):
    raw = value.to_bytes((value.bit_length() + 7) // 8, "big")
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode("ascii")


def keygen(bits):
    key = rsa.generate_private_key(public_exponent=65537, key_size=bits)
    pem = key.private_bytes(
        serialization.Encoding.PEM,
        serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption(),
    ).decode("ascii")
    numbers = key.public_key().public_numbers()
    return {"pem": pem, "n": b64url_uint(numbers.n), "e": b64url_uint(numbers.e)}


def sign(request):
    return jwt.encode(
        request["claims"],
        request["key"],
        algorithm=request["alg"],
        headers=request.get("headers") or None,
    )


def main():
    if sys.argv[1] == "keygen":
        bits = int(sys.argv[2]) if len(sys.argv) > 2 else 2048
        print(json.dumps(keygen(bits)))
    elif sys.argv[1] == "sign":
        print(sign(json.load(sys.stdin)))
    else:
        sys.exit("unknown command " + sys.argv[1])


if __name__ == "__main__":
    main()
