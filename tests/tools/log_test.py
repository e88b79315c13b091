#!/usr/bin/env python3
"""End-to-end tests of "varnotte log": the log a program's module wrote is listed, found by
invoice across days, split into records (blank lines in the XML, empty signatures, a verify
record of an unsigned invoice), verified without adding a record, and the tax disk password
stays masked unless asked for.

Environment: as cli_test.py (VARNOTTE_TOOL, VARNOTTE_EMULATOR, VARNOTTE_EXAMPLES,
VARNOTTE_WINDOWS_FILES).
"""
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_test import EMULATOR, EXAMPLES, IS_WINDOWS, PIN, TOOL, Tool, read  # noqa: E402

FPDM = "1100261130"
SIGNED = "00004001"  # signed, then verified; the unsigned example verified too
BLANK = "00004002"  # blank lines in its XML; signed, then a failed signing


def name_of(path):
    return path.replace("\\", "/").split("/")[-1]


def folder_of(path):
    return name_of(path.replace("\\", "/").rsplit("/", 1)[0])


class LogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="varnotte-log-")
        # A program folder of its own: its SignLog holds only what these tests write.
        folder = os.path.join(cls.tmp, "bin")
        os.makedirs(folder)
        for f in [TOOL] + [f for f in os.environ.get("VARNOTTE_WINDOWS_FILES", "").split("|")
                           if f]:
            shutil.copy(f, folder)
        cls.tool = Tool(os.path.join(folder, os.path.basename(TOOL)), EMULATOR,
                        os.path.join(cls.tmp, "token"))
        cls.signlog = os.path.join(folder, "SignLog")
        os.environ["XDG_STATE_HOME"] = os.path.join(cls.tmp, "state")
        os.environ.pop("VARNOTTE_LOG_DIR", None)
        cls.run_ok("softdevice", "init", "--kdf-iterations", "1000", pin=PIN)

        example = read(os.path.join(EXAMPLES, "invoice-004.xml"))
        cls.example = cls.file("invoice-004.xml", example)
        cls.signed = os.path.join(cls.tmp, "signed-004.xml")
        cls.run_ok("sign", cls.p(cls.example), "-o", cls.p(cls.signed), pin=PIN)
        cls.run_ok("verify", cls.p(cls.signed))
        rc, _, _ = cls.tool.run("verify", cls.p(cls.example))  # no signature: -1003, recorded
        assert rc == 1
        # Blank lines between the elements: CR LF CR LF followed by "<" inside the XML.
        blank = example.replace(b"<fphm>%s</fphm>" % SIGNED.encode(),
                                b"<fphm>%s</fphm>" % BLANK.encode())
        blank = blank.replace(b"\n      <", b"\n\n      <").replace(b"\n    </", b"\n\n    </")
        cls.blank_xml = blank
        cls.blank = cls.file("blank-004.xml", blank)
        cls.run_ok("sign", cls.p(cls.blank), pin=PIN)
        rc, _, _ = cls.tool.run("sign", cls.p(cls.blank), pin="999999")  # recorded unsigned
        assert rc == 1
        cls.run_ok("pin", "verify", pin=PIN)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def file(cls, name, data):
        path = os.path.join(cls.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    @classmethod
    def p(cls, path):
        return cls.tool.path(path)

    @classmethod
    def run_ok(cls, *args, **kw):
        rc, out, err = cls.tool.run(*args, **kw)
        assert rc == 0, (args, err.decode(errors="replace"))
        return out

    def log_json(self, *args, status=0):
        rc, out, err = self.tool.run("log", "--json", *args)
        self.assertEqual(rc, status, err.decode(errors="replace"))
        return json.loads(out)

    def day_folders(self):
        return sorted(d for d in os.listdir(self.signlog) if len(d) == 8)

    def test_lists_the_folders_days_and_files(self):
        report = self.log_json()
        beside = [f for f in report["folders"] if f["origin"] == "beside this program"]
        self.assertEqual(len(beside), 1)
        self.assertTrue(beside[0]["exists"])
        names = {f["name"] for d in beside[0]["days"] for f in d["files"]}
        self.assertEqual(names, {"004_%s_%s_sign.log" % (FPDM, SIGNED),
                                 "004_%s_%s_verifysign.log" % (FPDM, SIGNED),
                                 "004_%s_%s_sign.log" % (FPDM, BLANK)})
        rc, out, _ = self.tool.run("log")
        self.assertEqual(rc, 0)
        self.assertIn(b"beside this program: ", out)
        self.assertIn(("004_%s_%s_verifysign.log" % (FPDM, SIGNED)).encode(), out)
        if not IS_WINDOWS:
            origins = [f["origin"] for f in report["folders"]]
            self.assertIn("per-user state folder", origins)
            self.assertNotIn("VARNOTTE_LOG_DIR", origins)
            other = os.path.join(self.tmp, "service-log")
            os.makedirs(os.path.join(other, "20260101"), exist_ok=True)
            os.environ["VARNOTTE_LOG_DIR"] = other
            try:
                named = [f for f in self.log_json()["folders"]
                         if f["origin"] == "VARNOTTE_LOG_DIR"]
            finally:
                os.environ.pop("VARNOTTE_LOG_DIR")
            self.assertEqual([(f["path"], [d["day"] for d in f["days"]]) for f in named],
                             [(other, ["20260101"])])

    def test_blank_lines_and_empty_signatures_split_into_their_records(self):
        report = self.log_json("--fphm", BLANK)
        self.assertEqual([name_of(f["path"]) for f in report["files"]],
                         ["004_%s_%s_sign.log" % (FPDM, BLANK)])
        pieces = report["files"][0]["pieces"]
        self.assertEqual([p["type"] for p in pieces], ["record", "record"])
        self.assertRegex(pieces[0]["signature"], r"^[A-Za-z0-9+/]+=*$")
        self.assertEqual(pieces[1]["signature"], "")  # the signing failed
        expected = self.blank_xml.decode("gbk").replace("88888888", "********")
        for piece in pieces:
            self.assertTrue(piece["signTextBuilt"])
            self.assertEqual(piece["xml"], expected)
            self.assertEqual(piece["keyFields"], {"fplxdm": "004", "fpdm": FPDM, "fphm": BLANK})
        rc, sign_text, _ = self.tool.run("sign-text", self.p(self.blank))
        self.assertEqual(pieces[0]["signText"], sign_text.decode("gbk"))

    def test_the_tax_disk_password_is_masked_unless_asked_for(self):
        for args, shown in ((["--fphm", BLANK], False), (["--fphm", BLANK, "--show-secrets"], True),
                            (["--json", "--fphm", BLANK], False)):
            with self.subTest(args=args):
                rc, out, _ = self.tool.run("log", *args)
                self.assertEqual(rc, 0)
                self.assertEqual(b"88888888" in out, shown)
                self.assertEqual(b"<skpkl>********</skpkl>" in out, not shown)

    def test_verify_checks_each_record_and_adds_none(self):
        before = {d: sorted((f, os.path.getsize(os.path.join(self.signlog, d, f)))
                            for f in os.listdir(os.path.join(self.signlog, d)))
                  for d in self.day_folders()}
        report = self.log_json("--verify", "--fpdm", FPDM, "--fphm", SIGNED, status=1)
        results = {name_of(f["path"]): [p["verification"] for p in f["pieces"]]
                   for f in report["files"]}
        sign, verify = ("004_%s_%s_%s.log" % (FPDM, SIGNED, k) for k in ("sign", "verifysign"))
        self.assertEqual([v["status"] for v in results[sign]], ["valid"])
        self.assertEqual([(v["status"], v.get("code")) for v in results[verify]],
                         [("valid", None), ("invalid", -1003)])
        after = {d: sorted((f, os.path.getsize(os.path.join(self.signlog, d, f)))
                           for f in os.listdir(os.path.join(self.signlog, d)))
                 for d in self.day_folders()}
        self.assertEqual(after, before)
        rc, out, _ = self.tool.run("log", "--verify", "--fphm", SIGNED, "--fplxdm", "004")
        self.assertEqual(rc, 1)
        text = out.decode("utf-8", "replace")
        self.assertIn("verified:  valid", text)
        self.assertIn("signature: none (the invoice carried no signature)", text)

    def test_an_invoice_is_found_across_days(self):
        today = self.day_folders()[-1]
        earlier = os.path.join(self.signlog, "20250101")
        os.makedirs(earlier, exist_ok=True)
        name = "004_%s_%s_sign.log" % (FPDM, SIGNED)
        shutil.copy(os.path.join(self.signlog, today, name), earlier)
        try:
            found = [folder_of(f["path"]) for f in self.log_json("--fphm", SIGNED)["files"]]
            self.assertEqual(sorted(found), ["20250101", today, today])
            one = self.log_json("--fphm", SIGNED, "--day", "20250101")["files"]
            self.assertEqual([name_of(f["path"]) for f in one], [name])
            self.assertEqual(one[0]["records"], 1)
        finally:
            shutil.rmtree(earlier)

    def test_a_file_by_path_with_bytes_that_fit_no_record(self):
        today = self.day_folders()[-1]
        good = read(os.path.join(self.signlog, today, "004_%s_%s_sign.log" % (FPDM, SIGNED)))
        wrapped = good[:-20] + b"\r\n" + good[-20:]  # a signature on two lines: no record
        path = self.file("damaged_sign.log", good + wrapped + good)
        pieces = self.log_json(self.p(path))["files"][0]["pieces"]
        self.assertEqual([(p["type"], p.get("flag")) for p in pieces],
                         [("record", None), ("raw", "unreadable"), ("record", None)])
        self.assertEqual([p["length"] for p in pieces], [len(good), len(wrapped), len(good)])
        self.assertNotIn("88888888", pieces[1]["text"])
        rc, out, _ = self.tool.run("log", self.p(path))
        self.assertEqual(rc, 0)
        self.assertIn(b"UNREADABLE, no reading fits", out)
        self.assertIn(b"2 records, 1 raw stretch", out)

    def test_refusals(self):
        cases = [
            ("bad day", ("--fphm", "1", "--day", "2025"), "usage", "YYYYMMDD"),
            ("day alone", ("--day", "20250101"), "usage", "--day goes with"),
            ("files and invoice", ("x.log", "--fphm", "1"), "usage", "not both"),
            ("cert without verify", ("--fphm", SIGNED, "--cert", "c.pem"), "usage",
             "--cert goes with --verify"),
            ("verify without records", ("--verify",), "usage", "name an invoice"),
            ("unknown option", ("--fphn", "1"), "usage", "unknown option"),
            ("no such invoice", ("--fphm", "99999999"), "file", "no log file of that invoice"),
            ("missing file", (self.p(os.path.join(self.tmp, "none.log")),), "file",
             "cannot read"),
        ]
        for name, args, word, message in cases:
            with self.subTest(name):
                rc, _, err = self.tool.run("log", *args)
                text = err.decode("utf-8", "replace")
                self.assertEqual(rc, 2, text)
                self.assertRegex(text, r"^varnotte: %s: " % word)
                if not IS_WINDOWS:
                    self.assertIn(message, text)
        rc, out, _ = self.tool.run("log", "--help")
        self.assertEqual(rc, 0)
        self.assertIn(b"CR LF CR LF", out)


@unittest.skipIf(IS_WINDOWS, "the holder takes a POSIX lock, which Wine's share modes ignore")
class HeldRecordTest(unittest.TestCase):
    """A record whose file another program holds for the whole wait: sign returns within its
    bound and says so, "log" shows it held, "log flush" appends it once the holder lets go."""

    def test_a_held_record_is_shown_and_flushed_once_the_holder_lets_go(self):
        import fcntl
        tmp = tempfile.mkdtemp(prefix="varnotte-held-")
        self.addCleanup(shutil.rmtree, tmp, True)
        folder = os.path.join(tmp, "bin")
        os.makedirs(folder)
        shutil.copy(TOOL, folder)
        tool = Tool(os.path.join(folder, os.path.basename(TOOL)), EMULATOR,
                    os.path.join(tmp, "token"))
        self.assertEqual(tool.run("softdevice", "init", "--kdf-iterations", "1000",
                                  pin=PIN)[0], 0)
        example = os.path.join(EXAMPLES, "invoice-004.xml")
        self.assertEqual(tool.run("sign", example, pin=PIN)[0], 0)
        day = time.strftime("%Y%m%d")
        log = os.path.join(folder, "SignLog", day, "004_%s_%s_sign.log" % (FPDM, SIGNED))
        size = os.path.getsize(log)
        with open(log, "ab") as holder:
            fcntl.flock(holder, fcntl.LOCK_EX)
            start = time.monotonic()
            rc, _, err = tool.run("sign", example, pin=PIN)
            self.assertEqual(rc, 0, err)
            self.assertLess(time.monotonic() - start, 15)
            self.assertIn(b"wait in", err)
            self.assertEqual(os.path.getsize(log), size)
            rc, out, _ = tool.run("log")
            self.assertIn(b"1 record(s) held", out)
            rc, out, _ = tool.run("log", "flush", "--wait", "0")
            self.assertEqual(rc, 1)
            self.assertIn(b"0 held record(s) appended, 1 still held", out)
        rc, out, _ = tool.run("log", "flush")
        self.assertEqual(rc, 0, out)
        self.assertIn(b"1 held record(s) appended, 0 still held", out)
        self.assertEqual(os.path.getsize(log), 2 * size)
        self.assertEqual(tool.run("log", "flush")[1], b"")  # nothing left: nothing to say


@unittest.skipIf(IS_WINDOWS, "the system's prefixes are Linux's; the DLL logs beside its host")
class InstalledProgramTest(unittest.TestCase):
    """A program under the system's prefixes (here a copy in /opt) never logs beside itself:
    its records go to VARNOTTE_LOG_DIR, else to the user's state folder, and the tool says where
    they went."""

    def setUp(self):
        if not os.access("/opt", os.W_OK):
            self.skipTest("/opt cannot take a copy of the program here")
        self.opt = tempfile.mkdtemp(prefix="varnotte-installed-", dir="/opt")
        self.addCleanup(shutil.rmtree, self.opt, True)
        self.tmp = tempfile.mkdtemp(prefix="varnotte-installed-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        shutil.copy(TOOL, self.opt)
        self.tool = Tool(os.path.join(self.opt, os.path.basename(TOOL)), EMULATOR,
                         os.path.join(self.tmp, "token"))
        self.assertEqual(self.tool.run("softdevice", "init", "--kdf-iterations", "1000",
                                       pin=PIN)[0], 0)
        self.saved = {k: os.environ.get(k) for k in ("VARNOTTE_LOG_DIR", "XDG_STATE_HOME")}
        self.addCleanup(self.restore)

    def restore(self):
        for k, v in self.saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v

    def sign(self):
        rc, _, err = self.tool.run("sign", os.path.join(EXAMPLES, "invoice-004.xml"), pin=PIN)
        self.assertEqual(rc, 0, err)
        return err.decode(errors="replace")

    def test_records_go_to_the_log_dir_or_the_state_folder_and_the_tool_says_where(self):
        day = time.strftime("%Y%m%d")
        name = "004_%s_%s_sign.log" % (FPDM, SIGNED)
        for variable, folder in (("VARNOTTE_LOG_DIR", os.path.join(self.tmp, "service-log")),
                                 ("XDG_STATE_HOME", os.path.join(self.tmp, "state"))):
            os.environ.pop("VARNOTTE_LOG_DIR", None)
            os.environ[variable] = folder
            log = folder if variable == "VARNOTTE_LOG_DIR" else os.path.join(
                folder, "varnotte", "SignLog")
            err = self.sign()
            self.assertTrue(os.path.isfile(os.path.join(log, day, name)), variable)
            self.assertIn("the log record went to " + log, err)
            self.assertEqual(os.stat(log).st_mode & 0o777, 0o700)
        self.assertFalse(os.path.exists(os.path.join(self.opt, "SignLog")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
