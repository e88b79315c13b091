// Host.cs: the same as host.c, through P/Invoke.
// mono, in the package's folder: mcs -out:bin/Host.exe examples/host/Host.cs; mono bin/Host.exe
// .NET Framework (x86): csc -platform:x86 -out:bin\Host.exe examples\host\Host.cs
// Linux, with the Debian package: mcs Host.cs; mono Host.exe
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

static class Host
{
    // Bytes, not strings: the module takes GBK, whatever the host's own encoding. "Varnotte" is
    // Varnotte.dll on Windows and libVarnotte.so on Linux.
    [DllImport("Varnotte", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    static extern int SignEX(byte[] pin, byte[] invoiceXml, byte[] signature, byte[] errorMsg);

    [DllImport("Varnotte", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    static extern int VerifySignEX(byte[] invoiceXml, byte[] errorMsg);

    [DllImport("Varnotte", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    static extern int GetCertInfoEx(int item, byte[] certInfo, byte[] errorMsg);

    const int CertSubject = 25; // VARNOTTE_CERT_SUBJECT

    // Code page 936 is built into mono (its I18N CJK assembly) and the .NET Framework; .NET 5 and
    // later have it from the CodePages provider, which must be registered first.
    static Encoding Gbk()
    {
        Type provider = Type.GetType(
            "System.Text.CodePagesEncodingProvider, System.Text.Encoding.CodePages");
        if (provider != null)
            Encoding.RegisterProvider(
                (EncodingProvider)provider.GetProperty("Instance").GetValue(null, null));
        return Encoding.GetEncoding(936);
    }

    static byte[] Z(byte[] bytes)
    {
        var z = new byte[bytes.Length + 1]; // the terminating zero
        Buffer.BlockCopy(bytes, 0, z, 0, bytes.Length);
        return z;
    }

    static string Text(Encoding e, byte[] buffer)
    {
        int end = Array.IndexOf(buffer, (byte)0);
        return e.GetString(buffer, 0, end < 0 ? buffer.Length : end);
    }

    static int IndexOf(byte[] haystack, byte[] needle)
    {
        for (int i = 0; i + needle.Length <= haystack.Length; i++)
        {
            int j = 0;
            while (j < needle.Length && haystack[i + j] == needle[j]) j++;
            if (j == needle.Length) return i;
        }
        return -1;
    }

    static int Main(string[] args)
    {
        Encoding gbk = Gbk();
        string path = args.Length > 0 ? args[0] : Path.Combine("examples", "invoice-004.xml");
        byte[] xml = File.ReadAllBytes(path); // GBK bytes, passed unconverted
        var signature = new byte[8192];
        var errorMsg = new byte[257];
        var info = new byte[8192];

        int r = SignEX(Z(Encoding.ASCII.GetBytes("246810")), Z(xml), signature, errorMsg);
        if (r != 0)
        {
            Console.Error.WriteLine("SignEX: " + r + ": " + Text(gbk, errorMsg));
            return 1;
        }
        // The signed copy: the signature in the empty qmz element, every other byte unchanged.
        byte[] empty = Encoding.ASCII.GetBytes("<qmz></qmz>");
        byte[] filled = Encoding.ASCII.GetBytes("<qmz>" + Text(Encoding.ASCII, signature) + "</qmz>");
        int at = IndexOf(xml, empty);
        if (at < 0)
        {
            Console.Error.WriteLine(path + " has no empty qmz element");
            return 2;
        }
        var signedXml = new byte[xml.Length - empty.Length + filled.Length];
        Buffer.BlockCopy(xml, 0, signedXml, 0, at);
        Buffer.BlockCopy(filled, 0, signedXml, at, filled.Length);
        Buffer.BlockCopy(xml, at + empty.Length, signedXml, at + filled.Length,
                         xml.Length - at - empty.Length);

        r = VerifySignEX(Z(signedXml), errorMsg);
        if (r != 0)
        {
            Console.Error.WriteLine("VerifySignEX: " + r + ": " + Text(gbk, errorMsg));
            return 1;
        }
        r = GetCertInfoEx(CertSubject, info, errorMsg);
        if (r != 0)
        {
            Console.Error.WriteLine("GetCertInfoEx: " + r + ": " + Text(gbk, errorMsg));
            return 1;
        }
        Console.WriteLine("signed and verified; subject " + Text(gbk, info));
        return 0;
    }
}
