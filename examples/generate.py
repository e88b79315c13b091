#!/usr/bin/env python3
"""Writes the example invoices of this folder, one per type code, as GBK files.

Run it after changing a value here; the .xml files are committed so that nobody needs Python
to try the tool. Each invoice holds every field its handler reads, in the handler's search
order, and an empty or missing signature element for `varnotte sign -o` to fill in.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

SELLER = dict(mc="北京瓦诺特科技有限公司", sbh="91110108MA01ABCD2X",
              dzdh="北京市海淀区中关村大街1号 010-62345678",
              yhzh="中国工商银行北京中关村支行 0200001234567890123")
BUYER = dict(mc="上海示例贸易有限公司", sbh="91310115MA1K4XYZ9P",
             dzdh="上海市浦东新区世纪大道100号 021-58881234",
             yhzh="招商银行上海分行营业部 121900000000001")


def escape(value):
    return value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def element(name, value, indent):
    return f"{indent}<{name}>{escape(value)}</{name}>\n"


def fields(pairs, indent):
    return "".join(element(n, v, indent) for n, v in pairs)


def block(name, inner, indent, attrs=""):
    """An element holding child elements; inner(indent) writes them one level deeper."""
    return f"{indent}<{name}{attrs}>\n" + inner(indent + "  ") + f"{indent}</{name}>\n"


def groups(list_name, rows, indent, item="group", attrs=None):
    if attrs is None:
        attrs = f' count="{len(rows)}"'
    return block(list_name, lambda ind: "".join(
        block(item, lambda i2, row=row: fields(row, i2), ind) for row in rows), indent, attrs)


def envelope(side, body, yylxdm="1"):
    attr = f' yylxdm="{yylxdm}"' if side == "input" else ""
    return ('<?xml version="1.0" encoding="GBK"?>\n<business id="FPKJ" comment="发票开具">\n'
            f"  <body{attr}>\n    <{side}>\n{body}    </{side}>\n  </body>\n</business>\n")


def goods_invoice(type_code, fpdm, fphm, with_qmz=True, roll=False):
    """Types 004, 007, 026 and 025 share this document shape."""
    ind = " " * 6
    head = [("skpbh", "661234567890"), ("skpkl", "88888888"), ("fplxdm", type_code),
            ("fpzt", "0"), ("xhdwsbh", SELLER["sbh"]), ("xhdwmc", SELLER["mc"]),
            ("xhdwdzdh", SELLER["dzdh"]), ("xhdwyhzh", SELLER["yhzh"]),
            ("ghdwsbh", BUYER["sbh"]), ("ghdwmc", BUYER["mc"]),
            ("ghdwdzdh", BUYER["dzdh"]), ("ghdwyhzh", BUYER["yhzh"])]
    item1 = [("fphxz", "0"), ("spmc", "*信息技术服务*软件维护服务"), ("spsm", "304060299"),
             ("ggxh", "标准版"), ("dw", "项"), ("spsl", "2"), ("dj", "500"), ("je", "1000.00"),
             ("sl", "0.06"), ("se", "60.00"), ("hsbz", "0")]
    item2 = [("fphxz", "0"), ("spmc", "*计算机外部设备*加密签名设备"), ("spsm", "109051104"),
             ("ggxh", "USB-K2"), ("dw", "个"), ("spsl", "3"), ("dj", "200.5"),
             ("je", "601.50"), ("sl", "0.13"), ("se", "78.20"), ("hsbz", "0")]
    if roll:
        # Roll invoices carry the unit price and amount with tax as well.
        item1 += [("hsdj", "530"), ("hsje", "1060.00")]
        item2 += [("hsdj", "226.565"), ("hsje", "679.70")]
    body = fields(head, ind)
    body += groups("fyxm", [item1, item2], ind)
    body += f'{ind}<qdxm count="0"></qdxm>\n'
    body += groups("qtxm", [[("sl", "0.06"), ("se", "60.00"), ("je", "1000.00")]], ind)
    tail = [("hjje", "1601.50"), ("hjse", "138.20"), ("jshj", "1739.70"),
            ("bz", "合同编号：HT-2026-0815"), ("skr", "王芳"), ("fhr", "李强"), ("kpr", "张伟"),
            ("jmbbh", "1"), ("zyspmc", "软件维护服务"), ("spsm", "304060299"), ("qdbz", "0"),
            ("ssyf", "202612"), ("kpjh", "0"), ("tzdbh", ""), ("yfpdm", ""), ("yfphm", ""),
            ("fpdm", fpdm), ("fphm", fphm), ("kprq", "20261223101530"),
            ("skm", "03*2/<9+6>8-1*4/<5+7>0-3*2/<9+6>8-1"),
            ("jym", "12345678901234567890"), ("tspzbz", "00")]
    body += fields(tail, ind)
    if with_qmz:
        body += element("qmz", "", ind)
    return envelope("input", body)


def invoice_009():
    ind = " " * 6
    head = [("skpbh", "661234567891"), ("skpkl", "88888888"), ("fplxdm", "009"), ("fpzt", "0"),
            ("cyrsbh", "91120116MA05LOG1X3"), ("cyrmc", "天津顺达物流有限公司"),
            ("spfsbh", BUYER["sbh"]), ("spfmc", BUYER["mc"]),
            ("shrsbh", "91440300MA5FRECV7Q"), ("shrmc", "深圳收货电子有限公司"),
            ("fhrsbh", SELLER["sbh"]), ("fhrmc", SELLER["mc"]),
            ("qyd", "天津市滨海新区-广东省深圳市")]
    lines = [[("xmmc", "公路货物运输"), ("bhsje", "3000"), ("hsbz", "0"), ("sjje", "3270.00")],
             [("xmmc", "装卸搬运服务"), ("bhsje", "500.5"), ("hsbz", "0"), ("sjje", "545.55")]]
    tail = [("yshwxx", "电子元器件 120箱"), ("hjje", "3500.50"), ("sl", "0.09"),
            ("se", "315.05"), ("jshj", "3815.55"), ("czch", "津A12345"), ("ccdw", "40吨"),
            ("bz", "运单号：YD20261223001"), ("skr", "赵敏"), ("fhr", "钱进"), ("kpr", "孙丽"),
            ("tzdbh", ""), ("yfpdm", ""), ("yfphm", ""), ("fpdm", "1200261130"),
            ("fphm", "00009001"), ("kprq", "20261223093000"),
            ("skm", "-7*3/<1+2>9-0*5/<8+4>6-2*7/<1+3>5-9"), ("swjgdm", "11201160000"),
            ("swjgmc", "国家税务总局天津市滨海新区税务局")]
    body = fields(head, ind) + groups("fyxm", lines, ind) + fields(tail, ind)
    body += element("qmz", "", ind)
    return envelope("input", body)


def invoice_005():
    ind = " " * 6
    pairs = [("skpbh", "661234567892"), ("skpkl", "88888888"), ("fplxdm", "005"), ("fpzt", "0"),
             ("ghfmc", "陈晓明"), ("sfzhm", "110101199003071234"), ("ghfsbh", ""),
             ("scqymc", "长城汽车股份有限公司"), ("cllx", "小型普通客车"),
             ("cpxh", "CC6460RM21"), ("cd", "河北保定"), ("hgzh", "WEB0123456789012"),
             ("jkzmsh", ""), ("sjdh", "SJ202612000123"), ("fdjhm", "GW4C20B123456"),
             ("cjhm", "LGWEF4A51NF123456"), ("jshj", "158000.00"), ("xhdwmc", SELLER["mc"]),
             ("nshsbh", SELLER["sbh"]), ("dh", "010-62345678"), ("zh", "0200001234567890123"),
             ("dz", "北京市海淀区中关村大街1号"), ("khyh", "中国工商银行北京中关村支行"),
             ("zzssl", "0.13"), ("zzsse", "18176.99"), ("bhsj", "139823.01"),
             ("wspzhm", ""), ("dw", "辆"), ("xcrs", "5"), ("bz", "分期付款"), ("kpr", "张伟"),
             ("yfpdm", ""), ("yfphm", ""), ("fpdm", "111001260051"), ("fphm", "00005001"),
             ("kprq", "20261223111000"), ("skm", "9*0/<3+1>7-5*9/<2+8>4-6*0/<3+1>7-5"),
             ("swjgdm", "11101080000"), ("swjgmc", "国家税务总局北京市海淀区税务局")]
    body = fields(pairs, ind) + element("qmz", "", ind)
    return envelope("input", body)


def invoice_006():
    ind = " " * 6
    pairs = [("skpbh", "661234567893"), ("skpkl", "88888888"), ("fplxdm", "006"), ("fpzt", "1"),
             ("gfmc", "刘洋"), ("gfdm", "110105198512125678"), ("gfdz", "北京市朝阳区建国路88号"),
             ("gfdh", "13800138000"), ("xfmc", "周杰"), ("xfdm", "120102197806063456"),
             ("xfdz", "天津市河西区友谊路20号"), ("xfdh", "13900139000"),
             ("cpzh", "京N8A8B8"), ("djzh", "110001234567"), ("cllx", "小型轿车"),
             ("clsbh", "LSVAM4187C2123456"), ("cpxh", "大众牌SVW7182LJD"),
             ("zrdclglsmc", "北京市公安局公安交通管理局车辆管理所"),
             ("jypmdwmc", "北京二手车交易市场有限公司"), ("jypmdwdz", "北京市丰台区南四环西路1号"),
             ("jypmdwsbh", "91110106MA00USED1K"), ("jypmdwyhzh", "中国银行北京丰台支行 3201234567"),
             ("jypmdwdh", "010-63456789"), ("escscmc", "北京二手车交易市场有限公司"),
             ("escscsbh", "91110106MA00USED1K"), ("escscdz", "北京市丰台区南四环西路1号"),
             ("escscyhzh", "中国银行北京丰台支行 3201234567"), ("escscdh", "010-63456789"),
             ("cjhj", "68000"), ("kpr", "吴敏"), ("bz", "过户手续已办结"), ("yfpdm", ""),
             ("yfphm", ""), ("fpdm", "111001260061"), ("fphm", "00006001"),
             ("kprq", "20261223140500"), ("skm", "4*8/<6+2>1-3*4/<7+9>0-5*8/<6+2>1-3")]
    body = fields(pairs, ind) + element("qmz", "", ind)
    return envelope("input", body)


def invoice_027():
    ind = " " * 6
    group_head = [("fpdm", "111002600271"), ("fphm", "00027001"), ("jyxplb", "01"),
                  ("fpzt", "0"), ("kprq", "20261223"), ("kpsj", "153012"),
                  ("skpbh", "661234567894"), ("skm", "5*1/<2+3>4-6*7/<8+9>0-1*2/<3+4>5-6"),
                  ("jym", "98765432109876543210")]
    xptxx = [("lsh", "LS202612230001"), ("nsrsbh", SELLER["sbh"]), ("nsrmc", SELLER["mc"]),
             ("dsbz", "0"), ("xhf_nsrsbh", SELLER["sbh"]), ("xhfmc", SELLER["mc"]),
             ("xhf_dz", "北京市海淀区中关村大街1号"), ("xhf_dh", "010-62345678"),
             ("xhf_yhzh", "中国工商银行北京中关村支行 0200001234567890123"),
             ("ghfmc", "个人"), ("ghf_nsrsbh", ""), ("ghf_sj", "13700137000"),
             ("sky", "郑红"), ("xsrq", "20261223153012"), ("jylx", "1"), ("y_lsh", ""),
             ("xslx", "0"), ("thhyy", ""), ("jshj", "339.00"), ("bkkpje", "0"),
             ("bkkpsm", ""), ("bxbz", "0"), ("hjje", "300.00"), ("hjse", "39.00"),
             ("sphhs", "2"), ("bz", "门店零售"), ("hykzzd", "")]
    xmxx = [[("xmmc", "无线鼠标"), ("xmsx", "0"), ("xmxh", "1"), ("xmdw", "个"),
             ("ggxh", "M100"), ("xmsl", "2"), ("xmdj", "50"), ("xmbm", "1090511030000000000"),
             ("xmje", "100.00"), ("sl", "0.13"), ("se", "13.00"), ("xmkzzd", "")],
            [("xmmc", "机械键盘"), ("xmsx", "0"), ("xmxh", "2"), ("xmdw", "个"),
             ("ggxh", "K87"), ("xmsl", "1"), ("xmdj", "200"), ("xmbm", "1090511030000000000"),
             ("xmje", "200.00"), ("sl", "0.13"), ("se", "26.00"), ("xmkzzd", "")]]
    jsxx = [[("jsxh", "1"), ("jsfs", "02"), ("kpbz", "1"), ("kh", "6222021234567890"),
             ("je", "339.00"), ("jskzzd", "")]]
    trailer = [("yfpdm", ""), ("yfphm", ""), ("zfrq", ""), ("zfr", ""), ("qmcs", "1"),
               ("qmz", ""), ("ykfsje", "0")]

    def request(i):
        return (block("xssjts_xptxx", lambda j: fields(xptxx, j), i)
                + groups("xssjts_xmxxs", xmxx, i, item="xssjts_xmxx", attrs="")
                + groups("xssjts_jsxxs", jsxx, i, item="xssjts_jsxx", attrs=""))

    def group(i):
        return (fields(group_head, i) + block("request_common_xssjts", request, i)
                + fields(trailer, i))

    return envelope("output", element("fplxdm", "027", ind) + block(
        "fpxx", lambda i: block("group", group, i), ind))


EXAMPLES = {
    "invoice-004.xml": goods_invoice("004", "1100261130", "00004001"),
    "invoice-007.xml": goods_invoice("007", "011002600711", "00007001"),
    "invoice-026.xml": goods_invoice("026", "011002602611", "00026001"),
    "invoice-025.xml": goods_invoice("025", "011002602511", "00025001", with_qmz=False,
                                     roll=True),
    "invoice-009.xml": invoice_009(),
    "invoice-005.xml": invoice_005(),
    "invoice-006.xml": invoice_006(),
    "invoice-027.xml": invoice_027(),
}

if __name__ == "__main__":
    for name, text in EXAMPLES.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(text.encode("gbk"))
        print(name)
