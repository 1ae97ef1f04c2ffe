"""Certificates of the release world, made with the openssl command line.

A test CA signs one certificate per host name (DNS names only: Schannel
matches no IP address). Three kinds are made on purpose to be refused: an
expired one, one for another name, and one signed by a second CA that the
clients do not trust.
"""

import datetime
import os
import subprocess

CA_CONFIG = """\
[ ca ]
default_ca = world_ca

[ world_ca ]
dir = {dir}
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
email_in_dn = no

[ any_name ]
commonName = supplied

[ server ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:{{name}}
"""


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _utc(offset_days):
    moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=offset_days)
    return moment.strftime("%y%m%d%H%M%SZ")


class _Authority:
    def __init__(self, root, label, subject):
        self.dir = os.path.join(root, label)
        os.makedirs(os.path.join(self.dir, "issued"), exist_ok=True)
        open(os.path.join(self.dir, "index.txt"), "w").close()
        with open(os.path.join(self.dir, "serial"), "w") as f:
            f.write("1000\n")
        self.key = os.path.join(self.dir, "ca.key")
        self.cert = os.path.join(self.dir, "ca.pem")
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", self.cert,
                 "-days", "3650", "-subj", subject, "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def issue(self, csr, out, name, start_days, end_days):
        config = os.path.join(self.dir, name + ".cnf")
        with open(config, "w") as f:
            f.write(CA_CONFIG.format(dir=self.dir).replace("{name}", name))
        _openssl("ca", "-batch", "-notext", "-config", config, "-cert", self.cert, "-keyfile", self.key,
                 "-in", csr, "-out", out, "-extensions", "server",
                 "-startdate", _utc(start_days), "-enddate", _utc(end_days))


def make_certificates(root, hosts):
    """hosts: (name, kind) pairs with kind good, expired, wrong-name or
    unknown-issuer. Returns (CA file, {name: (certificate, key)})."""
    os.makedirs(root, exist_ok=True)
    trusted = _Authority(root, "ca", "/CN=Norva Test CA")
    rogue = None
    server_key = os.path.join(root, "server.key")
    _openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", server_key)
    issued = {}
    for name, kind in hosts:
        subject_name = "other.norva.test" if kind == "wrong-name" else name
        csr = os.path.join(root, name + ".csr")
        cert = os.path.join(root, name + ".pem")
        _openssl("req", "-new", "-key", server_key, "-subj", "/CN=" + subject_name, "-out", csr)
        if kind == "unknown-issuer":
            rogue = rogue or _Authority(root, "rogue-ca", "/CN=Unknown Test CA")
            rogue.issue(csr, cert, subject_name, -1, 365)
        elif kind == "expired":
            trusted.issue(csr, cert, subject_name, -60, -30)
        else:
            trusted.issue(csr, cert, subject_name, -1, 365)
        issued[name] = (cert, server_key)
    return trusted.cert, issued
