#!/usr/bin/env python3
"""End-to-end tests of "varnotte softdevice": init never replaces a token by surprise, --force
keeps the old one aside, and a verify-only token made from an exported certificate verifies
what the signing token signed, in another folder.

Environment: as cli_test.py (VARNOTTE_TOOL, VARNOTTE_EMULATOR, VARNOTTE_EXAMPLES,
VARNOTTE_WINDOWS_FILES).
"""
import json
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_test import EMULATOR, EXAMPLES, IS_WINDOWS, PIN, TOOL, Tool, read  # noqa: E402

TOKEN_FILES = ["token.info", "cert.bin", "key.bin", "pin.state"]


def snapshot(folder):
    return {name: read(os.path.join(folder, name)) for name in sorted(os.listdir(folder))}


class SoftdeviceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="varnotte-softdevice-")
        cls.program = TOOL
        if IS_WINDOWS:
            folder = os.path.join(cls.tmp, "bin")
            os.makedirs(folder)
            for f in [TOOL] + [f for f in os.environ.get("VARNOTTE_WINDOWS_FILES", "").split("|")
                               if f]:
                shutil.copy(f, folder)
            cls.program = os.path.join(folder, os.path.basename(TOOL))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def tool(self, name):
        return Tool(self.program, EMULATOR, os.path.join(self.tmp, name))

    def init(self, tool, *extra, expect=0):
        rc, out, err = tool.run("softdevice", "init", "--kdf-iterations", "1000", *extra, pin=PIN)
        self.assertEqual(rc, expect, err.decode(errors="replace"))
        return out.decode(errors="replace"), err.decode(errors="replace")

    def assert_error(self, result, status, code):
        rc, _, err = result
        text = err.decode(errors="replace")
        self.assertEqual(rc, status, text)
        self.assertRegex(text, r"^varnotte: %s: " % code)
        return text

    def test_init_refuses_an_existing_token_and_force_keeps_it_aside(self):
        tool = self.tool("replaced")
        self.init(tool)
        before = snapshot(tool.token)
        _, err = self.init(tool, expect=1)
        self.assertRegex(err, r"^varnotte: 2109: ")
        self.assertIn("export-cert", err)
        self.assertIn("--force", err)
        self.assertEqual(snapshot(tool.token), before)

        out, _ = self.init(tool, "--force")
        aside = re.search(r"moved aside, not deleted: (.+)", out).group(1).strip()
        if IS_WINDOWS:
            aside = os.path.join(self.tmp, aside.replace("\\", "/").split("/")[-1])
        self.assertEqual(snapshot(aside), before)
        self.assertNotEqual(snapshot(tool.token)["cert.bin"], before["cert.bin"])
        self.assertEqual(tool.run("pin", "verify", pin=PIN)[0], 0)

    def test_verify_only_token_from_an_exported_certificate_verifies_in_another_folder(self):
        signer = self.tool("signer")
        self.init(signer, "--subject", "CN=Signing Unit,O=Example")
        signed = os.path.join(self.tmp, "signed-004.xml")
        rc, _, err = signer.run("sign", signer.path(os.path.join(EXAMPLES, "invoice-004.xml")),
                                "-o", signer.path(signed), pin=PIN)
        self.assertEqual(rc, 0, err)
        pem = os.path.join(self.tmp, "signer.pem")
        der = os.path.join(self.tmp, "signer.der")
        self.assertEqual(signer.run("softdevice", "export-cert", "--pem", signer.path(pem))[0], 0)
        self.assertEqual(signer.run("softdevice", "export-cert", signer.path(der))[0], 0)
        rc, to_stdout, _ = signer.run("softdevice", "export-cert", "-")
        self.assertEqual((rc, to_stdout), (0, read(der)))
        self.assertEqual(read(der), read(os.path.join(signer.token, "cert.bin"))[16 + 4:-32])
        self.assertTrue(read(pem).startswith(b"-----BEGIN CERTIFICATE-----\n"))

        for name, cert in (("checker-pem", pem), ("checker-der", der)):
            with self.subTest(cert=name):
                checker = self.tool(name)
                rc, out, err = checker.run("softdevice", "init", "--verify-only", "--cert",
                                           checker.path(cert))
                self.assertEqual(rc, 0, err)
                self.assertEqual(sorted(os.listdir(checker.token)), ["cert.bin", "token.info"])
                rc, _, err = checker.run("verify", checker.path(signed))
                self.assertEqual(rc, 0, err)
                rc, out, _ = checker.run("cert-info", "27")
                self.assertEqual((rc, out.strip()), (0, b"Signing Unit"))
                # A changed invoice still fails there.
                changed = os.path.join(self.tmp, "changed-%s.xml" % name)
                with open(changed, "wb") as f:
                    f.write(read(signed).replace(b"<hjje>", b"<hjje>1", 1))
                self.assertEqual(checker.run("verify", checker.path(changed))[0], 1)
                # What needs the key has a code of its own.
                example = checker.path(os.path.join(EXAMPLES, "invoice-004.xml"))
                for args in (["sign", example], ["pin", "verify"], ["pin", "change"]):
                    self.assert_error(checker.run(*args, pin=PIN, new_pin="97531975"), 3, 2204)
                # Nor is a verify-only token replaced by surprise.
                self.assert_error(checker.run("softdevice", "init", "--verify-only", "--cert",
                                              checker.path(cert)), 1, 2109)
                rc, out, _ = checker.run("softdevice", "status", "--json")
                status = json.loads(out)
                self.assertEqual((status["kind"], status["algorithm"]), ("verify-only", "p256"))
                self.assertNotIn("triesLeft", status)

    def test_init_verify_only_refuses_what_is_no_certificate(self):
        checker = self.tool("refusing")
        junk = os.path.join(self.tmp, "junk.pem")
        with open(junk, "wb") as f:
            f.write(b"-----BEGIN CERTIFICATE-----\nnot base64!\n-----END CERTIFICATE-----\n")
        not_der = os.path.join(self.tmp, "junk.der")
        with open(not_der, "wb") as f:
            f.write(b"\x30\x03\x02\x01\x01")
        missing = os.path.join(self.tmp, "missing.pem")
        cases = [
            (["--verify-only", "--cert", checker.path(junk)], "input"),
            (["--verify-only", "--cert", checker.path(not_der)], "input"),
            (["--verify-only", "--cert", checker.path(missing)], "file"),
            (["--verify-only"], "usage"),
            (["--cert", checker.path(junk)], "usage"),
            (["--verify-only", "--cert", checker.path(junk), "--subject", "CN=x"], "usage"),
        ]
        for args, word in cases:
            with self.subTest(args=args):
                self.assert_error(checker.run("softdevice", "init", *args), 2, word)
                self.assertFalse(os.path.exists(checker.token))

    @unittest.skipIf(IS_WINDOWS, "Windows keeps the inherited ACL")
    def test_a_token_others_may_write_is_refused_with_the_fix(self):
        tool = self.tool("open-mode")
        self.init(tool)
        os.chmod(tool.token, 0o777)
        for args in (["softdevice", "status"], ["pin", "verify"]):
            text = self.assert_error(tool.run(*args, pin=PIN), 3, 2108)
            self.assertIn("chmod 700", text)
        os.chmod(tool.token, 0o700)
        self.assertEqual(tool.run("pin", "verify", pin=PIN)[0], 0)

    def test_status_gives_iso_times_as_text_and_json(self):
        tool = self.tool("status")
        self.init(tool, "--max-retries", "4")
        iso = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"
        rc, out, _ = tool.run("softdevice", "status")
        self.assertEqual(rc, 0)
        self.assertRegex(out.decode(), r"valid: +%s to %s" % (iso, iso))
        rc, out, _ = tool.run("softdevice", "status", "--json")
        status = json.loads(out)
        self.assertRegex(status["notBefore"], "^%s$" % iso)
        self.assertLess(status["notBefore"], status["notAfter"])
        self.assertEqual((status["kind"], status["triesLeft"], status["maxRetries"],
                          status["locked"]), ("signing", 4, 4, False))
        self.assertRegex(status["serial"], r"^[0-9A-F]{32}$")

    def test_status_reports_a_swap_an_earlier_version_left_and_never_acts_on_it(self):
        tool = self.tool("legacy")
        self.init(tool, "--max-retries", "4")
        staging = tool.token + ".new"
        shutil.copytree(tool.token, staging)
        before = snapshot(staging)

        rc, out, _ = tool.run("softdevice", "status")
        self.assertEqual(rc, 0)
        self.assertIn("unfinished swap: %s" % tool.path(staging), out.decode(errors="replace"))
        rc, out, _ = tool.run("softdevice", "status", "--json")
        self.assertEqual(rc, 0)
        swap = json.loads(out)["unfinishedSwap"]
        self.assertEqual((swap["folderMissing"], swap["holdsToken"], swap["finish"]),
                         (False, True, ""))
        self.assertEqual(snapshot(staging), before)

        # Cut between its two moves: the token folder is missing. Still nothing is moved in.
        shutil.rmtree(tool.token)
        rc, out, err = tool.run("softdevice", "status")
        self.assertEqual(rc, 3)  # no token: a set-up error
        self.assertIn("To finish it: ", err.decode(errors="replace"))
        rc, out, _ = tool.run("softdevice", "status", "--json")
        self.assertEqual(rc, 3)
        swap = json.loads(out)["unfinishedSwap"]
        self.assertEqual((swap["folderMissing"], swap["holdsToken"]), (True, True))
        self.assertIn(tool.path(staging), swap["finish"])
        self.assertFalse(os.path.exists(tool.token))
        self.assertEqual(snapshot(staging), before)

        # What the command says, done by hand, finishes it.
        os.rename(staging, tool.token)
        rc, out, _ = tool.run("softdevice", "status", "--json")
        self.assertEqual(rc, 0)
        self.assertEqual(json.loads(out)["maxRetries"], 4)
        self.assertNotIn("unfinishedSwap", json.loads(out))

    @unittest.skipIf(IS_WINDOWS, "memory locking limits are POSIX's")
    def test_no_word_on_standard_error_when_memory_cannot_be_locked(self):
        tool = self.tool("unlocked-memory")
        self.init(tool)
        # Root locks memory whatever the limit: run without the capability that allows it.
        drop = []
        if os.geteuid() == 0:
            if not shutil.which("setpriv"):
                self.skipTest("root without setpriv to drop CAP_IPC_LOCK")
            drop = ["setpriv", "--bounding-set", "-ipc_lock"]
        tool.emulator = ["sh", "-c", 'ulimit -l 0 && exec "$@"', "sh"] + drop
        for args in (["sign-data", "--text", "hello"], ["pin", "verify"],
                     ["softdevice", "status"]):
            rc, _, err = tool.run(*args, pin=PIN)
            self.assertEqual((rc, err), (0, b""), args)


if __name__ == "__main__":
    unittest.main()
