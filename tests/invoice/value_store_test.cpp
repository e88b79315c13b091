#include "invoice/value_store.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using varnotte::CValueStore;
using varnotte::FieldValue;

// Every view stays whole while later values fill chunk after chunk, the first one small, some
// values longer than any chunk.
TEST(ValueStore, ViewsStayWholeAcrossChunks) {
    CValueStore store;
    store.ExpectBytes(100);
    std::vector<std::string> values;
    std::vector<FieldValue> kept;
    for (int i = 0; i < 3000; ++i) {
        const std::size_t size = i % 500 == 7 ? 3 * 1024 * 1024 : static_cast<std::size_t>(i % 97);
        values.push_back(std::string(size, static_cast<char>('a' + i % 26)) + std::to_string(i));
        kept.push_back(store.Keep(values.back()));
    }
    char* room = store.Room(8);
    room[0] = 'x';
    room[1] = 'y';
    const FieldValue committed = store.Commit(2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(kept[i], values[i]) << i;
        ASSERT_NE(kept[i].data(), values[i].data());
    }
    EXPECT_EQ(committed, "xy");
    EXPECT_EQ(store.Keep(FieldValue()), "");
}

// A long text that the chunk has no room for is taken whole (a long field is held once); a
// short one is copied and the text stays for the next read.
TEST(ValueStore, LongTextIsTakenShortTextIsCopied) {
    CValueStore store;
    std::string text = "  " + std::string(200000, 'b') + "  ";
    const char* bytes = text.data();
    const FieldValue longValue = store.Keep(FieldValue(text).substr(2, 200000), text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(longValue.data(), bytes + 2);
    EXPECT_EQ(longValue, std::string(200000, 'b'));

    text = "short value";
    const FieldValue shortValue = store.Keep(FieldValue(text).substr(6), text);
    EXPECT_EQ(text, "short value");
    text = "overwritten";
    EXPECT_EQ(shortValue, "value");
    EXPECT_EQ(longValue, std::string(200000, 'b'));
}

// Blocks for item lists lie among the values, each aligned for its type and left whole by the
// values and blocks after it, also beyond the room inside the store and beyond a chunk.
TEST(ValueStore, ListBlocksAreAlignedAndStayWhole) {
    CValueStore store;
    varnotte::ItemList<FieldValue> list{varnotte::CStoreAllocator<FieldValue>(store)};
    std::vector<std::uint64_t*> blocks;
    for (std::size_t i = 0; i < 200; ++i) {
        store.Keep(std::string(i % 7, 'v'));
        auto* block = static_cast<std::uint64_t*>(store.Allocate(8 * (i % 50 + 1), 8));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u) << i;
        for (std::size_t k = 0; k <= i % 50; ++k) {
            block[k] = i;
        }
        blocks.push_back(block);
        list.push_back(store.Keep(std::to_string(i)));
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        for (std::size_t k = 0; k <= i % 50; ++k) {
            ASSERT_EQ(blocks[i][k], i) << i;
        }
        ASSERT_EQ(list[i], std::to_string(i));
    }
}

} // namespace
