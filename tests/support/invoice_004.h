// A typical type 004 invoice (about 4 KB, twelve item lines, GBK texts) for tests and benchmarks
// of the entry; the type code, the number and the signature can be chosen.
#ifndef VARNOTTE_TESTS_INVOICE_004_H
#define VARNOTTE_TESTS_INVOICE_004_H

#include <string>

namespace varnotte::testing {

// The values go into the XML verbatim, without escaping, so a caller passes GBK bytes that are
// already valid element text. They are strings rather than numbers so that leading zeros survive,
// as in 004 or 00012345.
struct Invoice004Options {
    std::string fplxdm = "004";
    std::string fpdm = "1100203130";
    std::string fphm = "00012345";
    std::string qmz;              // empty: an empty <qmz/>
    // The document has twelve group elements whatever this says, so another value yields a count
    // that disagrees with the content.
    std::string fyxmCount = "12"; // the count attribute as written
};

// Plain concatenation in a fixed element order: equal options give equal bytes, and the default
// argument gives a complete invoice without a signature.
inline std::string Invoice004(const Invoice004Options& o = Invoice004Options()) {
    // 北京某某科技有限公司, 上海某某贸易有限公司, 北京市海淀区 ..., 工商银行 ...
    const std::string seller = "\xB1\xB1\xBE\xA9\xC4\xB3\xC4\xB3\xBF\xC6\xBC\xBC\xD3\xD0\xCF\xDE"
                               "\xB9\xAB\xCB\xBE";
    const std::string buyer = "\xC9\xCF\xBA\xA3\xC4\xB3\xC4\xB3\xC3\xB3\xD2\xD7\xD3\xD0\xCF\xDE"
                              "\xB9\xAB\xCB\xBE";
    // The space after \xF8 also ends the hex escape. With the digits directly behind it, the
    // compiler would read them as part of the same escape.
    const std::string address = "\xB1\xB1\xBE\xA9\xCA\xD0\xBA\xA3\xB5\xED\xC7\xF8 010-12345678";
    const std::string bank = "\xB9\xA4\xC9\xCC\xD2\xF8\xD0\xD0 6222000011112222";
    std::string x = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
                    "<business id=\"FPKJ\" comment=\"fpkj\">\n"
                    "<body yylxdm=\"1\">\n"
                    "<input>\n";
    x += "<skpbh>661565379991</skpbh>\n<skpkl>88888888</skpkl>\n";
    x += "<fplxdm>" + o.fplxdm + "</fplxdm>\n<kplx>0</kplx>\n<fpzt>0</fpzt>\n";
    x += "<xhdwsbh>110101000000000</xhdwsbh>\n<xhdwmc>" + seller + "</xhdwmc>\n";
    x += "<xhdwdzdh>" + address + "</xhdwdzdh>\n<xhdwyhzh>" + bank + "</xhdwyhzh>\n";
    x += "<ghdwsbh>310101000000000</ghdwsbh>\n<ghdwmc>" + buyer + "</ghdwmc>\n";
    x += "<ghdwdzdh>" + address + "</ghdwdzdh>\n<ghdwyhzh>" + bank + "</ghdwyhzh>\n";
    x += "<fyxm count=\"" + o.fyxmCount + "\">\n";
    for (int i = 1; i <= 12; ++i) {
        const std::string n = std::to_string(i);
        // 办公用品 n, 台
        x += "<group xh=\"" + n + "\">\n<fphxz>0</fphxz>\n<spmc>\xB0\xEC\xB9\xAB\xD3\xC3\xC6\xB7" +
             n + "</spmc>\n<spsm></spsm>\n<ggxh>A-" + n + "</ggxh>\n<dw>\xCC\xA8</dw>\n<spsl>" + n +
             "</spsl>\n<dj>12.5</dj>\n<je>" + std::to_string(12 * i) +
             ".5</je>\n<sl>0.13</sl>\n<se>1.63</se>\n<hsbz>0</hsbz>\n</group>\n";
    }
    x += "</fyxm>\n<qdxm count=\"0\"></qdxm>\n<qtxm count=\"0\"></qtxm>\n";
    x += "<hjje>450.00</hjje>\n<hjse>58.50</hjse>\n<jshj>508.50</jshj>\n";
    // 备注, 张三, 李四, 王五
    x += "<bz>\xB1\xB8\xD7\xA2</bz>\n<skr>\xD5\xC5\xC8\xFD</skr>\n<fhr>\xC0\xEE\xCB\xC4</fhr>\n"
         "<kpr>\xCD\xF5\xCE\xE5</kpr>\n";
    x += "<jmbbh>1</jmbbh>\n<zyspmc></zyspmc>\n<spsm></spsm>\n<qdbz>0</qdbz>\n"
         "<ssyf>202601</ssyf>\n<kpjh>0</kpjh>\n<tzdbh></tzdbh>\n<yfpdm></yfpdm>\n<yfphm></yfphm>\n";
    x += "<fpdm>" + o.fpdm + "</fpdm>\n<fphm>" + o.fphm + "</fphm>\n";
    // The angle brackets must stay entities to keep the document well formed. Decoded, the value
    // has seven runs of 14 characters and six pairs of brackets, 98 + 12 = 110 characters.
    x += "<kprq>20260131093015</kprq>\n"
         "<skm>0123456789+-*/&lt;&gt;0123456789+-*/&lt;&gt;0123456789+-*/&lt;&gt;0123456789+-*/"
         "&lt;&gt;0123456789+-*/"
         "&lt;&gt;0123456789+-*/&lt;&gt;0123456789+-*/</skm>\n"
         "<jym>12345678901234567890</jym>\n<tspzbz>00</tspzbz>\n";
    // Without a signature the element is one self-closing tag, not a start and end tag with
    // nothing between, so a reader of this invoice has to cope with that form.
    x += o.qmz.empty() ? "<qmz/>\n" : "<qmz>" + o.qmz + "</qmz>\n";
    x += "</input>\n</body>\n</business>\n";
    return x;
}

} // namespace varnotte::testing

#endif // VARNOTTE_TESTS_INVOICE_004_H
