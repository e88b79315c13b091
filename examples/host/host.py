# host.py: the same as host.c, through ctypes. Windows (32-bit Python), in the package's
# folder: python examples\host\host.py. Linux, with the Debian package: python3 host.py FILE
import ctypes, os, sys

if sys.platform == "win32":
    # A full path: Python 3.8 and later look for a DLL's dependents (CRYP_API.dll,
    # decodecert.dll) beside it, but look for a bare name in no folder of yours. Run it from
    # the package's folder.
    lib = ctypes.WinDLL(os.path.join(os.getcwd(), "bin", "Varnotte.dll"))
else:
    lib = ctypes.CDLL("libVarnotte.so")  # installed by the Debian package
c_char_p, c_int = ctypes.c_char_p, ctypes.c_int
lib.SignEX.argtypes = [c_char_p] * 4
lib.VerifySignEX.argtypes = [c_char_p] * 2
lib.GetCertInfoEx.argtypes = [c_int, c_char_p, c_char_p]
CERT_SUBJECT = 25  # VARNOTTE_CERT_SUBJECT

path = sys.argv[1] if len(sys.argv) > 1 else os.path.join("examples", "invoice-004.xml")
xml = open(path, "rb").read()  # GBK bytes, passed unconverted
signature = ctypes.create_string_buffer(8192)
error = ctypes.create_string_buffer(257)
r = lib.SignEX(b"246810", xml, signature, error)
if r != 0:
    sys.exit("SignEX: %d: %s" % (r, error.value.decode("gbk")))
# The signed copy: the signature in the empty qmz element, every other byte unchanged.
signed = xml.replace(b"<qmz></qmz>", b"<qmz>" + signature.value + b"</qmz>", 1)
r = lib.VerifySignEX(signed, error)
if r != 0:
    sys.exit("VerifySignEX: %d: %s" % (r, error.value.decode("gbk")))
info = ctypes.create_string_buffer(8192)
r = lib.GetCertInfoEx(CERT_SUBJECT, info, error)
if r != 0:
    sys.exit("GetCertInfoEx: %d: %s" % (r, error.value.decode("gbk")))
print("signed and verified; subject", info.value.decode("gbk"))
