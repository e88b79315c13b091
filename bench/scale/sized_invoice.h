// Type 004 invoices of a chosen size, for the benchmarks of how cost grows with the document:
// the typical invoice with as many goods lines as it takes (never more than the 100000 an
// invoice may list), each line's description padded to share out the rest.
#ifndef VARNOTTE_BENCH_SIZED_INVOICE_H
#define VARNOTTE_BENCH_SIZED_INVOICE_H

#include "invoice_004.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace varnotte::bench {

inline std::string GoodsLine(int n, std::size_t padding) {
    const std::string i = std::to_string(n);
    // 办公用品 n, 台
    return "<group xh=\"" + i + "\">\n<fphxz>0</fphxz>\n<spmc>\xB0\xEC\xB9\xAB\xD3\xC3\xC6\xB7" +
           i + "</spmc>\n<spsm>" + std::string(padding, 'd') + "</spsm>\n<ggxh>A-" + i +
           "</ggxh>\n<dw>\xCC\xA8</dw>\n<spsl>1</spsl>\n<dj>12.5</dj>\n<je>12.50</je>\n"
           "<sl>0.13</sl>\n<se>1.63</se>\n<hsbz>0</hsbz>\n</group>\n";
}

inline std::string SizedInvoice004(std::size_t bytes) {
    const std::size_t plainLine = GoodsLine(100000, 0).size();
    const std::string frame = testing::Invoice004();
    const std::size_t room = bytes > frame.size() ? bytes - frame.size() : 0;
    const int lines = static_cast<int>(std::clamp<std::size_t>(room / (plainLine + 64), 1, 100000));
    const std::size_t padding = room / static_cast<std::size_t>(lines) > plainLine
                                    ? room / static_cast<std::size_t>(lines) - plainLine
                                    : 0;
    testing::Invoice004Options options;
    options.fyxmCount = std::to_string(lines);
    std::string xml = testing::Invoice004(options);
    // The typical invoice's own lines give way to the sized ones.
    const std::size_t begin = xml.find("<group ");
    const std::size_t end = xml.find("</fyxm>");
    std::string body;
    body.reserve(static_cast<std::size_t>(lines) * (plainLine + padding + 8));
    for (int n = 1; n <= lines; ++n) {
        body += GoodsLine(n, padding);
    }
    xml.replace(begin, end - begin, body);
    return xml;
}

} // namespace varnotte::bench

#endif // VARNOTTE_BENCH_SIZED_INVOICE_H
