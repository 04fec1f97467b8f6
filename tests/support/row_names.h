// The name of a table's row in a parameterised test's name: its `id`.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace test_support {

struct RowId {
    template <typename Row>
    std::string operator()(const testing::TestParamInfo<Row>& row) const {
        return std::string(row.param.id);
    }
};

}  // namespace test_support
