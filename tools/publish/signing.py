"""The signer: its certificate, the key the copies pin for it, and signing
with osslsigncode. A kind of signing key is a subclass of Signer; signer_for
picks the kind the command line names."""
import base64
import calendar
import hashlib
import os
import re
import time

from .common import PASSWORD_VARIABLE, password_given, readable, refuse, run_quietly, without_password


def openssl(*args, data=None, password=False):
    """openssl's output bytes, or None when it fails. With `password`, the
    password reaches openssl through its own environment lookup; it is the
    only child besides osslsigncode that gets it."""
    command = ["openssl", *args]
    env = dict(os.environ) if password else without_password()
    if password:
        command += ["-passin", "env:" + PASSWORD_VARIABLE]
    result = run_quietly(command, input=data or b"", capture_output=True, env=env)
    return result.stdout if result.returncode == 0 else None


def signer_key_of(der):
    """The value UpdateSignerKeys holds for a certificate (DER): the SHA-256 of
    its DER SubjectPublicKeyInfo, as openssl x509 -pubkey | openssl pkey -pubin
    -outform DER | openssl dgst -sha256 gives it."""
    pem = openssl("x509", "-inform", "DER", "-pubkey", "-noout", data=der)
    # A PEM "PUBLIC KEY" is that DER, in base64: no second openssl needed.
    body = re.search(rb"-----BEGIN PUBLIC KEY-----(.*?)-----END PUBLIC KEY-----", pem or b"", re.S)
    try:
        spki = base64.b64decode(b"".join(body.group(1).split()), validate=True) if body else None
    except ValueError:
        spki = None
    if not spki:
        refuse("the certificate's public key cannot be read")
    return hashlib.sha256(spki).hexdigest()


# The attributes Windows takes a certificate's simple display name from
# (CertGetNameString, CERT_NAME_SIMPLE_DISPLAY_TYPE), in its order; the
# program compares that name with UpdateSignerName.
DISPLAY_NAME_ATTRIBUTES = ("commonName", "organizationalUnitName", "organizationName", "emailAddress")


def facts_of(der):
    """(display name, end of validity in seconds since the epoch, self-signed)
    of a certificate, from one openssl: the subject's name as the program's
    check reads it (None when openssl shows none of the attributes Windows
    takes), and whether the issuer is the subject itself."""
    text = openssl("x509", "-inform", "DER", "-noout", "-subject", "-issuer", "-enddate",
                   "-nameopt", "multiline,utf8,-esc_msb", data=der)
    sections, current = {}, None
    for line in (text or b"").decode("utf-8", errors="replace").splitlines():
        if line[:1].isspace() and current:
            sections[current].append(line.strip())
        else:
            current, _, value = line.partition("=")
            sections[current] = [value.strip()] if value.strip() else []
    fields = {}
    for line in sections.get("subject", []):
        name, equals, value = line.partition("=")
        if equals and name.strip() and name.strip() not in fields:
            fields[name.strip()] = value.strip()
    display_name = next((fields[name] for name in DISPLAY_NAME_ATTRIBUTES if name in fields), None)
    try:
        expires = calendar.timegm(time.strptime((sections.get("notAfter") or [""])[0], "%b %d %H:%M:%S %Y %Z"))
    except ValueError:
        refuse("the certificate's end of validity cannot be read")
    return display_name, expires, sections.get("subject") == sections.get("issuer")


def display_name_of(der):
    return facts_of(der)[0]


def certificate_der(path):
    readable(path, "the certificate")
    der = openssl("x509", "-in", str(path), "-outform", "DER")
    if not der:
        refuse(f"no certificate in {path}")
    return der


def encrypted_pem_key(path):
    return b"ENCRYPTED" in path.read_bytes()


class Signer:
    """One kind of signing key. A subclass sets, once it has seen that the key
    belongs to the certificate:
      der           the signer's certificate, DER
      signer_key    what UpdateSignerKeys pins for it (signer_key_of)
      display_name  the certificate's name as the program reads it, or None
      expires       the end of the certificate's validity (seconds since the epoch)
      self_signed   whether it is its own issuer
    and gives osslsigncode its key through key_options() and password()."""

    der = signer_key = display_name = expires = self_signed = None

    def key_options(self):
        """osslsigncode's options that name the certificate and the key."""
        raise NotImplementedError

    def password(self):
        """The bytes osslsigncode reads as the password, or None for none."""
        return None

    def described(self):
        """The key in a message: a file's path, a token's label."""
        raise NotImplementedError

    def _settle(self, key_public):
        """Takes the certificate's facts, once the key's public half is known."""
        if not self.der:
            refuse(f"no certificate in {self.described()}")
        self.signer_key = signer_key_of(self.der)
        if hashlib.sha256(key_public).hexdigest() != self.signer_key:
            refuse("the key does not belong to the certificate")
        self.display_name, self.expires, self.self_signed = facts_of(self.der)

    def expires_text(self):
        return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(self.expires))

    def sign(self, unsigned, signed, timestamp):
        command = ["osslsigncode", "sign", "-h", "sha256", "-n", "Corvalen", *self.key_options()]
        password = self.password()
        if password is not None:
            # Standard input: no file, no argument. Named as a file, which
            # every osslsigncode reads ("-" is a file named "-" before 2.6).
            command += ["-readpass", "/dev/stdin"]
        if timestamp:
            command += ["-ts", timestamp]
        command += ["-in", str(unsigned), "-out", str(signed)]
        result = run_quietly(command, input=password or b"", capture_output=True, env=without_password())
        if result.returncode != 0 or not signed.is_file():
            # Its last line is often a bare "Failed"; the reason is above it.
            lines = [line for line in (result.stderr or result.stdout).decode(errors="replace").splitlines()
                     if line.strip() and line.strip() != "Failed"]
            refuse("osslsigncode could not sign: " + (lines[-1].strip() if lines else "no reason given"))


class FileSigner(Signer):
    """A key in a file: a PFX (PKCS#12) file, or a PEM certificate with its PEM
    key. The password of either comes from CORVALEN_SIGNING_PASSWORD only."""

    def __init__(self, pfx=None, certificate=None, key=None):
        self.pfx, self.certificate, self.key = pfx, certificate, key
        if pfx:
            readable(pfx, "the PFX file")
            if not password_given():
                refuse(f"{PASSWORD_VARIABLE} is not set: a PFX file's password comes from it only "
                       f"(read -rs {PASSWORD_VARIABLE} && export {PASSWORD_VARIABLE})")
            pem = openssl("pkcs12", "-in", str(pfx), "-nokeys", "-clcerts", password=True)
            if not pem:
                refuse(f"the PFX file {pfx} cannot be read (not PKCS#12, or {PASSWORD_VARIABLE} is not its password)")
            self.der = openssl("x509", "-outform", "DER", data=pem)
            # The private key passes through this process's memory only, to
            # compare its public half with the certificate's; never a file.
            private = openssl("pkcs12", "-in", str(pfx), "-nocerts", "-nodes", password=True)
            key_public = openssl("pkey", "-pubout", "-outform", "DER", data=private) if private else None
            if not key_public:
                refuse(f"the PFX file {pfx} holds no private key")
            self.needs_password = True
        else:
            self.der = certificate_der(certificate)
            readable(key, "the key")
            encrypted = encrypted_pem_key(key)
            if encrypted and not password_given():
                refuse(f"the key {key} is encrypted and {PASSWORD_VARIABLE} is not set")
            key_public = openssl("pkey", "-in", str(key), "-pubout", "-outform", "DER", password=encrypted)
            if not key_public:
                refuse(f"the key {key} cannot be read (not a PEM key, or encrypted and "
                       f"{PASSWORD_VARIABLE} is not its password)")
            self.needs_password = encrypted
        self._settle(key_public)

    def described(self):
        return str(self.pfx or self.certificate)

    def key_options(self):
        if self.pfx:
            return ["-pkcs12", str(self.pfx)]
        return ["-certs", str(self.certificate), "-key", str(self.key)]

    def password(self):
        return os.environ[PASSWORD_VARIABLE].encode() if self.needs_password else None


def signer_for(args):
    """The signer the command line names (--pfx, or --certificate with --key)."""
    return FileSigner(pfx=args.pfx, certificate=args.certificate, key=args.key)
