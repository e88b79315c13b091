// Small builders for invoice documents in tests: <business><body><input>...</input></body>.
#ifndef VARNOTTE_TESTS_INVOICE_XML_H
#define VARNOTTE_TESTS_INVOICE_XML_H

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace invoice_xml {

using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::string El(const std::string& name, const std::string& content) {
    return "<" + name + ">" + content + "</" + name + ">";
}

inline std::string Els(const Fields& fields) {
    std::string out;
    for (const auto& field : fields) {
        out += El(field.first, field.second);
    }
    return out;
}

// A list element with its count attribute as written and one "group" per entry.
inline std::string List(const std::string& name, const std::string& count,
                        const std::vector<Fields>& groups) {
    std::string out = "<" + name + " count=\"" + count + "\">";
    for (const Fields& group : groups) {
        out += El("group", Els(group));
    }
    return out + "</" + name + ">";
}

inline std::string Input(const std::string& content) {
    return "<business><body yylxdm=\"1\"><input>" + content + "</input></body></business>";
}

inline std::string Output(const std::string& content) {
    return "<business><body><output>" + content + "</output></body></business>";
}

// Names table rows after their name column.
struct RowName {
    template <class Row> std::string operator()(const testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

} // namespace invoice_xml

#endif // VARNOTTE_TESTS_INVOICE_XML_H
