#!/usr/bin/env python3
"""End-to-end tests of the varnotte tool on a fresh software token.

Environment:
  VARNOTTE_TOOL        the program to test (varnotte or varnotte.exe)
  VARNOTTE_EMULATOR    optional runner for it (wine for the Windows build)
  VARNOTTE_EXAMPLES    the examples folder
  VARNOTTE_WINDOWS_FILES  for the .exe: the DLLs it needs, separated by "|"; they are
                       copied beside it into a private folder, as a Windows install has them
  VARNOTTE_NATIVE_TOOL optional native varnotte: then signatures made by one program must
                       verify with the other, on the same token folder
"""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

TOOL = os.path.abspath(os.environ["VARNOTTE_TOOL"])
EMULATOR = os.environ.get("VARNOTTE_EMULATOR", "")
EXAMPLES = os.environ["VARNOTTE_EXAMPLES"]
NATIVE = os.environ.get("VARNOTTE_NATIVE_TOOL", "")
if NATIVE and not os.path.exists(NATIVE):
    NATIVE = ""
IS_WINDOWS = TOOL.lower().endswith(".exe")

PIN = "246810"
NEW_PIN = "13579135"
SUBJECT = "CN=测试单位,O=Example"
TYPES = ["004", "005", "006", "007", "009", "025", "026", "027"]
# Result codes that say the device could not be used (exit status 3), not a verdict.
SETUP_CODES = {2101, 2102, 2103, 2104, 2107, 2108, 2204, 2705}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Tool:
    """Runs one varnotte program (native, or the .exe under an emulator)."""

    def __init__(self, program, emulator, token):
        self.program = program
        self.emulator = emulator.split() if emulator else []
        self.windows = program.lower().endswith(".exe")
        self.token = token

    def path(self, p):
        return windows_path(p) if self.windows else p

    def run(self, *args, **kw):
        # Under a loaded machine Wine now and then loses a program start: exit status 0 and no
        # output at all, which no command of the tool gives. Such a start is made again.
        for _ in range(3):
            result = self.run_once(*args, **kw)
            if not (self.emulator and result == (0, b"", b"")):
                break
        return result

    def run_once(self, *args, pin=None, new_pin=None, stdin=None, cwd=None, locale="C.UTF-8"):
        env = {k: v for k, v in os.environ.items()
               if k not in ("VARNOTTE_PIN", "VARNOTTE_NEW_PIN")}
        env["VARNOTTE_SOFTDEVICE_DIR"] = self.path(self.token)
        env["LANG"] = env["LC_ALL"] = locale
        if pin is not None:
            env["VARNOTTE_PIN"] = pin
        if new_pin is not None:
            env["VARNOTTE_NEW_PIN"] = new_pin
        if isinstance(stdin, str):
            stdin = stdin.encode()
        # Files, not pipes: under Wine the wineserver and its services inherit the handles and
        # would hold a pipe open long after the program ended.
        with tempfile.TemporaryFile() as i, tempfile.TemporaryFile() as o, \
                tempfile.TemporaryFile() as e:
            i.write(stdin or b"")
            i.seek(0)
            p = subprocess.run(self.emulator + [self.program] + list(args), stdin=i, stdout=o,
                               stderr=e, env=env, timeout=120, cwd=cwd)
            o.seek(0)
            e.seek(0)
            return p.returncode, o.read(), e.read()


class CliTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="varnotte-cli-")
        cls.token = os.path.join(cls.tmp, "token")
        program = TOOL
        if IS_WINDOWS:
            folder = os.path.join(cls.tmp, "bin")
            os.makedirs(folder)
            for f in [TOOL] + [f for f in os.environ.get("VARNOTTE_WINDOWS_FILES", "").split("|")
                               if f]:
                shutil.copy(f, folder)
            program = os.path.join(folder, os.path.basename(TOOL))
        cls.tool = Tool(program, EMULATOR, cls.token)
        # A low KDF count keeps the tests quick; real tokens keep the default.
        subject = SUBJECT if not IS_WINDOWS else "CN=Test Unit,O=Example"
        code, out, err = cls.tool.run("softdevice", "init", "--subject", subject,
                                      "--kdf-iterations", "1000", "--max-retries", "5",
                                      "--valid-days", "30", pin=PIN)
        assert code == 0, err.decode(errors="replace")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def file(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_tool(self, *args, **kw):
        return self.tool.run(*args, **kw)

    def p(self, path):
        return self.tool.path(path)

    def assert_fails(self, result, code=None, message=None):
        """code: a result code (exit status 1; 3 for a set-up error), a word of the tool's own
        errors ("usage", "file", "input": exit status 2), or None for any refusal of the module
        or device."""
        rc, _, err = result
        text = err.decode("utf-8", errors="replace")
        expected = 2 if isinstance(code, str) else 3 if code in SETUP_CODES else 1
        self.assertEqual(rc, expected, text)
        lines = text.splitlines()
        if IS_WINDOWS:  # libgcrypt's entropy gatherer makes Wine print a note now and then
            lines = [line for line in lines if not line.startswith("NOTE: ")]
        lines = [line for line in lines if not line.startswith("varnotte: warning: ")]
        first = lines[0] if lines else ""
        if code is None:
            self.assertRegex(first, r"^varnotte: -?\d+: ")
        else:
            self.assertRegex(first, r"^varnotte: %s: " % code)
        if message is not None and not IS_WINDOWS:
            self.assertIn(message, text)
        return text

    def example(self, t):
        return os.path.join(EXAMPLES, "invoice-%s.xml" % t)

    def sign_copy(self, t, tool=None):
        tool = tool or self.tool
        signed = os.path.join(self.tmp, "signed-%s-%s.xml" % (t, os.path.basename(tool.program)))
        rc, out, err = tool.run("sign", tool.path(self.example(t)), "-o", tool.path(signed),
                                "--overwrite", pin=PIN)
        self.assertEqual(rc, 0, err.decode(errors="replace"))
        return signed, out.strip().decode()

    def test_sign_writes_a_copy_that_verifies_with_the_same_sign_text(self):
        for t in TYPES:
            with self.subTest(type=t):
                signed, signature = self.sign_copy(t)
                self.assertRegex(signature, r"^[A-Za-z0-9+/]+=*$")
                rc, _, err = self.run_tool("verify", self.p(signed))
                self.assertEqual(rc, 0, err)
                original = read(self.example(t))
                copy = read(signed)
                _, text_a, _ = self.run_tool("sign-text", self.p(self.example(t)))
                _, text_b, _ = self.run_tool("sign-text", self.p(signed))
                self.assertEqual(text_a, text_b)
                self.assertTrue(len(text_a) > 0)
                # Only the signature went in: removing it gives the original back.
                self.assertIn(signature.encode(), copy)
                stripped = copy.replace(signature.encode(), b"", 1)
                if t == "025":  # no qmz element: one was inserted
                    stripped = re.sub(rb"\n *<qmz></qmz>", b"", stripped, count=1)
                self.assertEqual(stripped, original)

    def test_signed_copy_over_its_own_input_or_into_a_missing_folder(self):
        own = self.file("own-006.xml", read(self.example("006")))
        other = self.file("other-006.xml", b"keep me")
        folder = tempfile.mkdtemp(dir=self.tmp)
        shutil.copy(own, os.path.join(folder, "own-006.xml"))
        os.makedirs(os.path.join(folder, "other-006.xml"))
        missing = os.path.join(self.tmp, "no-such-folder", "signed.xml")
        below_a_file = os.path.join(other, "signed.xml")
        # Each is refused before the PIN is asked: no PIN is given, and none is missed.
        cases = [
            ("the input itself", (own, "-o", own), "it is the input itself"),
            ("another file", (own, "-o", other), "exists; --overwrite replaces it"),
            ("a missing folder", (own, "-o", missing), "no such folder"),
            ("below a file", (own, "-o", below_a_file), "cannot write in"),
            ("a copy in the folder", (own, other, "-o", folder), "exists; --overwrite"),
            ("a folder where the copy goes", (other, own, "-o", folder, "--overwrite"),
             "is a folder"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                args = [a if a.startswith("-") else self.p(a) for a in args]
                self.assert_fails(self.run_tool("sign", *args), "file", message)
        self.assertEqual(read(other), b"keep me")
        self.assertEqual(read(own), read(self.example("006")))
        self.assert_fails(self.run_tool("sign", self.p(own), "--overwrite", pin=PIN), "usage",
                          "--overwrite goes with -o")
        # --force is about the input checks, never about outputs.
        self.assert_fails(self.run_tool("sign", self.p(own), "-o", self.p(own), "--force",
                                        pin=PIN), "file", "it is the input itself")
        rc, _, err = self.run_tool("sign", self.p(own), "-o", self.p(own), "--overwrite",
                                   pin=PIN)
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.run_tool("verify", self.p(own))[0], 0)
        self.assertEqual([f for f in os.listdir(self.tmp) if f.endswith(".varnotte-tmp")], [])

    @unittest.skipIf(IS_WINDOWS, "a dangling symbolic link")
    def test_a_copy_that_cannot_be_written_after_signing_keeps_its_signature(self):
        # A name taken between the check and the write (here by a dangling link) is kept.
        link = os.path.join(self.tmp, "taken-004.xml")
        os.symlink(os.path.join(self.tmp, "nowhere"), link)
        rc, out, err = self.run_tool("sign", self.example("004"), "-o", link, pin=PIN)
        self.assertEqual(rc, 2, err)
        self.assertIn(b"signature follows on standard output", err)
        self.assertTrue(os.path.islink(link))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "nowhere")))
        signature = out.strip().decode()
        text = self.file("taken-004.txt", self.run_tool("sign-text", self.example("004"))[1])
        self.assertEqual(self.run_tool("verify-data", "--signature", signature, "--file",
                                       text)[0], 0)

    def test_a_changed_amount_no_longer_verifies(self):
        signed, _ = self.sign_copy("004")
        data = read(signed)
        self.assertIn(b"<jshj>1739.70</jshj>", data)
        tampered = self.file("tampered-004.xml",
                             data.replace(b"<jshj>1739.70</jshj>", b"<jshj>1789.70</jshj>"))
        self.assert_fails(self.run_tool("verify", self.p(tampered)))

    def test_verify_of_an_unsigned_invoice_reports_the_empty_signature(self):
        self.assert_fails(self.run_tool("verify", self.p(self.example("005"))), -1003,
                          "签名信息为空！ (the signature is empty)")

    def test_standard_input_and_output(self):
        xml = read(self.example("004"))
        folder = tempfile.mkdtemp(dir=self.tmp)
        rc, signed, err = self.run_tool("sign", "-", "-o", "-", pin=PIN, stdin=xml, cwd=folder)
        self.assertEqual(rc, 0, err)
        self.assertEqual(os.listdir(folder), [])  # never a file named "-"
        self.assertTrue(signed.startswith(xml[:20]))  # the XML alone, no signature line
        self.assertEqual(self.run_tool("verify", "-", stdin=signed)[0], 0)
        _, from_stdin, _ = self.run_tool("sign-text", "-", stdin=xml)
        _, from_file, _ = self.run_tool("sign-text", self.p(self.example("004")))
        self.assertEqual(from_stdin, from_file)
        rc, out, _ = self.run_tool("sign-data", "--file", "-", pin=PIN, stdin=b"abc")
        self.assertEqual(rc, 0)
        self.assertEqual(self.run_tool("verify-data", "--signature", out.strip().decode(),
                                       "--text", "abc")[0], 0)

    def test_sign_text_is_the_exact_bytes(self):
        rc, out, _ = self.run_tool("sign-text", self.p(self.example("006")))
        self.assertEqual(rc, 0)
        self.assertTrue(out.startswith(b"11100126006100006001"))
        self.assertIn("北京二手车交易市场有限公司".encode("gbk"), out)
        self.assertFalse(out.endswith(b"\n"))

    def test_invoice_errors(self):
        unknown = self.file("unknown-type.xml",
                            b"<business><body><input><fplxdm>008</fplxdm></input></body>"
                            b"</business>")
        zero = self.file("zero-byte.xml", b"<business>\0</business>")
        cases = [
            ("unknown type", ("sign-text", self.p(unknown)), -1000, "发票类型错误！"),
            ("unknown type, sign", ("sign", self.p(unknown)), "input", '"008" is not one'),
            ("unknown type, forced", ("sign", "--force", self.p(unknown)), -1000,
             "发票类型错误！"),
            ("missing file", ("verify", self.p(os.path.join(self.tmp, "nope.xml"))), "file",
             "nope.xml: No such file or directory"),
            ("a folder", ("sign-text", self.p(self.tmp)), "file", "is a folder"),
            ("below a file", ("check", self.p(os.path.join(zero, "x.xml"))), "file",
             "zero-byte.xml/x.xml: Not a directory"),
            ("zero byte", ("sign-text", self.p(zero)), "input", "zero byte"),
            ("two files", ("check", "a", "b"), "usage", "one invoice file"),
            ("verify with a PIN", ("verify", "--pin-stdin", self.p(unknown)), "usage",
             "verify takes no PIN"),
            ("stdin for both", ("sign", "-", "--pin-stdin"), "usage", "both"),
        ]
        for name, args, code, message in cases:
            with self.subTest(name):
                self.assert_fails(self.run_tool(*args, pin=PIN), code, message)

    def test_sign_data_and_verify_data(self):
        text = "发票 data".encode("utf-8")  # the bytes the shell gives, unconverted
        data_file = self.file("data.bin", text)
        rc, out, err = self.run_tool("sign-data", "--file", self.p(data_file), pin=PIN)
        self.assertEqual(rc, 0, err)
        signature = out.strip().decode()
        rc, _, err = self.run_tool("verify-data", "--signature", signature, "--file",
                                   self.p(data_file))
        self.assertEqual(rc, 0, err)
        rc, out, _ = self.run_tool("sign-data", "--text", "abc", pin=PIN)
        self.assertEqual(rc, 0)
        abc = out.strip().decode()
        self.assertEqual(self.run_tool("verify-data", "--signature", abc, "--text", "abc")[0], 0)
        cases = [
            ("other text", ("verify-data", "--signature", abc, "--text", "abd"), None),
            ("not base64", ("verify-data", "--signature", "@@@", "--text", "abc"), None),
            ("empty signature", ("verify-data", "--signature", "", "--text", "abc"), -1003),
            ("no signature option", ("verify-data", "--text", "abc"), "usage"),
            ("both text and file", ("sign-data", "--text", "a", "--file", "b"), "usage"),
            ("neither", ("sign-data",), "usage"),
        ]
        for name, args, code in cases:
            with self.subTest(name):
                self.assert_fails(self.run_tool(*args, pin=PIN), code)

    def test_cert_info(self):
        rc, out, _ = self.run_tool("cert-info", "subject")
        self.assertEqual(rc, 0)
        if not IS_WINDOWS:
            self.assertIn("测试单位", out.decode("utf-8"))
        self.assertEqual(self.run_tool("cert-info", "25")[1], out)
        rc, out, _ = self.run_tool("cert-info", "certificate")
        self.assertEqual(rc, 0)
        self.assertRegex(out.strip().decode(), r"^MI[A-Za-z0-9+/]+=*$")
        rc, out, _ = self.run_tool("cert-info", "not-after")
        self.assertRegex(out.strip().decode(), r"^\d{14}$")
        for item in ("20", "-1", "85"):
            with self.subTest(item=item):
                self.assert_fails(self.run_tool("cert-info", item), -1004,
                                  "解析证书数据索引号错误！")
        self.assert_fails(self.run_tool("cert-info", "colour"), "usage")

    def test_pins(self):
        self.assertEqual(self.run_tool("pin", "verify", pin=PIN)[0], 0)
        self.assertEqual(self.run_tool("pin", "verify", "--pin-stdin", stdin=PIN + "\n")[0], 0)
        self.assert_fails(self.run_tool("pin", "verify", pin="000000"))
        _, out, _ = self.run_tool("softdevice", "status")
        self.assertRegex(out.decode(errors="replace"), r"(?i)tries left:\s*4")
        self.assertEqual(self.run_tool("pin", "verify", pin=PIN)[0], 0)  # resets the counter
        # Change by stdin (current, then new), prove it, and change back by the environment.
        rc, _, err = self.run_tool("pin", "change", "--pin-stdin",
                                   stdin="%s\r\n%s\r\n" % (PIN, NEW_PIN))
        self.assertEqual(rc, 0, err)
        self.assert_fails(self.run_tool("pin", "verify", pin=PIN))
        self.assertEqual(self.run_tool("pin", "verify", pin=NEW_PIN)[0], 0)
        self.assertEqual(self.run_tool("pin", "change", pin=NEW_PIN, new_pin=PIN)[0], 0)
        self.assertEqual(self.run_tool("pin", "verify", pin=PIN)[0], 0)
        cases = [
            ("no pin anywhere", ("pin", "verify"), {}, "usage", "--pin-stdin"),
            ("stdin runs dry", ("pin", "change", "--pin-stdin"), {"stdin": PIN + "\n"},
             "usage", "standard input"),
            ("pin on the command line", ("pin", "verify", "--pin", PIN), {}, "usage",
             "never taken from the command line"),
            ("new pin too short", ("pin", "change"), {"pin": PIN, "new_pin": "1"}, "usage",
             "the software device takes 6 to 16"),
            ("new pin too long", ("pin", "change"), {"pin": "000000", "new_pin": "1" * 17},
             "usage", "no try was spent"),
            ("bad subcommand", ("pin", "show"), {"pin": PIN}, "usage", None),
        ]
        for name, args, kw, code, message in cases:
            with self.subTest(name):
                self.assert_fails(self.run_tool(*args, **kw), code, message)
        # The wrong current PIN beside the too long new one cost no try.
        _, out, _ = self.run_tool("softdevice", "status")
        self.assertRegex(out.decode(errors="replace"), r"(?i)tries left:\s*5")

    @unittest.skipIf(IS_WINDOWS or not hasattr(os, "openpty"), "needs a POSIX terminal")
    def test_pin_prompt_on_a_terminal_does_not_echo(self):
        master, slave = os.openpty()
        env = dict(os.environ, VARNOTTE_SOFTDEVICE_DIR=self.token)
        env.pop("VARNOTTE_PIN", None)
        p = subprocess.Popen([TOOL, "pin", "verify"], stdin=slave, stdout=slave, stderr=slave,
                             env=env, close_fds=True)
        os.close(slave)
        seen = b""
        while b"PIN: " not in seen:
            seen += os.read(master, 1024)
        os.write(master, PIN.encode() + b"\n")
        while True:
            try:
                chunk = os.read(master, 1024)
            except OSError:  # the program closed the terminal
                break
            if not chunk:
                break
            seen += chunk
        self.assertEqual(p.wait(timeout=60), 0, seen)
        os.close(master)
        self.assertIn(b"PIN accepted", seen)
        self.assertNotIn(PIN.encode(), seen)

    def test_open_device(self):
        self.assertEqual(self.run_tool("open-device")[0], 0)
        self.assertEqual(self.run_tool("open-device", "MIRVO CSP V1.0")[0], 0)
        self.assert_fails(self.run_tool("open-device", "OTHER CSP"), 2101)

    def test_check_reports_every_field_of_the_examples(self):
        for t in TYPES:
            with self.subTest(type=t):
                rc, out, err = self.run_tool("check", self.p(self.example(t)))
                self.assertEqual(rc, 0, err)
                text = out.decode("utf-8", errors="replace")
                self.assertIn("well formed", text)
                self.assertRegex(text, r"handler: +CInvoice0\d\d")
                missing = re.findall(r"not found +(\S+)", text)
                # The 025 example has no qmz element: signing inserts one.
                self.assertEqual(missing, [m for m in missing if t == "025" and
                                           m.endswith("qmz")])
                self.assertNotIn("not read", text)

    def test_check_explains_an_out_of_order_field(self):
        data = read(self.example("009"))
        fplxdm = b"      <fplxdm>009</fplxdm>\n"
        moved = data.replace(fplxdm, b"").replace(b"<input>\n", b"<input>\n" + fplxdm)
        path = self.file("moved-009.xml", moved)
        rc, out, _ = self.run_tool("check", self.p(path))
        text = out.decode("utf-8", errors="replace")
        self.assertRegex(text, r"not read +\S*fplxdm")

    def test_help_for_every_command(self):
        for command in ("sign-text", "sign", "verify", "sign-data", "verify-data", "cert-info",
                        "pin", "open-device", "check", "softdevice"):
            with self.subTest(command=command):
                rc, out, _ = self.run_tool(command, "--help")
                self.assertEqual(rc, 0)
                self.assertIn(b"usage: varnotte " + command.encode(), out)
        self.assertEqual(self.run_tool("--help")[0], 0)
        self.assert_fails(self.run_tool("frobnicate"), "usage", "unknown command")
        self.assert_fails(self.run_tool(), "usage")
        rc, out, _ = self.run_tool("--version")
        self.assertEqual(rc, 0)
        self.assertRegex(out.decode(), r"^varnotte \d+\.\d+\.\d+\s*$")

    def test_inputs_that_are_not_gbk_are_refused_with_the_fix(self):
        gbk = read(self.example("004"))
        utf8 = gbk.decode("gbk").encode("utf-8")
        declared = gbk.replace(b'encoding="GBK"', b'encoding="UTF-8"')
        self.assertNotEqual(declared, gbk)
        files = {
            "utf8": (self.file("utf8-004.xml", utf8), "varnotte convert"),
            "bom": (self.file("bom-004.xml", b"\xef\xbb\xbf" + utf8), "byte order mark"),
            "declared": (self.file("declared-004.xml", declared), 'encoding="UTF-8"'),
            "not gbk": (self.file("latin1-004.xml", gbk.replace(b"<bz>", b"<bz>\xff")),
                        "byte 0xFF at line"),
        }
        for name, (path, message) in files.items():
            with self.subTest(name):
                for command in (("sign", self.p(path)), ("verify", self.p(path))):
                    text = self.assert_fails(self.run_tool(*command, pin=PIN), "input", message)
                    self.assertIn("--force", text)
                rc, out, _ = self.run_tool("check", self.p(path))
                self.assertEqual(rc, 2)
                self.assertIn(b"what sign refuses", out)
        # --force signs anyway, and the copy then verifies when forced too.
        signed = os.path.join(self.tmp, "forced-004.xml")
        rc, _, err = self.run_tool("sign", "--force", self.p(files["declared"][0]), "-o",
                                   self.p(signed), pin=PIN)
        self.assertEqual(rc, 0, err)
        self.assertIn(b"varnotte: warning:", err)
        self.assertEqual(self.run_tool("verify", "--force", self.p(signed))[0], 0)

    @unittest.skipIf(IS_WINDOWS, "the advice is run by a POSIX shell")
    def test_the_printed_encoding_advice_works_as_printed(self):
        gbk = read(self.example("006"))
        utf8 = gbk.decode("gbk").encode("utf-8")
        folder = tempfile.mkdtemp(dir=self.tmp)
        variants = {
            "utf8.xml": utf8,
            "bom.xml": b"\xef\xbb\xbf" + utf8,
            "bom and declaration.xml": b"\xef\xbb\xbf" + utf8.replace(b'encoding="GBK"',
                                                                       b'encoding="UTF-8"'),
            "it's declared.xml": utf8.replace(b'encoding="GBK"', b"encoding='utf-8'"),
            "no declaration.xml": utf8[utf8.index(b"<business"):],
        }
        env = dict(os.environ, PATH=os.path.dirname(TOOL) + os.pathsep + os.environ["PATH"])
        for name, data in variants.items():
            with self.subTest(name):
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    f.write(data)
                text = self.assert_fails(self.run_tool("sign", name, pin=PIN, cwd=folder),
                                         "input", "varnotte convert")
                self.assertEqual(len(text.strip().splitlines()), 1, text)  # one cause
                rc, out, _ = self.run_tool("check", "--json", name, cwd=folder)
                findings = json.loads(out)["findings"]
                self.assertEqual(len(findings), 1)
                command = findings[0]["fix"].split("convert it: ", 1)[1]
                for attempt in range(2):
                    p = subprocess.run(command, shell=True, cwd=folder, env=env, timeout=60,
                                       capture_output=True)
                    self.assertEqual(p.returncode, attempt * 2, p.stderr)
                converted = os.path.join(folder, re.sub(r"\.xml$", "-gbk.xml", name))
                self.assertEqual(self.run_tool("check", converted)[0], 0)
                self.assertEqual(self.run_tool("sign-text", converted)[1],
                                 self.run_tool("sign-text", self.example("006"))[1])
                self.assertRegex(read(converted)[:60], rb"^<business" if "no declaration" in name
                                 else rb"^<\?xml version=\"1.0\" encoding=[\"']GBK[\"']\?>")
                # The converted file converted again, or a GBK one, comes back unchanged.
                again = os.path.join(folder, "again.xml")
                rc, _, err = self.run_tool("convert", converted, "-o", again, "--overwrite")
                self.assertEqual(rc, 0, err)
                self.assertEqual(read(again), read(converted))
        self.assert_fails(self.run_tool("convert", self.example("006"), "-o",
                                        self.example("006")), "file", "input itself")
        emoji = self.file("emoji.xml", utf8.replace(b"<bz>", "<bz>\U0001F600".encode(), 1))
        self.assert_fails(self.run_tool("convert", emoji, "-o", os.path.join(folder, "e.xml")),
                          "input", "U+1F600")
        self.assertFalse(os.path.exists(os.path.join(folder, "e.xml")))

    def test_an_xml_error_refuses_signing_but_only_warns_in_verify(self):
        signed, _ = self.sign_copy("005")
        broken = self.file("broken-005.xml", read(signed).replace(b"</fpdm>", b"</fpdmx>", 1))
        self.assert_fails(self.run_tool("sign", self.p(broken), pin=PIN), "input",
                          "the XML has an error")
        rc, _, err = self.run_tool("verify", self.p(broken))
        self.assertIn(b"varnotte: warning: ", err)
        self.assertIn(rc, (0, 1))  # the module judges the signature; the tool does not refuse

    def test_many_invoices_at_once(self):
        inputs = [self.example(t) for t in TYPES]
        out_dir = os.path.join(self.tmp, "batch")
        rc, out, err = self.run_tool("sign", *map(self.p, inputs), "-o", self.p(out_dir),
                                     "--jobs", "4", pin=PIN)
        self.assertEqual(rc, 0, err)
        self.assertIn(b"8 invoices: 8 signed, 0 refused, 0 errors", out)
        copies = sorted(os.path.join(out_dir, f) for f in os.listdir(out_dir))
        self.assertEqual([os.path.basename(c) for c in copies],
                         sorted(os.path.basename(i) for i in inputs))
        rc, out, err = self.run_tool("verify", "--jobs", "3", *map(self.p, copies))
        self.assertEqual(rc, 0, err)
        self.assertIn(b"8 invoices: 8 valid, 0 invalid, 0 errors", out)
        # Results come in input order, whatever thread finished first.
        lines = [l for l in out.decode("utf-8", "replace").splitlines() if "signature valid" in l]
        self.assertEqual(len(lines), 8)
        self.assertEqual([l.split(": ")[0] for l in lines], [self.p(c) for c in copies])

        tampered = self.file("tampered.xml", read(copies[0]).replace(b"</fpdm>", b"9</fpdm>", 1))
        missing = os.path.join(self.tmp, "missing.xml")
        rc, out, err = self.run_tool("verify", self.p(copies[1]), self.p(tampered))
        self.assertEqual(rc, 1)
        self.assertIn(b"2 invoices: 1 valid, 1 invalid, 0 errors", out)
        self.assertRegex(err.decode("utf-8", "replace"), r"varnotte: -?\d+: .*tampered\.xml: ")
        rc, out, _ = self.run_tool("verify", "--json", self.p(copies[1]), self.p(tampered),
                                   self.p(missing))
        self.assertEqual(rc, 2)
        report = json.loads(out)
        self.assertEqual((report["valid"], report["invalid"], report["errors"]), (1, 1, 1))
        self.assertEqual([f["status"] for f in report["files"]], ["valid", "invalid", "error"])
        self.assertEqual(report["files"][2]["error"], "file")

        utf8 = self.file("batch-utf8.xml", read(inputs[1]).decode("gbk").encode())
        cases = [
            ("same base name", ("sign", self.p(inputs[0]), self.p(copies[0]), "-o",
                                self.p(os.path.join(self.tmp, "batch2"))), "usage",
             "two inputs are named"),
            ("existing copy", ("sign", *map(self.p, inputs[:2]), "-o", self.p(out_dir)), "file",
             "exists; --overwrite replaces it"),
            ("existing copy, forced", ("sign", "--force", *map(self.p, inputs[:2]), "-o",
                                       self.p(out_dir)), "file", "exists; --overwrite"),
            ("many to stdout", ("sign", *map(self.p, inputs[:2]), "-o", "-"), "usage", None),
            ("bad jobs", ("verify", "--jobs", "0", self.p(copies[0])), "usage", "--jobs"),
            ("one input refused", ("sign", self.p(inputs[0]), self.p(utf8), "-o",
                                   self.p(os.path.join(self.tmp, "batch3"))), "input",
             "nothing signed: 1 of 2"),
        ]
        before = {c: read(c) for c in copies}
        for name, args, code, message in cases:
            with self.subTest(name):
                self.assert_fails(self.run_tool(*args, pin=PIN), code, message)
        self.assertEqual({c: read(c) for c in copies}, before)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "batch3", "invoice-004.xml")))
        rc, _, err = self.run_tool("sign", "--overwrite", *map(self.p, inputs[:2]), "-o",
                                   self.p(out_dir), pin=PIN)
        self.assertEqual(rc, 0, err)

    def test_set_up_errors_are_not_verdicts(self):
        signed = [self.sign_copy(t)[0] for t in ("004", "005")]
        empty = Tool(self.tool.program, EMULATOR, os.path.join(self.tmp, "no-token"))
        folder = empty.path(empty.token)
        rc, out, err = empty.run("verify", *map(empty.path, signed))
        self.assertEqual(rc, 3, err)
        self.assertIn(b"0 valid, 0 invalid, 0 errors, 2 not verified (set-up error 2102", out)
        rc, out, _ = empty.run("verify", "--json", *map(empty.path, signed))
        self.assertEqual(rc, 3)
        report = json.loads(out)
        self.assertEqual((report["valid"], report["invalid"], report["notVerified"]), (0, 0, 2))
        # The run stops at the first; one begun meanwhile on another thread may be reported too.
        self.assertEqual({(f["status"], f["error"], f["code"]) for f in report["files"]},
                         {("error", "setup", 2102)})
        self.assertIn(folder, report["files"][0]["gloss"])
        self.assertIn("varnotte softdevice init", report["files"][0]["gloss"])
        text = self.assert_fails(empty.run("sign", empty.path(self.example("004")), pin=PIN),
                                 2102, "varnotte softdevice init")
        if not IS_WINDOWS:
            self.assertIn(folder, text)
        # status says where it looked in every state, and JSON is JSON without a token too.
        rc, out, _ = empty.run("softdevice", "status")
        self.assertEqual(rc, 3)
        self.assertIn(("token folder:   " + folder).encode(), out)
        rc, out, _ = empty.run("softdevice", "status", "--json")
        self.assertEqual(rc, 3)
        status = json.loads(out)
        self.assertEqual((status["folder"], status["state"], status["code"]), (folder, "none", 2102))
        rc, out, _ = self.run_tool("softdevice", "status", "--json")
        self.assertEqual((rc, json.loads(out)["state"], json.loads(out)["folder"]),
                         (0, "ready", self.p(self.token)))

    def test_batch_output(self):
        inputs = [self.example(t) for t in ("004", "005", "006")]
        out_dir = tempfile.mkdtemp(dir=self.tmp)
        rc, out, err = self.run_tool("sign", "-q", *map(self.p, inputs), "-o", self.p(out_dir),
                                     pin=PIN)
        self.assertEqual(rc, 0, err)
        self.assertEqual(out.decode().splitlines(), ["3 invoices: 3 signed, 0 refused, 0 errors"])
        copies = [os.path.join(out_dir, os.path.basename(i)) for i in inputs]
        rc, out, err = self.run_tool("verify", "-q", *map(self.p, copies))
        self.assertEqual(rc, 0, err)
        self.assertEqual(out.decode().splitlines(), ["3 invoices: 3 valid, 0 invalid, 0 errors"])
        self.assert_fails(self.run_tool("sign", "-q", *map(self.p, inputs), pin=PIN), "usage",
                          "-q would drop the signatures")
        rc, out, _ = self.run_tool("-V")
        self.assertEqual(rc, 0)
        self.assertRegex(out.decode(), r"^varnotte \d+\.\d+\.\d+\s*$")
        rc, out, _ = self.run_tool("--help")
        self.assertIn(b"softdevice (init | status | export-cert FILE)", out)

    @unittest.skipIf(IS_WINDOWS or not hasattr(os, "openpty"), "needs a POSIX terminal")
    def test_progress_counts_every_invoice(self):
        inputs = [self.example(t) for t in ("004", "005", "006")]
        master, slave = os.openpty()
        env = dict(os.environ, VARNOTTE_SOFTDEVICE_DIR=self.token, VARNOTTE_PIN=PIN)
        with tempfile.TemporaryFile() as o:
            p = subprocess.Popen([TOOL, "sign", *inputs], stdin=subprocess.DEVNULL, stdout=o,
                                 stderr=slave, env=env, close_fds=True)
            os.close(slave)
            seen = b""
            while True:
                try:
                    chunk = os.read(master, 1024)
                except OSError:  # the program closed the terminal
                    break
                if not chunk:
                    break
                seen += chunk
            self.assertEqual(p.wait(timeout=60), 0, seen)
        os.close(master)
        self.assertIn(b" of 3", seen)
        self.assertNotIn(b" of 2", seen)

    def test_signing_many_stops_at_a_wrong_pin(self):
        inputs = [self.example(t) for t in TYPES]
        _, before, _ = self.run_tool("softdevice", "status")
        tries = re.search(rb"(?i)tries left:\s*(\d+)", before).group(1)
        rc, out, err = self.run_tool("sign", *map(self.p, inputs), "--jobs", "4", pin="999999")
        self.assertEqual(rc, 1, err)
        self.assertIn(b"7 not signed", out)
        _, after, _ = self.run_tool("softdevice", "status")
        self.assertEqual(int(re.search(rb"(?i)tries left:\s*(\d+)", after).group(1)),
                         int(tries) - 1)
        self.assertEqual(self.run_tool("pin", "verify", pin=PIN)[0], 0)

    def test_json_output(self):
        rc, out, _ = self.run_tool("check", "--json", self.p(self.example("004")))
        self.assertEqual(rc, 0)
        report = json.loads(out)
        self.assertEqual(report["handler"], "CInvoice004")
        self.assertIsNone(report["xmlError"])
        self.assertEqual(report["findings"], [])
        self.assertTrue(report["signText"])
        utf8 = self.file("json-utf8.xml", read(self.example("006")).decode("gbk").encode())
        rc, out, _ = self.run_tool("check", "--json", self.p(utf8))
        self.assertEqual(rc, 2)
        # GBK stepping over UTF-8 bytes also swallows markup; that XML error is no second cause.
        self.assertEqual([f["kind"] for f in json.loads(out)["findings"]], ["utf8"])

        rc, out, _ = self.run_tool("cert-info", "--all", "--json")
        self.assertEqual(rc, 0)
        items = {i["name"]: i for i in json.loads(out)["items"]}
        self.assertEqual(sorted(i["item"] for i in items.values()), [21, 22, 25, 27, 71, 83, 84])
        for name in ("not-before", "not-after"):
            self.assertRegex(items[name]["value"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
            self.assertRegex(items[name]["moduleText"], r"^\d{14}$")
        if not IS_WINDOWS:
            self.assertIn("测试单位", items["subject"]["value"])
        rc, out, _ = self.run_tool("cert-info", "--all")
        self.assertEqual(rc, 0)
        self.assertRegex(out.decode("utf-8", "replace"), r"(?m)^not-after: +\d{14}\r?$")
        rc, out, _ = self.run_tool("cert-info", "84", "--json")
        self.assertEqual(json.loads(out)["name"], "not-after")
        rc, out, err = self.run_tool("cert-info", "99", "--json")
        self.assertEqual(rc, 1)
        self.assertEqual(json.loads(out)["code"], -1004)

    def test_a_log_folder_that_cannot_be_written_is_named(self):
        folder = os.path.join(self.tmp, "nolog")
        os.makedirs(folder)
        for f in os.listdir(os.path.dirname(self.tool.program)):
            if f == os.path.basename(self.tool.program) or f.lower().endswith(".dll"):
                shutil.copy(os.path.join(os.path.dirname(self.tool.program), f), folder)
        with open(os.path.join(folder, "SignLog"), "wb"):
            pass  # a file where the log's folder would be: the module drops its record
        copy = Tool(os.path.join(folder, os.path.basename(self.tool.program)), EMULATOR,
                    self.token)
        signed, _ = self.sign_copy("004")
        rc, _, err = copy.run("verify", copy.path(signed))
        self.assertEqual(rc, 0, err)
        text = err.decode("utf-8", "replace")
        self.assertIn("varnotte: warning: the module could not write its log record", text)
        self.assertIn("SignLog", text)
        rc, _, err = self.run_tool("verify", self.p(signed))
        self.assertNotIn(b"log record", err)

    @unittest.skipUnless(IS_WINDOWS, "the ANSI code page is Windows'")
    def test_arguments_keep_their_characters_under_any_code_page(self):
        # Wine takes the ANSI code page from the locale: 1252 for en_US, 936 for zh_CN.
        for locale in ("en_US.UTF-8", "zh_CN.UTF-8"):
            with self.subTest(locale=locale):
                folder = tempfile.mkdtemp(dir=self.tmp)
                tool = Tool(self.tool.program, EMULATOR, os.path.join(folder, "token"))
                rc, _, err = tool.run("softdevice", "init", "--subject", SUBJECT,
                                      "--kdf-iterations", "1000", pin=PIN, locale=locale)
                self.assertEqual(rc, 0, err)
                rc, out, err = tool.run("cert-info", "subject", "--json", locale=locale)
                self.assertEqual(rc, 0, err)
                self.assertEqual(json.loads(out)["value"], SUBJECT)
                invoice = os.path.join(folder, "发票-004.xml")
                shutil.copy(self.example("004"), invoice)
                signed = os.path.join(folder, "已签名-004.xml")
                rc, _, err = tool.run("sign", tool.path(invoice), "-o", tool.path(signed),
                                      pin=PIN, locale=locale)
                self.assertEqual(rc, 0, err)
                self.assertTrue(os.path.exists(signed))
                self.assertEqual(tool.run("verify", tool.path(signed), locale=locale)[0], 0)
                # A provider name is stored as hosts pass it, in the ANSI code page; where that
                # page has no place for it, init refuses instead of storing "?".
                named = Tool(self.tool.program, EMULATOR, os.path.join(folder, "named"))
                rc, _, err = named.run("softdevice", "init", "--provider", "测试设备",
                                       "--kdf-iterations", "1000", pin=PIN, locale=locale)
                if locale.startswith("zh_CN"):
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(named.run("open-device", "测试设备", locale=locale)[0], 0)
                else:
                    self.assertEqual(rc, 2, err)

    @unittest.skipUnless(NATIVE, "no native program to cross-check with")
    def test_signatures_cross_between_linux_and_windows(self):
        native = Tool(NATIVE, "", self.token)
        for t in ("004", "027"):
            with self.subTest(type=t):
                by_windows, _ = self.sign_copy(t)
                by_linux, _ = self.sign_copy(t, native)
                self.assertEqual(native.run("verify", by_windows)[0], 0)
                self.assertEqual(self.tool.run("verify", self.p(by_linux))[0], 0)
        rc, out, _ = native.run("sign-data", "--text", "cross", pin=PIN)
        self.assertEqual(self.tool.run("verify-data", "--signature", out.strip().decode(),
                                       "--text", "cross")[0], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
