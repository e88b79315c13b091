#!/usr/bin/env python3
"""Every example invoice signed and verified on one SM2 token by the varnotte program, and by
the other build's program when there is one (the native and the Windows build under Wine share
the token folder), each signature checked by openssl 3 with SM3 and the default identity from
the certificate that "cert-info 71" returns.

Environment:
  VARNOTTE_TOOL            the varnotte program under test (native, or varnotte.exe)
  VARNOTTE_EMULATOR        runner for an .exe (wine)
  VARNOTTE_WINDOWS_FILES   the DLLs the .exe needs, separated by "|"
  VARNOTTE_NATIVE_TOOL     optional native varnotte beside an .exe
  VARNOTTE_EXAMPLES        the examples folder
"""
import base64
import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

TOOL = os.environ["VARNOTTE_TOOL"]
EMULATOR = os.environ.get("VARNOTTE_EMULATOR", "").split()
NATIVE = os.environ.get("VARNOTTE_NATIVE_TOOL", "")
EXAMPLES = os.environ["VARNOTTE_EXAMPLES"]
PIN = "24681357"
DISTID = "distid:1234567812345678"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Tool:
    def __init__(self, program, emulator, token):
        self.program = program
        self.emulator = emulator
        self.windows = program.lower().endswith(".exe")
        self.token = token
        self.name = "windows" if self.windows else "native"

    def path(self, p):
        return windows_path(p) if self.windows else p

    def run(self, *args, pin=None):
        env = {k: v for k, v in os.environ.items() if k != "VARNOTTE_PIN"}
        env["VARNOTTE_SOFTDEVICE_DIR"] = self.path(self.token)
        env["LANG"] = env["LC_ALL"] = "C.UTF-8"
        env["WINEDEBUG"] = "-all"
        if pin is not None:
            env["VARNOTTE_PIN"] = pin
        # Files, not pipes: Wine's services would hold a pipe open after the program ended.
        with tempfile.TemporaryFile() as o, tempfile.TemporaryFile() as e:
            p = subprocess.run(self.emulator + [self.program] + list(args),
                               stdin=subprocess.DEVNULL, stdout=o, stderr=e, env=env,
                               timeout=120)
            o.seek(0)
            e.seek(0)
            return p.returncode, o.read(), e.read()


def openssl(*args):
    return subprocess.run(["openssl"] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60)


class Sm2ExamplesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="varnotte-sm2-")
        token = os.path.join(cls.tmp, "token")
        program = TOOL
        if program.lower().endswith(".exe"):
            folder = os.path.join(cls.tmp, "bin")
            os.makedirs(folder)
            for f in [TOOL] + [f for f in os.environ.get("VARNOTTE_WINDOWS_FILES", "").split("|")
                               if f]:
                shutil.copy(f, folder)
            program = os.path.join(folder, os.path.basename(TOOL))
        cls.tools = [Tool(program, EMULATOR if program.endswith(".exe") else [], token)]
        if NATIVE and os.path.exists(NATIVE):
            cls.tools.append(Tool(NATIVE, [], token))
        # The program under test makes the token; a low KDF count keeps the test quick.
        rc, _, err = cls.tools[0].run("softdevice", "init", "--algorithm", "sm2",
                                      "--kdf-iterations", "1000", "--valid-days", "30", pin=PIN)
        assert rc == 0, err.decode(errors="replace")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def file(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_status_and_cert_info_show_the_algorithm(self):
        for tool in self.tools:
            rc, out, err = tool.run("softdevice", "status")
            self.assertEqual(rc, 0, err)
            self.assertRegex(out.decode(), r"algorithm: +sm2\b")
            rc, out, err = tool.run("cert-info", "algorithm")
            self.assertEqual((rc, out.strip()), (0, b"sm2"), err)

    def test_exported_certificate_makes_a_verify_only_sm2_token(self):
        signer = self.tools[0]
        pem = os.path.join(self.tmp, "exported.pem")
        rc, _, err = signer.run("softdevice", "export-cert", "--pem", signer.path(pem))
        self.assertEqual(rc, 0, err)
        rc, out, err = signer.run("sign-data", "--text", "invoice", pin=PIN)
        self.assertEqual(rc, 0, err)
        signature = out.strip().decode()
        for tool in self.tools:
            with self.subTest(tool=tool.name):
                verifier = Tool(tool.program, tool.emulator,
                                os.path.join(self.tmp, "verify-only-" + tool.name))
                rc, _, err = verifier.run("softdevice", "init", "--verify-only", "--cert",
                                          verifier.path(pem))
                self.assertEqual(rc, 0, err)
                rc, out, err = verifier.run("softdevice", "status")
                self.assertRegex(out.decode(), r"algorithm: +sm2\b")
                self.assertEqual(verifier.run("verify-data", "--signature", signature, "--text",
                                              "invoice")[0], 0)
                rc, _, err = verifier.run("verify-data", "--signature", signature, "--text",
                                          "invoicf")
                self.assertRegex(err.decode(errors="replace"), r"(?m)^varnotte: 2403: ")
                rc, _, err = verifier.run("sign-data", "--text", "invoice", pin=PIN)
                self.assertRegex(err.decode(errors="replace"), r"(?m)^varnotte: 2204: ")

    def test_every_example_signs_and_verifies_on_both_builds_and_in_openssl(self):
        rc, out, err = self.tools[0].run("cert-info", "71")
        self.assertEqual(rc, 0, err)
        cert = self.file("cert.der", base64.b64decode(out.strip()))
        pub = os.path.join(self.tmp, "pub.pem")
        r = openssl("x509", "-inform", "DER", "-in", cert, "-pubkey", "-noout", "-out", pub)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn(b"SM2-with-SM3",
                      openssl("x509", "-inform", "DER", "-in", cert, "-noout", "-text").stdout)
        examples = sorted(glob.glob(os.path.join(EXAMPLES, "invoice-*.xml")))
        self.assertEqual(len(examples), 8)
        for example in examples:
            kind = os.path.basename(example)[len("invoice-"):-len(".xml")]
            rc, text, err = self.tools[0].run("sign-text", self.tools[0].path(example))
            self.assertEqual(rc, 0, err)
            sign_text = self.file("text-%s" % kind, text)
            for signer in self.tools:
                with self.subTest(example=kind, signer=signer.name):
                    signed = os.path.join(self.tmp, "signed-%s-%s.xml" % (kind, signer.name))
                    rc, out, err = signer.run("sign", signer.path(example), "-o",
                                              signer.path(signed), pin=PIN)
                    self.assertEqual(rc, 0, err)
                    signature = out.strip().decode()
                    with open(signed, "rb") as f:
                        self.assertIn(b"<qmz>%s</qmz>" % signature.encode(), f.read())
                    for verifier in self.tools:
                        rc, _, err = verifier.run("verify", verifier.path(signed))
                        self.assertEqual(rc, 0, "%s: %s" % (verifier.name, err))
                    sig = self.file("sig-%s-%s.der" % (kind, signer.name),
                                    base64.b64decode(signature))
                    r = openssl("dgst", "-sm3", "-verify", pub, "-sigopt", DISTID, "-signature",
                                sig, sign_text)
                    self.assertIn(b"Verified OK", r.stdout)

    def test_p256_and_sm2_refuse_each_others_signatures_with_a_code(self):
        # A valid P-256 signature of the same text from a token of its own.
        p256 = Tool(self.tools[0].program, self.tools[0].emulator,
                    os.path.join(self.tmp, "p256-token"))
        rc, _, err = p256.run("softdevice", "init", "--kdf-iterations", "1000", pin=PIN)
        self.assertEqual(rc, 0, err)
        rc, out, err = p256.run("sign-data", "--text", "abc", pin=PIN)
        self.assertEqual(rc, 0, err)
        signature = out.strip().decode()
        self.assertEqual(p256.run("verify-data", "--signature", signature, "--text", "abc")[0], 0)
        rc, out, err = self.tools[0].run("sign-data", "--text", "abc", pin=PIN)
        self.assertEqual(rc, 0, err)
        sm2_signature = out.strip().decode()
        # Each token refuses the other algorithm's signature: "does not match", never a pass.
        for tool, sig in [(t, signature) for t in self.tools] + [(p256, sm2_signature)]:
            with self.subTest(tool=tool.name, token=os.path.basename(tool.token)):
                rc, _, err = tool.run("verify-data", "--signature", sig, "--text", "abc")
                self.assertEqual(rc, 1)
                self.assertRegex(err.decode(errors="replace"), r"(?m)^varnotte: 2403: ")


if __name__ == "__main__":
    unittest.main()
