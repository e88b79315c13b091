// Names a table-driven test after its row: INSTANTIATE_TEST_SUITE_P(..., ValuesIn(rows),
// RowName()) with rows that carry a `name`.
#ifndef VARNOTTE_TESTS_ROW_NAME_H
#define VARNOTTE_TESTS_ROW_NAME_H

#include <gtest/gtest.h>
#include <string>

namespace varnotte::testing {

struct RowName {
    template <class Row> std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

} // namespace varnotte::testing

#endif // VARNOTTE_TESTS_ROW_NAME_H
