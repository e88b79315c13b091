#!/usr/bin/env python3
"""End-to-end tests of the replaced-key diagnosis: after "softdevice init --force", an intact
invoice signed by the old key still fails with 2403 (exit status 1), and verify says that the
replaced key signed it; a changed invoice is told apart; --cert names a certificate to try; a
record copied from another token is not believed. Only the certificates the token recorded
and those named are tried, never a folder found by its name.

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

REPLACED = re.compile(r"signed by the replaced key of (\d{4}-\d\d-\d\d), serial ([0-9A-F]+) "
                      r"\(not valid for this token\)")
NEITHER = "either the data changed after signing or another key signed it"


class ReplacedKeyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="varnotte-replaced-")
        # A program folder of its own: its SignLog holds only what these tests write.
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

    def ok(self, tool, *args, **kw):
        rc, out, err = tool.run(*args, **kw)
        self.assertEqual(rc, 0, err.decode(errors="replace"))
        return out.decode("utf-8", "replace")

    def init(self, tool, *extra):
        return self.ok(tool, "softdevice", "init", "--kdf-iterations", "1000", *extra, pin=PIN)

    def serial(self, tool):
        return json.loads(self.ok(tool, "softdevice", "status", "--json"))["serial"]

    def sign(self, tool, name):
        signed = os.path.join(self.tmp, name)
        self.ok(tool, "sign", tool.path(os.path.join(EXAMPLES, "invoice-004.xml")), "-o",
                tool.path(signed), pin=PIN)
        return signed

    def verify_fails(self, tool, path, *extra):
        """The module's verdict stands: 2403, exit status 1. Returns the note."""
        rc, _, err = tool.run("verify", tool.path(path), *extra)
        text = err.decode("utf-8", "replace")
        self.assertEqual(rc, 1, text)
        self.assertRegex(text, r"^varnotte: 2403: ")
        notes = [line for line in text.splitlines() if line.startswith("varnotte: note: ")]
        self.assertEqual(len(notes), 1, text)
        return notes[0]

    def changed(self, path):
        changed = path.replace(".xml", "-changed.xml")
        with open(changed, "wb") as f:
            f.write(read(path).replace(b"<jshj>1739.70</jshj>", b"<jshj>1789.70</jshj>"))
        return changed

    def test_an_invoice_of_a_replaced_key_is_told_from_a_changed_one(self):
        tool = self.tool("token")
        self.init(tool)
        first_serial = self.serial(tool)
        by_first = self.sign(tool, "by-first.xml")
        self.init(tool, "--force")
        self.assertIn("replaced.bin", os.listdir(tool.token))
        second_serial = self.serial(tool)
        by_second = self.sign(tool, "by-second.xml")
        self.init(tool, "--force")  # the second token's record goes on into the third

        cases = [
            ("first key", by_first, first_serial),
            ("second key", by_second, second_serial),
            ("changed after the first key signed", self.changed(by_first), None),
        ]
        for name, path, serial in cases:
            with self.subTest(name):
                note = self.verify_fails(tool, path)
                if serial is None:
                    self.assertIn(NEITHER, note)
                    self.assertIn("2 other certificates tried", note)
                else:
                    self.assertEqual(REPLACED.search(note).group(2), serial, note)
        rc, out, _ = tool.run("verify", "--json", tool.path(by_first))
        entry = json.loads(out)["files"][0]
        self.assertEqual((rc, entry["status"], entry["code"]), (1, "invalid", 2403))
        self.assertRegex(entry["diagnosis"], REPLACED)
        # The same from the log, without a record added.
        rc, out, _ = tool.run("log", "--json", "--verify", tool.path(self.log_file(tool)))
        self.assertEqual(rc, 1)
        ours = {re.search(rb"<qmz>([^<]+)</qmz>", read(p)).group(1).decode(): serial
                for p, serial in ((by_first, first_serial), (by_second, second_serial))}
        checks = {p["signature"]: p["verification"]
                  for p in json.loads(out)["files"][0]["pieces"] if p["signature"] in ours}
        self.assertEqual(len(checks), 2)
        for signature, check in checks.items():
            self.assertEqual(check["code"], 2403)
            self.assertEqual(REPLACED.search(check["diagnosis"]).group(2), ours[signature])

    def log_file(self, tool):
        signlog = os.path.join(os.path.dirname(tool.program), "SignLog")
        day = sorted(d for d in os.listdir(signlog) if len(d) == 8)[-1]
        return os.path.join(signlog, day, "004_1100261130_00004001_sign.log")

    def test_a_certificate_named_by_cert_is_tried_and_nothing_else(self):
        signer = self.tool("signer")
        self.init(signer)
        signed = self.sign(signer, "by-signer.xml")
        pem = os.path.join(self.tmp, "signer.pem")
        self.ok(signer, "softdevice", "export-cert", "--pem", signer.path(pem))
        # A verify-only machine whose certificate is another key's; the signer's token folder
        # lies beside it under a telling name, and is never looked into.
        other = self.tool("other")
        self.init(other)
        checker = self.tool("checker")
        cert = os.path.join(self.tmp, "other.der")
        self.ok(other, "softdevice", "export-cert", other.path(cert))
        self.ok(checker, "softdevice", "init", "--verify-only", "--cert", checker.path(cert))
        shutil.copytree(signer.token, checker.token + ".replaced-20260101-000000-1")

        self.assertIn(NEITHER, self.verify_fails(checker, signed))
        self.assertIn("--cert", self.verify_fails(checker, signed))
        note = self.verify_fails(checker, signed, "--cert", checker.path(cert), "--cert",
                                 checker.path(pem))
        self.assertIn("signed by the key of the certificate %s" % checker.path(pem), note)
        self.assertIn("serial %s" % self.serial(signer), note)
        self.assertIn("(not valid for this token)", note)
        self.assertIn(NEITHER, self.verify_fails(checker, self.changed(signed), "--cert",
                                                 checker.path(pem)))
        # A verify-only token replaced by another keeps the old certificate too.
        self.ok(checker, "softdevice", "init", "--verify-only", "--force", "--cert",
                checker.path(pem))
        self.ok(checker, "verify", checker.path(signed))
        by_other = self.sign(other, "by-other.xml")
        self.assertRegex(self.verify_fails(checker, by_other), REPLACED)

        junk = os.path.join(self.tmp, "junk.pem")
        with open(junk, "wb") as f:
            f.write(b"no certificate")
        for args, word in ((["--cert", checker.path(junk)], "input"),
                           (["--cert", checker.path(junk + ".missing")], "file")):
            with self.subTest(args=args):
                rc, _, err = checker.run("verify", checker.path(signed), *args)
                self.assertEqual(rc, 2)
                self.assertRegex(err.decode(errors="replace"), r"^varnotte: %s: " % word)

    def test_a_record_from_another_token_is_not_believed_and_the_token_still_works(self):
        donor = self.tool("donor")
        self.init(donor)
        signed = self.sign(donor, "by-donor.xml")
        self.init(donor, "--force")
        tool = self.tool("taker")
        self.init(tool)
        shutil.copy(os.path.join(donor.token, "replaced.bin"), tool.token)
        rc, _, err = tool.run("verify", tool.path(signed))
        text = err.decode("utf-8", "replace")
        self.assertEqual(rc, 1)
        self.assertIn("varnotte: warning: the token's record of replaced keys", text)
        self.assertNotRegex(text, REPLACED)
        self.assertIn(NEITHER, text)
        self.ok(tool, "pin", "verify", pin=PIN)
        self.ok(tool, "verify", tool.path(self.sign(tool, "by-taker.xml")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
