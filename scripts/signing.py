"""Signs a built bootstrapper.exe in place with Authenticode, through osslsigncode.

The certificate and key come from a PKCS#12 file or a PEM pair; the password from a file or
the environment variable BOOTSTRAPPER_SIGN_PASSWORD, and never from the command line, where
other users of the machine could read it. The signature uses SHA-256, and carries an RFC 3161
time-stamp, the product's name and its URL when they are given.

An installer whose payload lies after the image is signed alike: Authenticode hashes the bytes
after the last section and the signature goes after them, so the payload is covered and its
record stays right. The signature is written to a copy beside the executable, checked, and
only then renamed over it, so a failed signing leaves the unsigned file as it was. Signing comes last: the build has
moved the resource section to a page boundary, and any later change to the file would break
the signature.
"""

import argparse
import contextlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

PROGRAM = "sign-bootstrapper"
PASSWORD_VARIABLE = "BOOTSTRAPPER_SIGN_PASSWORD"
PAGE = 4096
SYSTEM_CERTIFICATES = "/etc/ssl/certs/ca-certificates.crt"
# IMAGE_DIRECTORY_ENTRY_SECURITY: where the PE optional header points to the signatures.
SECURITY_DIRECTORY = 4
# What is read of an executable for its layout: its headers lie in the first page, and an
# installer with its payload after the image may be nearly 4 GiB.
HEADER_BYTES = 64 << 10


class SigningError(Exception):
    """A failure with its message for the user; the executable is unchanged."""


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Signs an installer (or a built bootstrapper.exe) in place with Authenticode (SHA-256), through osslsigncode and openssl. The password "
                    "comes from --password-file or the environment variable %s." % PASSWORD_VARIABLE)
    parser.add_argument("--pkcs12", metavar="FILE", help="certificate and key in one PKCS#12 (.p12, .pfx) file")
    parser.add_argument("--cert", metavar="FILE", help="certificate (PEM), with --key")
    parser.add_argument("--key", metavar="FILE", help="private key (PEM), with --cert")
    parser.add_argument("--password-file", metavar="FILE", help="a file holding the password on its first line")
    parser.add_argument("--timestamp", metavar="URL", help="an RFC 3161 time-stamp server")
    parser.add_argument("--name", metavar="NAME", help="the product's name, shown in the signature")
    parser.add_argument("--url", metavar="URL", help="the product's web page, shown in the signature")
    parser.add_argument("executable", metavar="EXE", help="the bootstrapper.exe to sign")
    arguments = parser.parse_args(argv)
    if arguments.pkcs12 and (arguments.cert or arguments.key):
        parser.error("give either --pkcs12 or --cert with --key, not both")
    if not arguments.pkcs12 and not (arguments.cert and arguments.key):
        parser.error("give --pkcs12 FILE, or --cert FILE with --key FILE")
    return arguments


def pe_layout(data):
    """(file offset of the resource section or None, size of the signature directory)."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if len(data) < pe + 24 or data[pe:pe + 4] != b"PE\0\0":
        return None
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    signature_size = struct.unpack_from("<I", data, directories + 8 * SECURITY_DIRECTORY + 4)[0]
    table = optional + optional_size
    resources = None
    for index in range(sections):
        entry = table + 40 * index
        if data[entry:entry + 8].rstrip(b"\0") == b".rsrc":
            resources = struct.unpack_from("<I", data, entry + 20)[0]
    return resources, signature_size


def check_unsigned_and_aligned(path):
    try:
        with open(path, "rb") as executable:
            data = executable.read(HEADER_BYTES)
    except OSError as error:
        raise SigningError("cannot read %s: %s" % (path, error.strerror))
    layout = pe_layout(data)
    if layout is None:
        raise SigningError("%s is not a Windows executable" % path)
    resources, signature_size = layout
    if signature_size:
        raise SigningError("%s is signed already: sign an installer once, as make-installer or the build wrote it"
                           % path)
    if resources is not None and resources % PAGE:
        raise SigningError("the resource section of %s does not start on a page boundary: sign an "
                           "installer as make-installer or the build wrote it, with that section moved" % path)
    return resources


def run(command, **options):
    # A session of its own: without a terminal OpenSSL cannot prompt for a missing password,
    # and fails instead of waiting.
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace",
                          start_new_session=True, **options)


def osslsigncode_message(output):
    """osslsigncode's own lines, without OpenSSL's error stack and its prompts."""
    own = [line for line in output.splitlines()
           if not re.match(r"[0-9A-F]{8,}:error:", line) and "pass phrase:" not in line]
    return "\n".join(own) if own else output


def indented(text):
    return "\n".join("  " + line for line in text.strip().splitlines())


@contextlib.contextmanager
def password_file(arguments, private_dir):
    """The path of a file with the password, or None when no password is given."""
    if arguments.password_file:
        if not os.path.isfile(arguments.password_file):
            raise SigningError("no such password file: %s" % arguments.password_file)
        yield arguments.password_file
        return
    # Set but empty counts as not set: osslsigncode refuses an empty password file.
    password = os.environ.get(PASSWORD_VARIABLE)
    if not password:
        yield None
        return
    # In the private directory (mode 0700), itself mode 0600, removed once signing is over.
    path = os.path.join(private_dir, "password")
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        with os.fdopen(descriptor, "w", encoding="utf-8") as out:
            out.write(password + "\n")
        yield path
    finally:
        os.remove(path)


def sign_command(arguments, password, source, target):
    command = ["osslsigncode", "sign"]
    if arguments.pkcs12:
        command += ["-pkcs12", arguments.pkcs12]
    else:
        command += ["-certs", arguments.cert, "-key", arguments.key]
    if password:
        command += ["-readpass", password]
    command += ["-h", "sha256"]
    if arguments.timestamp:
        command += ["-ts", arguments.timestamp]
    if arguments.name:
        command += ["-n", arguments.name]
    if arguments.url:
        command += ["-i", arguments.url]
    return command + ["-in", source, "-out", target]


def signature_certificates(signed, work_dir):
    """The certificates the new signature carries, in PEM, to anchor the check of the chain."""
    signature = os.path.join(work_dir, "signature.pem")
    extracted = run(["osslsigncode", "extract-signature", "-pem", "-in", signed, "-out", signature])
    if extracted.returncode != 0:
        raise SigningError("cannot read back the signature just made:\n" + indented(extracted.stdout))
    printed = run(["openssl", "pkcs7", "-print_certs", "-in", signature])
    if printed.returncode != 0:
        raise SigningError("cannot read the signature's certificates:\n" + indented(printed.stdout))
    return printed.stdout


def verify(signed, work_dir):
    """Checks the signed file as a verifier would: (what to tell the user, a warning or None).

    The digest recorded in the signature must be the one of the file, or signing fails. The
    chain is checked against the system's certificates and the signature's own, so that a
    self-signed or privately issued certificate verifies too: whether to trust it is for the
    machines that run the bootstrapper to decide, not for signing."""
    anchors = os.path.join(work_dir, "anchors.pem")
    with open(anchors, "w", encoding="utf-8") as out:
        out.write(signature_certificates(signed, work_dir))
        if os.path.isfile(SYSTEM_CERTIFICATES):
            with open(SYSTEM_CERTIFICATES, encoding="utf-8", errors="replace") as system:
                out.write(system.read())
    # Revocation lists are for the machines that run it; fetching them here would make
    # signing depend on the network.
    result = run(["osslsigncode", "verify", "-ignore-cdp", "-in", signed, "-CAfile", anchors])
    report = result.stdout
    current = re.search(r"^Current message digest\s*:\s*([0-9A-F]+)", report, re.MULTILINE)
    calculated = re.search(r"^Calculated message digest\s*:\s*([0-9A-F]+)", report, re.MULTILINE)
    if not current or not calculated or current.group(1) != calculated.group(1):
        raise SigningError("the signed file does not verify: its digest does not match\n" + indented(report))
    signer = re.search(r"^\s*Subject:\s*(.*)$", report, re.MULTILINE)
    summary = "SHA-256 digest %s, signer %s" % (calculated.group(1), signer.group(1) if signer else "(unknown)")
    if result.returncode == 0 and re.search(r"^Signature verification: ok", report, re.MULTILINE):
        return summary, None
    # A certificate given without its issuers: the digest is right, but nothing here leads
    # from it to a root. Windows may still fetch the missing issuers; say so and go on.
    errors = sorted(set(re.findall(r"^\s*Error: (.*)$", report, re.MULTILINE))) or ["the chain does not verify"]
    return summary, "the certificate chain could not be verified here (%s): include the issuing " \
        "certificates with the signing certificate" % "; ".join(errors)


def signed_resource_offset(signed):
    """Where the signed copy's resource section starts; the signature must not move it."""
    with open(signed, "rb") as executable:
        layout = pe_layout(executable.read(HEADER_BYTES))
    if layout is None or not layout[1]:
        raise SigningError("osslsigncode wrote no signature")
    return layout[0]


def sign(arguments):
    executable = os.path.abspath(arguments.executable)
    for given in (arguments.pkcs12, arguments.cert, arguments.key):
        if given and not os.path.isfile(given):
            raise SigningError("no such file: %s" % given)
    resources = check_unsigned_and_aligned(executable)
    # Both are needed before anything is signed: openssl reads the new signature's certificates.
    for tool in ("osslsigncode", "openssl"):
        if shutil.which(tool) is None:
            raise SigningError("%s is not on PATH: install it (on Debian and Ubuntu, the package %s)"
                               % (tool, tool))

    # Beside the executable, so that the final rename stays on one file system.
    work_dir = tempfile.mkdtemp(prefix=".%s." % os.path.basename(executable), dir=os.path.dirname(executable))
    try:
        signed = os.path.join(work_dir, os.path.basename(executable))
        with password_file(arguments, work_dir) as password:
            result = run(sign_command(arguments, password, executable, signed))
        if result.returncode != 0 or not os.path.isfile(signed):
            hint = ""
            if re.search(r"wrong password|mac verify failure|bad decrypt|bad password", result.stdout, re.IGNORECASE):
                hint = (" (wrong password?)" if password else
                        " (no password given: use --password-file or %s)" % PASSWORD_VARIABLE)
            raise SigningError("signing failed%s; %s is unchanged. osslsigncode said:\n%s"
                               % (hint, executable, indented(osslsigncode_message(result.stdout))))
        if signed_resource_offset(signed) != resources:
            raise SigningError("signing moved the resource section; %s is unchanged" % executable)
        summary, warning = verify(signed, work_dir)
        shutil.copymode(executable, signed)
        os.replace(signed, executable)
    finally:
        shutil.rmtree(work_dir, ignore_errors=True)
    if warning:
        print("%s: warning: %s" % (PROGRAM, warning), file=sys.stderr)
    stamped = "time-stamped by %s" % arguments.timestamp if arguments.timestamp else "no time-stamp"
    print("%s: signed %s: %s, %s" % (PROGRAM, executable, summary, stamped))


def main(argv=None):
    arguments = parse_arguments(sys.argv[1:] if argv is None else argv)
    try:
        sign(arguments)
    except SigningError as error:
        print("%s: %s" % (PROGRAM, error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
