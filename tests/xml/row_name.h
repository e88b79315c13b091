// Names the rows of a TEST_P table after their `name` member.
#ifndef VARNOTTE_TESTS_XML_ROW_NAME_H
#define VARNOTTE_TESTS_XML_ROW_NAME_H

#include <gtest/gtest.h>
#include <string>

struct RowName {
    template <class Row> std::string operator()(const testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

#endif // VARNOTTE_TESTS_XML_ROW_NAME_H
