#!/usr/bin/env python3
"""End-to-end tests of a CA-issued certificate on the software device: "softdevice csr" writes
a PKCS#10 request that openssl verifies (P-256, and SM2 under the identity 1234567812345678), a
CA made here by openssl issues the certificate, "softdevice import-cert" puts it in place of the
self-signed one (the old token kept aside, its certificate recorded), and the token signs and
verifies with it; certificates of another key, expired ones and ones whose keyUsage forbids
signing are refused with the token left as it was.

Environment: as cli_test.py (VARNOTTE_TOOL, VARNOTTE_EMULATOR, VARNOTTE_EXAMPLES,
VARNOTTE_WINDOWS_FILES). Skipped without openssl.
"""
import glob
import itertools
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_test import EMULATOR, EXAMPLES, PIN, TOOL, Tool, read  # noqa: E402

OPENSSL = shutil.which("openssl")
SM2_ID = "distid:1234567812345678"
SIGNING_USAGE = "keyUsage=critical,digitalSignature\nbasicConstraints=CA:FALSE\n"
SERIALS = itertools.count(101)


def openssl(*args, cwd):
    p = subprocess.run([OPENSSL] + list(args), cwd=cwd, capture_output=True, timeout=60)
    return p.returncode, (p.stdout + p.stderr).decode(errors="replace")


@unittest.skipIf(OPENSSL is None, "openssl is not installed")
class CaCertificateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="varnotte-ca-")
        folder = os.path.join(cls.tmp, "bin")
        os.makedirs(folder)
        for f in [TOOL] + [f for f in os.environ.get("VARNOTTE_WINDOWS_FILES", "").split("|")
                           if f]:
            shutil.copy(f, folder)
        cls.program = os.path.join(folder, os.path.basename(TOOL))
        cls.ca = os.path.join(cls.tmp, "ca")
        os.makedirs(cls.ca)
        cls.ossl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "ca.key")
        cls.ossl("req", "-x509", "-new", "-key", "ca.key", "-subj", "/CN=Varnotte Test CA/O=Tax",
                 "-days", "30", "-out", "ca.pem")
        for name, text in (("signing.ext", SIGNING_USAGE),
                           ("certsign.ext", "keyUsage=critical,keyCertSign\n")):
            with open(os.path.join(cls.ca, name), "w") as f:
                f.write(text)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def ossl(cls, *args):
        rc, text = openssl(*args, cwd=cls.ca)
        if rc != 0:
            raise AssertionError("openssl %s: %s" % (" ".join(args), text))
        return text

    def tool(self, name):
        return Tool(self.program, EMULATOR, os.path.join(self.tmp, name))

    def ok(self, tool, *args, **kw):
        rc, out, err = tool.run(*args, **kw)
        self.assertEqual(rc, 0, err.decode(errors="replace"))
        return out.decode("utf-8", "replace")

    def refused(self, tool, code, *args, **kw):
        rc, _, err = tool.run(*args, **kw)
        text = err.decode("utf-8", "replace")
        self.assertEqual(rc, 1, text)
        self.assertTrue(text.startswith("varnotte: %d: " % code), text)
        return text

    def init(self, name, *extra):
        tool = self.tool(name)
        self.ok(tool, "softdevice", "init", "--kdf-iterations", "1000", *extra, pin=PIN)
        return tool

    def status(self, tool):
        return json.loads(self.ok(tool, "softdevice", "status", "--json"))

    def request(self, tool, name, *extra):
        path = os.path.join(self.tmp, name)
        self.ok(tool, "softdevice", "csr", tool.path(path), *extra, pin=PIN)
        return path

    def issue(self, request, name, ext="signing.ext", *days):
        """The CA's certificate for the request; days ("-days", N) default to 10."""
        out = os.path.join(self.tmp, name)
        self.ossl("x509", "-req", "-in", request, "-CA", "ca.pem", "-CAkey", "ca.key",
                  "-set_serial", str(next(SERIALS)), "-extfile", ext, "-out", out,
                  *(days or ("-days", "10")))
        return out

    def sign(self, tool, name):
        signed = os.path.join(self.tmp, name)
        self.ok(tool, "sign", tool.path(os.path.join(EXAMPLES, "invoice-004.xml")), "-o",
                tool.path(signed), pin=PIN)
        return signed

    def test_a_request_issued_by_a_ca_replaces_the_self_signed_certificate(self):
        tool = self.init("round", "--subject", "CN=Round Unit,O=Example")
        before = self.sign(tool, "before.xml")
        der = self.request(tool, "round.der")
        self.assertIn("verify OK", self.ossl("req", "-inform", "DER", "-in", der, "-verify",
                                             "-noout"))
        pem = self.request(tool, "round.pem", "--pem", "--subject", "CN=Round Unit,O=Tax,C=CN")
        self.assertTrue(read(pem).startswith(b"-----BEGIN CERTIFICATE REQUEST-----"))
        text = self.ossl("req", "-in", pem, "-verify", "-noout", "-subject")
        self.assertIn("verify OK", text)
        self.assertIn("CN = Round Unit", text)
        # A PEM file with the CA after the certificate: the chain is kept beside it.
        issued = self.issue(pem, "round-issued.pem")
        bundle = os.path.join(self.tmp, "round-bundle.pem")
        with open(bundle, "wb") as f:
            f.write(read(issued) + read(os.path.join(self.ca, "ca.pem")))
        old_serial = self.status(tool)["serial"]
        out = self.ok(tool, "softdevice", "import-cert", tool.path(bundle), pin=PIN)
        self.assertIn("the old token was moved aside", out)
        status = self.status(tool)
        self.assertNotEqual(status["serial"], old_serial)
        self.assertEqual(status["triesLeft"], status["maxRetries"])
        self.assertEqual(read(os.path.join(tool.token, "chain.pem")),
                         read(os.path.join(self.ca, "ca.pem")))
        aside = glob.glob(tool.token + ".replaced-*")
        self.assertEqual(len(aside), 1)
        self.assertTrue(os.path.exists(os.path.join(tool.token, "replaced.bin")))
        # The key stayed: what it signed before verifies, and it signs anew.
        self.ok(tool, "verify", tool.path(before))
        self.ok(tool, "verify", tool.path(self.sign(tool, "after.xml")))
        info = self.ok(tool, "cert-info", "--all")
        self.assertRegex(info, r"(?m)^issuer:\s+O=Tax,CN=Varnotte Test CA\r?$")
        self.assertRegex(info, r"subject:\s+.*CN=Round Unit")
        exported = os.path.join(self.tmp, "round-exported.pem")
        self.ok(tool, "softdevice", "export-cert", "--pem", tool.path(exported))
        self.assertIn("OK", self.ossl("verify", "-CAfile", "ca.pem", exported))

    def test_certificates_the_token_cannot_use_are_refused_and_change_nothing(self):
        tool = self.init("refusals")
        request = self.request(tool, "refusals.pem", "--pem")
        self.ossl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "other.key")
        self.ossl("req", "-new", "-key", "other.key", "-subj", "/CN=Other", "-out", "other.csr")
        cases = [
            ("another key", 2409, self.issue(os.path.join(self.ca, "other.csr"), "other.pem")),
            # notAfter a day before notBefore: a validity that has ended.
            ("expired", 2410, self.issue(request, "expired.pem", "signing.ext", "-days", "-1")),
            ("keyCertSign only", 2411, self.issue(request, "certsign.pem", "certsign.ext")),
        ]
        before = read(os.path.join(tool.token, "cert.bin"))
        tries = self.status(tool)["triesLeft"]
        for label, code, cert in cases:
            with self.subTest(label):
                # No PIN given: a refusal comes before the PIN is asked.
                self.refused(tool, code, "softdevice", "import-cert", tool.path(cert),
                             stdin="")
                self.assertEqual(read(os.path.join(tool.token, "cert.bin")), before)
        self.assertEqual(glob.glob(tool.token + ".replaced-*"), [])
        self.assertEqual(self.status(tool)["triesLeft"], tries)
        # A wrong PIN costs a try and leaves the certificate.
        good = self.issue(request, "good.pem")
        self.refused(tool, 2300 + tries - 1, "softdevice", "import-cert", tool.path(good),
                     pin="999999999")
        self.assertEqual(read(os.path.join(tool.token, "cert.bin")), before)

    def test_an_sm2_request_verifies_under_the_default_identity(self):
        tool = self.init("sm2", "--algorithm", "sm2")
        der = self.request(tool, "sm2.der")
        text = self.ossl("req", "-inform", "DER", "-in", der, "-verify", "-noout", "-vfyopt",
                         SM2_ID, "-text")
        self.assertIn("verify OK", text)
        self.assertIn("SM2", text)


if __name__ == "__main__":
    unittest.main()
