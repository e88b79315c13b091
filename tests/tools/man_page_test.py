#!/usr/bin/env python3
"""The man page as "man varnotte" shows it: made as installing makes it (help2man over the
tool's --help, each command's --help and varnotte.h2m), read with "man -l".

Environment: VARNOTTE_TOOL, VARNOTTE_MAN_SCRIPT (man_page.cmake), VARNOTTE_MAN_SOURCE
(varnotte.h2m), VARNOTTE_CMAKE (cmake), VARNOTTE_HELP2MAN (help2man, "" when not found).
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

TOOL = os.environ["VARNOTTE_TOOL"]
HELP2MAN = os.environ.get("VARNOTTE_HELP2MAN", "")
MAN = shutil.which("man")


@unittest.skipUnless(HELP2MAN and MAN, "needs help2man and man (man-db)")
class ManPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="varnotte-man-")
        page = os.path.join(cls.tmp, "varnotte.1")
        subprocess.run([os.environ["VARNOTTE_CMAKE"], "-DTOOL=" + TOOL, "-DHELP2MAN=" + HELP2MAN,
                        "-DVERSION=0.0.0", "-DSOURCE=" + os.environ["VARNOTTE_MAN_SOURCE"],
                        "-DOUTPUT=" + page, "-P", os.environ["VARNOTTE_MAN_SCRIPT"]],
                       check=True, timeout=120, capture_output=True)
        env = dict(os.environ, MANWIDTH="100", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        shown = subprocess.run([MAN, "-l", page], env=env, check=True, timeout=60,
                               capture_output=True).stdout.decode("utf-8", "replace")
        cls.text = re.sub(r".\x08", "", shown)  # no overstrike bold or underline

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def section(self, name):
        match = re.search(r"(?ms)^%s\n(.*?)(?=^\S|\Z)" % re.escape(name), self.text)
        self.assertIsNotNone(match, "no section %s in:\n%s" % (name, self.text))
        return match.group(1)

    def test_each_command_has_a_subsection_of_its_own(self):
        commands = self.section("COMMANDS")
        listed = re.findall(r"(?m)^  ([a-z0-9-]+)", subprocess.run(
            [TOOL, "--help"], capture_output=True, check=True).stdout.decode())
        self.assertIn("convert", listed)
        for name in listed:
            with self.subTest(command=name):
                self.assertRegex(commands, r"(?m)^   %s\n +varnotte %s" % (name, name))
        # The list in DESCRIPTION is one tagged entry per command, not one run-on paragraph.
        self.assertRegex(self.section("DESCRIPTION"), r"(?m)^       sign-text FILE\n +Writes")
        self.assertIn("export-cert", commands)

    def test_environment_files_and_exit_status(self):
        environment = self.section("ENVIRONMENT")
        for variable in ("VARNOTTE_SOFTDEVICE_DIR", "VARNOTTE_PIN", "VARNOTTE_NEW_PIN",
                         "VARNOTTE_PKCS11_MODULE", "VARNOTTE_PKCS11_TOKEN", "VARNOTTE_PKCS11_KEY",
                         "VARNOTTE_LOG_DIR"):
            with self.subTest(variable=variable):
                self.assertRegex(environment, r"(?m)^       %s$" % variable)
        files = self.section("FILES")
        for name in ("token.info", "key.bin", "pin.state", "CRYP_API.conf", "SignLog/"):
            with self.subTest(file=name):
                self.assertIn(name, files)
        status = self.section("EXIT STATUS")
        for code in ("0", "1", "2", "3"):
            with self.subTest(status=code):
                self.assertRegex(status, r"(?m)^       %s  " % code)
        self.assertIn("2102", status)


if __name__ == "__main__":
    unittest.main(verbosity=2)
