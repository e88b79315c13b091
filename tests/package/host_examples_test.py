#!/usr/bin/env python3
"""Every program of docs/host-README.md, built and run as the README says.

From the README's code blocks: the Windows setup (bat) runs under Wine in the unpacked zip, and
its C program is built with the README's MinGW line against the zip's contents and run there;
the Linux setup (sh) runs with the unpacked Debian package's varnotte, and the C program (gcc
and the package's pkg-config file), the Python program (ctypes) and the C# program (mono's mcs
and mono) run against its libVarnotte.so. The VB6 block is only read. A block of any other
language fails the test: each program is run or knowingly left to reading.

The unpacked package's library folder goes on LD_LIBRARY_PATH in place of installing it, where
the loader finds it. The module logs beside the host's executable, so the interpreters run as
copies in the test's folder, never beside /usr/bin.

Usage: host_examples_test.py DEB ZIP [unittest options]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
README = os.path.join(ROOT, "docs", "host-README.md")
TESTED = {"bat", "sh", "c", "csharp", "python"}
READ_ONLY = {"vb"}


def code_blocks(text):
    """The README's fenced blocks as (language, code)."""
    return [(m.group(1), m.group(2))
            for m in re.finditer(r"^```(\w*)\n(.*?)^```$", text, re.S | re.M)]


def run(args, **kwargs):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=300, **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s exited %d:\n%s" % (" ".join(map(str, args)), result.returncode,
                                                    result.stdout.decode("utf-8", "replace")))
    return result.stdout.decode("utf-8", "replace")


class HostReadmeExamples(unittest.TestCase):
    deb = zip = None

    @classmethod
    def setUpClass(cls):
        with open(README, encoding="utf-8") as f:
            cls.readme = f.read()
        cls.blocks = {}
        for language, code in code_blocks(cls.readme):
            assert language in TESTED | READ_ONLY, "a ```%s block nobody runs" % language
            assert language not in cls.blocks, "two ```%s blocks" % language
            cls.blocks[language] = code
        assert TESTED <= set(cls.blocks), "missing: %s" % (TESTED - set(cls.blocks))
        cls.work = tempfile.mkdtemp(prefix="varnotte-host-examples.")
        cls.pin = re.search(r"^set VARNOTTE_PIN=(\S+)$", cls.blocks["bat"], re.M).group(1)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def documented(self, command):
        """A command line the test runs must be the README's own."""
        self.assertIn(command, self.readme)
        return command

    def check_output(self, output):
        self.assertIn("signed and verified", output)

    # ---- Linux: the Debian package

    def linux_root(self):
        if not hasattr(self, "_root"):
            root = os.path.join(self.work, "deb")
            run(["dpkg-deb", "-x", self.deb, root])
            triplet = run(["gcc", "-print-multiarch"]).strip()
            home = os.path.join(self.work, "home")
            os.makedirs(home)
            env = dict(os.environ, HOME=home, LD_LIBRARY_PATH=os.path.join(root, "usr/lib", triplet),
                       PATH=os.path.join(root, "usr/bin") + os.pathsep + os.environ["PATH"])
            for name in ("VARNOTTE_SOFTDEVICE_DIR", "VARNOTTE_PIN"):
                env.pop(name, None)
            # The README's setup, then what its exports leave for the programs of that shell.
            script = self.blocks["sh"] + '\nprintf "%s\\n%s\\n" "$VARNOTTE_SOFTDEVICE_DIR" "$VARNOTTE_PIN"\n'
            out = run(["bash", "-e", "-c", script], env=env).splitlines()
            env["VARNOTTE_SOFTDEVICE_DIR"], env["VARNOTTE_PIN"] = out[-2], out[-1]
            self.assertEqual(env["VARNOTTE_PIN"], self.pin, "the two setups set other PINs")
            self.__class__._root, self.__class__._triplet, self.__class__._env = root, triplet, env
        return self._root

    def linux_dir(self, name):
        self.linux_root()
        folder = os.path.join(self.work, name)
        os.makedirs(folder)
        return folder

    def invoice(self):
        return os.path.join(self._root, "usr/share/doc/varnotte/examples/invoice-004.xml")

    def test_c_with_gcc_and_pkg_config(self):
        folder = self.linux_dir("c")
        with open(os.path.join(folder, "host.c"), "w", encoding="utf-8") as f:
            f.write(self.blocks["c"])
        env = dict(self._env, PKG_CONFIG_SYSROOT_DIR=self._root,
                   PKG_CONFIG_LIBDIR=os.path.join(self._root, "usr/lib", self._triplet, "pkgconfig"))
        build = self.documented("gcc host.c $(pkg-config --cflags --libs varnotte) -o host")
        run(["bash", "-e", "-c", build], cwd=folder, env=env)
        self.check_output(run([os.path.join(folder, "host"), self.invoice()], cwd=folder,
                              env=self._env))
        self.assertTrue(os.path.isdir(os.path.join(folder, "SignLog")))

    def test_python_with_ctypes(self):
        folder = self.linux_dir("python")
        with open(os.path.join(folder, "host.py"), "w", encoding="utf-8") as f:
            f.write(self.blocks["python"])
        python = os.path.join(folder, "python3")
        shutil.copy(os.path.realpath(sys.executable), python)
        self.check_output(run([python, "host.py", self.invoice()], cwd=folder, env=self._env))
        self.assertTrue(os.path.isdir(os.path.join(folder, "SignLog")))

    def test_csharp_with_mono(self):
        folder = self.linux_dir("csharp")
        with open(os.path.join(folder, "Host.cs"), "w", encoding="utf-8") as f:
            f.write(self.blocks["csharp"])
        run(["bash", "-e", "-c", self.documented("mcs Host.cs")], cwd=folder, env=self._env)
        mono = os.path.join(folder, "mono")
        shutil.copy(os.path.realpath(shutil.which("mono")), mono)
        self.assertIn("mono Host.exe", self.readme)
        self.check_output(run([mono, "Host.exe", self.invoice()], cwd=folder, env=self._env))
        self.assertTrue(os.path.isdir(os.path.join(folder, "SignLog")))

    # ---- Windows: the zip under Wine

    def test_windows_setup_and_c_with_mingw(self):
        if shutil.which("wine") is None:
            self.skipTest("no wine")
        with zipfile.ZipFile(self.zip) as z:
            z.extractall(self.work)
        package = os.path.join(self.work, "varnotte-win32")
        token = "Z:" + os.path.join(self.work, "win-token").replace("/", "\\")
        # The setup as written, but on a token folder of the test's own.
        setup = self.blocks["bat"].replace("C:\\varnotte-token", token)
        self.assertNotEqual(setup, self.blocks["bat"])
        with open(os.path.join(package, "setup.bat"), "w", newline="\r\n") as f:
            f.write("@echo off\n" + setup.replace("\n", "\nif errorlevel 1 exit /b 1\n"))
        env = dict(os.environ, WINEDEBUG="-all")
        for name in ("VARNOTTE_SOFTDEVICE_DIR", "VARNOTTE_PIN"):
            env.pop(name, None)
        run(["wine", "cmd", "/c", "setup.bat"], cwd=package, env=env)
        self.assertTrue(os.path.exists(os.path.join(package, "signed-004.xml")))

        with open(os.path.join(package, "host.c"), "w", encoding="utf-8") as f:
            f.write(self.blocks["c"])
        build = self.documented("i686-w64-mingw32-gcc -Iinclude host.c lib/Varnotte.lib -o bin/host.exe")
        run(["bash", "-e", "-c", build], cwd=package)
        self.assertIn("then `bin\\host.exe`", self.readme)
        env.update(VARNOTTE_SOFTDEVICE_DIR=token, VARNOTTE_PIN=self.pin)
        self.check_output(run(["wine", "bin\\host.exe"], cwd=package, env=env))
        self.assertTrue(os.path.isdir(os.path.join(package, "bin", "SignLog")))

    def test_programs_use_the_setups_pin(self):
        for language in ("c", "csharp", "python"):
            self.assertIn('"%s"' % self.pin, self.blocks[language], language)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    HostReadmeExamples.deb, HostReadmeExamples.zip = map(os.path.abspath, sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
