"""The signers: each certificate, the key the copies pin for it, and signing
with osslsigncode. A kind of signing key is a subclass of Signer; signers_for
gives the one or two the command line names (a renewal signs with the old
and the new certificate), in the order they sign: every step that signs
something of a version signs it with each of them."""
import base64
import calendar
import hashlib
import os
import re
import subprocess
import time
import urllib.parse

from .common import PASSWORD_VARIABLE, password_given, password_variable, readable, refuse, run_quietly, \
    without_password


def openssl(*args, data=None, password=None):
    """openssl's output bytes, or None when it fails. With `password` (the
    variable that holds it), the password reaches openssl through its own
    environment lookup; it is the only child besides osslsigncode that gets it."""
    command = ["openssl", *args]
    env = without_password()
    if password:
        env[password] = os.environ[password]
        command += ["-passin", "env:" + password]
    result = run_quietly(command, input=data or b"", capture_output=True, env=env)
    return result.stdout if result.returncode == 0 else None


def openssl_with_secret(*args, data, secret, env=None):
    """openssl's output bytes, or None when it fails, the password or PIN
    `secret` read from a pipe of its own: on no command line, in no
    environment, in no file."""
    read, write = os.pipe()
    try:
        # A password is far below a pipe's buffer: written whole before the
        # child starts, it never blocks.
        os.write(write, secret + b"\n")
        os.close(write)
        write = None
        result = run_quietly(["openssl", *args, "-passin", f"fd:{read}"], input=data, capture_output=True,
                             env=dict(without_password(), **(env or {})), pass_fds=(read,))
    finally:
        os.close(read)
        if write is not None:
            os.close(write)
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


PEM_CERTIFICATE = re.compile(rb"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\s*", re.S)


def issuers_pem(pem):
    """The certificates after the first in a PEM text: the signer's issuers,
    as a certificate file lists them after it."""
    return b"".join(match.group(0) for match in list(PEM_CERTIFICATE.finditer(pem or b""))[1:])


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
    # The environment variable its password or PIN comes from.
    variable = PASSWORD_VARIABLE
    # The issuers' certificates (PEM) that the page's signature carries
    # beside the signer's, for the copies to build its chain.
    issuers = b""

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

    def page_key_options(self):
        """openssl cms's options that name the key, and whether it needs
        the password, and the variables of openssl's own environment."""
        raise NotImplementedError

    def sign_page(self, data, stage):
        """The update page's signature (page_signature_rule.h): a detached CMS
        SignedData over `data`, SHA-256, no signed attributes, carrying the
        certificate and its issuers; DER. `stage` is a folder for the public
        certificates openssl reads from files."""
        certificate = stage / f"page-signer-{self.signer_key[:16]}.pem"
        certificate.write_bytes(openssl("x509", "-inform", "DER", data=self.der) or b"")
        command = ["cms", "-sign", "-binary", "-noattr", "-md", "sha256", "-outform", "DER",
                   "-signer", str(certificate)]
        if self.issuers:
            chain = stage / f"page-issuers-{self.signer_key[:16]}.pem"
            chain.write_bytes(self.issuers)
            command += ["-certfile", str(chain)]
        options, password, env = self.page_key_options()
        if password:
            signature = openssl_with_secret(*command, *options, data=data, secret=os.environ[self.variable].encode(),
                                            env=env)
        else:
            signature = openssl(*command, *options, data=data)
        if not signature:
            refuse(f"openssl could not sign the update page with {self.described()}")
        return signature

    def expires_text(self):
        return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(self.expires))

    def sign(self, unsigned, signed, timestamp, nest=False):
        """Signs `unsigned` into `signed`; with `nest`, adds this signature
        beside the one `unsigned` already carries (osslsigncode -nest)."""
        command = ["osslsigncode", "sign", *(["-nest"] if nest else []), "-h", "sha256", "-n", "Corvalen",
                   *self.key_options()]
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

    def __init__(self, pfx=None, certificate=None, key=None, variable=PASSWORD_VARIABLE):
        self.pfx, self.certificate, self.key, self.variable = pfx, certificate, key, variable
        if pfx:
            readable(pfx, "the PFX file")
            if not password_given(variable):
                refuse(f"{variable} is not set: a PFX file's password comes from it only "
                       f"(read -rs {variable} && export {variable})")
            pem = openssl("pkcs12", "-in", str(pfx), "-nokeys", "-clcerts", password=variable)
            if not pem:
                refuse(f"the PFX file {pfx} cannot be read (not PKCS#12, or {variable} is not its password)")
            self.der = openssl("x509", "-outform", "DER", data=pem)
            self.issuers = openssl("pkcs12", "-in", str(pfx), "-nokeys", "-cacerts", password=variable) or b""
            # The private key passes through this process's memory only, to
            # compare its public half with the certificate's; never a file.
            private = openssl("pkcs12", "-in", str(pfx), "-nocerts", "-nodes", password=variable)
            key_public = openssl("pkey", "-pubout", "-outform", "DER", data=private) if private else None
            if not key_public:
                refuse(f"the PFX file {pfx} holds no private key")
            self.needs_password = True
        else:
            self.der = certificate_der(certificate)
            self.issuers = issuers_pem(certificate.read_bytes())
            readable(key, "the key")
            encrypted = encrypted_pem_key(key)
            if encrypted and not password_given(variable):
                refuse(f"the key {key} is encrypted and {variable} is not set")
            key_public = openssl("pkey", "-in", str(key), "-pubout", "-outform", "DER",
                                 password=variable if encrypted else None)
            if not key_public:
                refuse(f"the key {key} cannot be read (not a PEM key, or encrypted and "
                       f"{variable} is not its password)")
            self.needs_password = encrypted
        self._settle(key_public)

    def described(self):
        return str(self.pfx or self.certificate)

    def key_options(self):
        if self.pfx:
            return ["-pkcs12", str(self.pfx)]
        return ["-certs", str(self.certificate), "-key", str(self.key)]

    def password(self):
        return os.environ[self.variable].encode() if self.needs_password else None

    def page_key_options(self):
        # openssl reads the key from the PFX itself, as from a PEM key: it
        # never stands in a file of ours.
        return ["-inkey", str(self.pfx or self.key)], self.needs_password, None


# p11tool (GnuTLS) reads the certificate and the key's public half from a
# token; it takes the PIN from this variable of its own environment, and with
# a wrong one it stops instead of asking again.
P11TOOL_PIN_VARIABLE = "GNUTLS_PIN"


# Attributes that would carry the PIN (or where to read it) in the URI itself,
# which stands on the signer's command line.
PIN_ATTRIBUTES = ("pin-value", "pin-source")


def token_uri(uri, what):
    """The attributes of a pkcs11: URI (RFC 7512), in order; refuses one that
    carries a PIN anywhere (in its path as in its query, in any letter case,
    percent-encoded or not), which would stand on the command line of the
    signer."""
    scheme, _, rest = uri.partition(":")
    path, _, query = rest.partition("?")
    if scheme != "pkcs11" or not path:
        refuse(f"{what} {uri!r} is not a pkcs11: URI (p11tool --list-privkeys --provider MODULE shows the key's)")
    named = [urllib.parse.unquote(item.partition("=")[0]).strip().lower()
             for item in re.split(r"[;&]", path + ";" + query) if item]
    if any(name in PIN_ATTRIBUTES for name in named):
        refuse(f"{what} names a PIN: the PIN comes from {PASSWORD_VARIABLE} only")
    return [tuple(item.partition("=")[::2]) for item in path.split(";") if item], query


def with_type(uri, kind):
    """The same object's URI for another kind of object (cert, public, private)."""
    attributes, query = token_uri(uri, "the key")
    path = ";".join(f"{name}={value}" for name, value in attributes if name != "type") + f";type={kind}"
    return f"pkcs11:{path}" + (f"?{query}" if query else "")


class TokenSigner(Signer):
    """A key on a PKCS#11 token (a USB token, a smart card, a cloud HSM's
    module): the key never leaves it. The certificate is read from the token,
    beside the key, or from a PEM file (with its chain) when it lives there.
    The PIN comes from CORVALEN_SIGNING_PASSWORD only; it is given to the token
    once before the build and once to sign, so a wrong PIN costs one try of
    the token's few."""

    def __init__(self, module, key, certificate=None, variable=PASSWORD_VARIABLE):
        self.module, self.key, self.certificate, self.variable = module, key, certificate, variable
        readable(module, "the token's module")
        attributes, _ = token_uri(key, "--token-key")
        if dict(attributes).get("type", "private") != "private":
            refuse(f"--token-key {key!r} names a {dict(attributes)['type']} object, not a private key")
        self.key = with_type(key, "private")
        if not password_given(variable):
            refuse(f"{variable} is not set: a token's PIN comes from it only "
                   f"(read -rs {variable} && export {variable})")
        if certificate:
            self.der = certificate_der(certificate)
            self.issuers = issuers_pem(certificate.read_bytes())
        else:
            self.certificate_uri = with_type(key, "cert")
            pem = self._p11tool("--export", self.certificate_uri)
            self.der = openssl("x509", "-outform", "DER", data=pem) if pem else None
            if not self.der:
                refuse(f"no certificate on the token at {self.certificate_uri} "
                       f"(give it with --certificate when it is in a file)")
        # Logging in proves the PIN; the token gives the key's public half.
        result = self._p11tool("--login", "--export-pubkey", self.key, pin=True, failure=True)
        if isinstance(result, str):
            if "wrong" in result.lower() or "pin" in result.lower():
                refuse(f"the token refused the PIN in {self.variable}: wrong PIN (tried once; "
                       f"a token locks itself after a few wrong ones)")
            refuse(f"no key on the token at {self.key} ({result})")
        key_public = openssl("pkey", "-pubin", "-outform", "DER", data=result)
        if not key_public:
            refuse(f"the token gave no public key for {self.key}")
        self._settle(key_public)

    def _p11tool(self, *args, pin=False, failure=False):
        """p11tool's output bytes; on failure None, or with `failure` its last
        line of complaint. Only with `pin` does it get the PIN."""
        env = without_password()
        if pin:
            env[P11TOOL_PIN_VARIABLE] = os.environ[self.variable]
        else:
            env.pop(P11TOOL_PIN_VARIABLE, None)
        try:
            result = run_quietly(["p11tool", "--provider", str(self.module), *args], stdin=subprocess.DEVNULL,
                                 capture_output=True, env=env)
        except FileNotFoundError:
            refuse("p11tool is not installed (Debian: apt-get install gnutls-bin)")
        if result.returncode == 0 and result.stdout.strip():
            return result.stdout
        if not failure:
            return None
        said = [line.strip("* ").strip() for line in result.stderr.decode(errors="replace").splitlines()]
        said = [line for line in said if line and not line.lower().startswith(("note:", "warning:", "token "))]
        return said[-1] if said else f"p11tool ended with {result.returncode}"

    def described(self):
        return self.key

    def key_options(self):
        # Without -pkcs11engine osslsigncode loads OpenSSL's engine "pkcs11"
        # (Debian: libengine-pkcs11-openssl), which loads the token's module.
        options = ["-pkcs11module", str(self.module)]
        if self.certificate:
            options += ["-certs", str(self.certificate)]
        else:
            options += ["-pkcs11cert", self.certificate_uri]
        return options + ["-key", self.key]

    def password(self):
        return os.environ[self.variable].encode()

    def page_key_options(self):
        # OpenSSL's engine "pkcs11" (as for osslsigncode) loads the module
        # this variable names; the PIN reaches it as the key's password.
        return (["-engine", "pkcs11", "-keyform", "engine", "-inkey", self.key], True,
                {"PKCS11_MODULE_PATH": str(self.module)})


def signers_for(args):
    """The signers the command line names, in the order they sign: the first
    (--pfx, --certificate with --key, or --token-module with --token-key, and
    --certificate when the certificate is not on the token), then the second
    when one is given (the same options with --second-), whose signature is
    nested in the first's. The one list every signing step goes through."""
    signers = []
    for prefix, second in (("", False), ("second_", True)):
        given = {name: getattr(args, prefix + name, None) for name in ("pfx", "certificate", "key", "token_key")}
        if not any(given.values()):
            continue
        variable = password_variable(second)
        if given["token_key"]:
            module = getattr(args, prefix + "token_module", None) or args.token_module
            signers.append(TokenSigner(module, given["token_key"], given["certificate"], variable))
        else:
            signers.append(FileSigner(pfx=given["pfx"], certificate=given["certificate"], key=given["key"],
                                      variable=variable))
    if len(signers) == 2 and signers[0].signer_key == signers[1].signer_key:
        refuse("the second certificate's key is the first one's: sign with two certificates of two keys "
               "(the old and the new), or with one")
    return signers


def sign_with_each(signers, unsigned, signed, timestamp):
    """Signs `unsigned` into `signed` with every signer: the first signature,
    then each further one nested beside it, so that a copy that pins any of
    their keys takes the file."""
    source = unsigned
    for number, signer in enumerate(signers):
        target = signed if number == len(signers) - 1 else signed.with_name(f"{signed.stem}.{number}{signed.suffix}")
        signer.sign(source, target, timestamp, nest=number > 0)
        source = target
