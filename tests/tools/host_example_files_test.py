#!/usr/bin/env python3
"""The host programs shipped as files (examples/host/) are the host README's own text, and each
says at its top how to build or run it."""
import os
import re
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FILES = {"c": "host.c", "csharp": "Host.cs", "vb": "Host.bas", "python": "host.py"}
BUILD_LINES = {"c": "i686-w64-mingw32-gcc", "csharp": "mcs", "vb": "Project > Add File",
               "python": "python examples\\host\\host.py"}


class HostExampleFiles(unittest.TestCase):
    def test_each_file_is_the_readmes_block_with_its_build_line(self):
        with open(os.path.join(ROOT, "docs", "host-README.md"), encoding="utf-8") as f:
            readme = f.read()
        blocks = dict(re.findall(r"(?ms)^```(\w*)\n(.*?)^```$", readme))
        self.assertEqual(sorted(os.listdir(os.path.join(ROOT, "examples", "host"))),
                         sorted(FILES.values()))
        for language, name in FILES.items():
            with self.subTest(file=name):
                with open(os.path.join(ROOT, "examples", "host", name), encoding="utf-8",
                          newline="") as f:
                    text = f.read()
                self.assertEqual(text.replace("\r\n", "\n"), blocks[language])
                self.assertIn(BUILD_LINES[language], "\n".join(text.splitlines()[:8]))
        # VB6 reads its modules with CR LF line ends.
        with open(os.path.join(ROOT, "examples", "host", "Host.bas"), "rb") as f:
            self.assertNotIn(b"\n", f.read().replace(b"\r\n", b""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
