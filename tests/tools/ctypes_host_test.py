#!/usr/bin/env python3
"""A Python host: ctypes loads libVarnotte.so and signs and verifies with the software device.

Environment: VARNOTTE_MODULE (libVarnotte.so), VARNOTTE_TOOL (varnotte, to set up the token),
VARNOTTE_EXAMPLES. The module writes its log beside the host executable, so the test runs a
copy of the Python interpreter from a temporary folder: the log lands there, not beside
/usr/bin/python3.
"""
import ctypes
import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PIN = b"246810"


class ModuleHostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = ctypes.CDLL(os.environ["VARNOTTE_MODULE"])
        c_char_p, c_int = ctypes.c_char_p, ctypes.c_int
        for name, args in {
            "SignEX": [c_char_p, c_char_p, c_char_p, c_char_p],
            "VerifySignEX": [c_char_p, c_char_p],
            "SignDataEX": [c_char_p, c_char_p, c_char_p, c_char_p],
            "VerifySignDataEX": [c_char_p, c_char_p, c_char_p],
            "GetCertInfoEx": [c_int, c_char_p, c_char_p],
        }.items():
            getattr(cls.lib, name).argtypes = args
            getattr(cls.lib, name).restype = c_int
        with open(os.path.join(os.environ["VARNOTTE_EXAMPLES"], "invoice-004.xml"), "rb") as f:
            cls.invoice = f.read()

    @staticmethod
    def buffers():
        # The capacities the module's callers supply.
        return ctypes.create_string_buffer(8192), ctypes.create_string_buffer(257)

    def test_sign_and_verify_an_invoice(self):
        signature, error = self.buffers()
        r = self.lib.SignEX(PIN, self.invoice, signature, error)
        self.assertEqual(r, 0, error.value.decode("gbk"))
        signed = self.invoice.replace(b"<qmz></qmz>", b"<qmz>" + signature.value + b"</qmz>")
        self.assertEqual(self.lib.VerifySignEX(signed, error), 0, error.value.decode("gbk"))
        altered = signed.replace(b"<jshj>1739.70</jshj>", b"<jshj>1739.71</jshj>")
        self.assertNotEqual(self.lib.VerifySignEX(altered, error), 0)
        self.assertNotEqual(error.value, b"")
        # The host's log: beside the executable, a day folder, one file per invoice and kind.
        day = datetime.date.today().strftime("%Y%m%d")
        log = os.path.join(os.path.dirname(sys.executable), "SignLog", day,
                           "004_1100261130_00004001_sign.log")
        self.assertTrue(os.path.exists(log), log)

    def test_sign_data_and_verify(self):
        signature, error = self.buffers()
        data = "含中文的数据".encode("gbk")
        self.assertEqual(self.lib.SignDataEX(PIN, data, signature, error), 0)
        self.assertEqual(self.lib.VerifySignDataEX(signature.value, data, error), 0)
        self.assertNotEqual(self.lib.VerifySignDataEX(signature.value, data + b"!", error), 0)

    def test_wrong_pin_leaves_the_signature_buffer_untouched(self):
        signature, error = self.buffers()
        signature.value = b"untouched"
        self.assertNotEqual(self.lib.SignDataEX(b"000000", b"x", signature, error), 0)
        self.assertEqual(signature.value, b"untouched")
        self.assertNotEqual(error.value, b"")
        self.assertEqual(self.lib.SignDataEX(PIN, b"x", signature, error), 0)  # counter reset

    def test_cert_info(self):
        info, error = self.buffers()
        self.assertEqual(self.lib.GetCertInfoEx(25, info, error), 0)
        self.assertIn("测试单位", info.value.decode("gbk"))
        self.assertEqual(self.lib.GetCertInfoEx(27, info, error), 0)
        self.assertEqual(info.value.decode("gbk"), "测试单位")
        self.assertEqual(self.lib.GetCertInfoEx(20, info, error), -1004)
        self.assertEqual(error.value.decode("gbk"), "解析证书数据索引号错误！")


def main():
    if os.environ.get("VARNOTTE_HOST_COPY") != "1":
        # Re-run from a private copy of the interpreter, on a fresh token.
        tmp = tempfile.mkdtemp(prefix="varnotte-ctypes-")
        try:
            python = os.path.join(tmp, "python3")
            shutil.copy(os.path.realpath(sys.executable), python)
            env = dict(os.environ, VARNOTTE_HOST_COPY="1",
                       VARNOTTE_SOFTDEVICE_DIR=os.path.join(tmp, "token"),
                       VARNOTTE_PIN=PIN.decode(), LC_ALL="C.UTF-8")
            subprocess.run([os.environ["VARNOTTE_TOOL"], "softdevice", "init", "--subject",
                            "CN=测试单位,O=Example", "--kdf-iterations", "1000"],
                           env=env, check=True)
            sys.exit(subprocess.run([python, os.path.abspath(__file__)] + sys.argv[1:],
                                    env=env).returncode)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
