"""Test certificates made with the openssl command line, once per test run.

make_certs(directory) writes EC P-256 keys and PEM certificates there and
returns a dict of paths:

  ca            the test CA (trust it with SSL_CERT_FILE=<ca>)
  ca_dir        a hashed directory holding only the CA (SSL_CERT_DIR=<ca_dir>)
  localhost     leaf for DNS:localhost and IP:127.0.0.1, signed by the CA
  expired       the same names, signed by the CA, valid only in 2020
  other_name    leaf for DNS:other.example, signed by the CA
  self_signed   self-signed leaf for DNS:localhost and IP:127.0.0.1
  unknown_ca    leaf for localhost and 127.0.0.1, signed by a CA nobody trusts
  weak_rsa      leaf for localhost and 127.0.0.1 with a 768-bit RSA key,
                signed by the CA

Each leaf entry is a (certfile, keyfile) pair, ready for
ssl.SSLContext.load_cert_chain.  server_context(pair, versions) makes a
server-side context from one, optionally limited to the given TLS versions.
"""

import os
import ssl
import subprocess

CONFIG = """\
[req]
distinguished_name = dn
prompt = no

[dn]
CN = placeholder

[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[localhost_ext]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1

[other_ext]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.example

[ca]
default_ca = test_ca

[test_ca]
database = {dir}/index.txt
serial = {dir}/serial
new_certs_dir = {dir}
default_md = sha256
policy = any_name
unique_subject = no

[any_name]
commonName = supplied
"""

KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
WEAK_KEY = ["-newkey", "rsa:768", "-nodes"]


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _self_signed(d, name, subject, extensions):
    _openssl("req", "-config", "openssl.cnf", "-x509", *KEY, "-days", "2",
             "-subj", subject, "-extensions", extensions,
             "-keyout", name + ".key", "-out", name + ".pem", cwd=d)
    return os.path.join(d, name + ".pem"), os.path.join(d, name + ".key")


def _signed(d, name, extensions, dates, ca="ca", key=KEY):
    _openssl("req", "-config", "openssl.cnf", "-new", *key, "-subj", "/CN=" + name,
             "-keyout", name + ".key", "-out", name + ".csr", cwd=d)
    _openssl("ca", "-config", "openssl.cnf", "-batch", "-notext", "-cert", ca + ".pem",
             "-keyfile", ca + ".key", "-extensions", extensions, *dates,
             "-in", name + ".csr", "-out", name + ".pem", cwd=d)
    return os.path.join(d, name + ".pem"), os.path.join(d, name + ".key")


def make_certs(d):
    with open(os.path.join(d, "openssl.cnf"), "w") as f:
        f.write(CONFIG.format(dir=d))
    open(os.path.join(d, "index.txt"), "w").close()
    with open(os.path.join(d, "serial"), "w") as f:
        f.write("1000\n")

    ca, _ = _self_signed(d, "ca", "/CN=vorquel test CA", "ca_ext")
    ca_dir = os.path.join(d, "ca_dir")
    os.mkdir(ca_dir)
    os.symlink(ca, os.path.join(ca_dir, "ca.pem"))
    _openssl("rehash", ca_dir, cwd=d)

    _self_signed(d, "other_ca", "/CN=vorquel untrusted CA", "ca_ext")

    valid = ["-days", "2"]
    past = ["-startdate", "20200101000000Z", "-enddate", "20200102000000Z"]
    return {
        "ca": ca,
        "ca_dir": ca_dir,
        "localhost": _signed(d, "localhost", "localhost_ext", valid),
        "expired": _signed(d, "expired", "localhost_ext", past),
        "other_name": _signed(d, "other.example", "other_ext", valid),
        "self_signed": _self_signed(d, "self_signed", "/CN=localhost", "localhost_ext"),
        "unknown_ca": _signed(d, "unknown_ca", "localhost_ext", valid, ca="other_ca"),
        "weak_rsa": _signed(d, "weak_rsa", "localhost_ext", valid, key=WEAK_KEY),
    }


def server_context(pair, versions=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # The test server takes whatever it is asked to serve: old versions and
    # weak keys are what the client must judge.
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    if versions is not None:
        ctx.minimum_version, ctx.maximum_version = versions
    ctx.load_cert_chain(*pair)
    return ctx
