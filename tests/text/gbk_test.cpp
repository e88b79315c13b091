#include "text/gbk.h"

#include <gtest/gtest.h>

namespace {

using varnotte::GbkCharLength;

TEST(Gbk, LeadByteTakesAnyTrailByte) {
    const char text[] = "a\x81\x5C" "b\xFE";
    EXPECT_EQ(GbkCharLength(text, 0, 5), 1u);
    EXPECT_EQ(GbkCharLength(text, 1, 5), 2u); // trail byte '\' belongs to the character
    EXPECT_EQ(GbkCharLength(text, 3, 5), 1u);
    EXPECT_EQ(GbkCharLength(text, 4, 5), 1u); // lead byte at the end stands alone
    EXPECT_EQ(GbkCharLength("\x80" "a", 0, 2), 1u);
    EXPECT_EQ(GbkCharLength("\xFF" "a", 0, 2), 1u);
}

} // namespace
