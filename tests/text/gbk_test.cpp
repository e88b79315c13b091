#include "text/gbk.h"

#include <gtest/gtest.h>

namespace {

using varnotte::GbkCharLength;

TEST(Gbk, LeadByteTakesAnyTrailByte) {
    const char text[] = {'a', '\x81', '\x5C', 'b', '\xFE'};
    EXPECT_EQ(GbkCharLength(text, 0, 5), 1u);
    EXPECT_EQ(GbkCharLength(text, 1, 5), 2u); // trail byte '\' belongs to the character
    EXPECT_EQ(GbkCharLength(text, 3, 5), 1u);
    EXPECT_EQ(GbkCharLength(text, 4, 5), 1u); // lead byte at the end stands alone
    const char notLead[][2] = {{'\x80', 'a'}, {'\xFF', 'a'}};
    EXPECT_EQ(GbkCharLength(notLead[0], 0, 2), 1u);
    EXPECT_EQ(GbkCharLength(notLead[1], 0, 2), 1u);
}

} // namespace
