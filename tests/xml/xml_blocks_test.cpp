// The vector kernels: the SSE2 versions give what the portable ones give on every kind of byte, and
// the trail bytes of a block are those that stepping character by character finds.
#include "xml/xml_blocks.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace varnotte;

// Bytes that the kernels tell apart, and everything else at random.
std::vector<unsigned char> RandomBytes(std::mt19937& random, std::size_t size) {
    static const unsigned char kMarked[] = {'<',  '>',  '/',  ' ',  '\t', '\n', '\r', 0x00, 0x20,
                                            0x21, 0x7F, 0x80, 0x81, 0xFE, 0xFF, 'a',  '['};
    std::vector<unsigned char> bytes(size);
    for (unsigned char& b : bytes) {
        const unsigned r = random();
        b = (r & 1) != 0 ? kMarked[(r >> 1) % sizeof kMarked] : static_cast<unsigned char>(r >> 8);
    }
    return bytes;
}

TEST(Blocks, Sse2KernelsGiveThePortableMasks) {
#if defined(__SSE2__)
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        const std::vector<unsigned char> block = RandomBytes(random, kBlockBytes);
        const BlockMasks portable = ScanBlockPortable(block.data());
        const BlockMasks sse2 = ScanBlockSse2(block.data());
        ASSERT_EQ(sse2.lessThan, portable.lessThan);
        ASSERT_EQ(sse2.lead, portable.lead);
        for (int available : {16, 17, 64, 15, 3, 0}) {
            bool sse2Greater = false;
            bool portableGreater = false;
            ASSERT_EQ(NameStopSse2(block.data(), available, sse2Greater),
                      NameStopPortable(block.data(), available, portableGreater));
            ASSERT_EQ(sse2Greater, portableGreater);
        }
    }
#else
    GTEST_SKIP() << "no SSE2 in this build";
#endif
}

// Two names of one length, the same but for at most one byte at any place, in and beyond the
// compared length and the vector step.
TEST(Blocks, SameBytesComparesJustTheLength) {
    std::mt19937 random(5);
    for (int round = 0; round < 4000; ++round) {
        const std::vector<unsigned char> a = RandomBytes(random, 40);
        std::vector<unsigned char> b = a;
        const int length = static_cast<int>(random() % 20);
        const int differAt = static_cast<int>(random() % 24);
        b[static_cast<std::size_t>(differAt)] ^= static_cast<unsigned char>(1 + random() % 255);
        const bool same = differAt >= length;
        for (int available : {40, 16, 15}) {
            ASSERT_EQ(SameBytes(a.data(), b.data(), length, available), same)
                << "length " << length << " differing at " << differAt;
            ASSERT_EQ(SameBytesPortable(a.data(), b.data(), length, available), same);
        }
    }
}

TEST(Blocks, LowestBitOfAnyBit) {
    for (int bit = 0; bit < kBlockBytes; ++bit) {
        const BlockBits mask = BlockBits{1} << bit;
        EXPECT_EQ(LowestBit(mask), bit);
        EXPECT_EQ(LowestBit(mask | BlockBits{1} << (kBlockBytes - 1)), bit);
    }
}

TEST(Blocks, NameStopFindsTheFirstByteThatMayEndAName) {
    const struct {
        std::string bytes;
        int stop;
    } rows[] = {
        {"abcdefghijklmnop", 16},     {"ab>", 2},     {"a/b", 1},       {"abc def", 3},
        {std::string("ab\0c", 4), 2}, {"ab\x81[", 2}, {"\x7F\x21", 16},
    };
    for (const auto& row : rows) {
        const std::string padded = row.bytes + std::string(32, 'x');
        bool isGreater = false;
        EXPECT_EQ(NameStop(reinterpret_cast<const unsigned char*>(padded.data()), 32, isGreater),
                  row.stop)
            << row.bytes;
        EXPECT_EQ(isGreater, padded[static_cast<std::size_t>(row.stop)] == '>') << row.bytes;
    }
    // Fewer readable bytes than 16: only those are read.
    bool isGreater = true;
    EXPECT_EQ(NameStop(reinterpret_cast<const unsigned char*>("abc"), 3, isGreater), 3);
    EXPECT_FALSE(isGreater);
}

// A byte is a trail when stepping from the text's start, a lead byte taking the next one with
// it, lands inside a character there.
TEST(Blocks, TrailBytesAreWhatCharacterSteppingFinds) {
    std::mt19937 random(11);
    for (int round = 0; round < 500; ++round) {
        const std::vector<unsigned char> text = RandomBytes(random, 4 * kBlockBytes);
        std::vector<bool> trail(text.size() + 1, false);
        for (std::size_t i = 0; i < text.size();) {
            if (IsGbkLeadByte(text[i])) {
                trail[i + 1] = true;
                i += 2;
            } else {
                ++i;
            }
        }
        bool carry = false;
        for (std::size_t base = 0; base < text.size(); base += kBlockBytes) {
            const BlockBits trails = TrailBytes(ScanBlock(&text[base]).lead, carry);
            for (int n = 0; n < kBlockBytes; ++n) {
                ASSERT_EQ((trails >> n & 1) != 0, trail[base + static_cast<std::size_t>(n)])
                    << "round " << round << " byte " << base + static_cast<std::size_t>(n);
            }
        }
    }
}

// Contents of every length up to three vector steps, with "<" or "&" at any place or none, read
// with and without bytes readable before them.
TEST(Blocks, MarkupOrReferenceIsFoundAtEveryPlace) {
    std::string buffer(64, 'x');
    for (int length = 0; length <= 48; ++length) {
        for (int at = -1; at < length; ++at) {
            for (char marked : {'<', '&'}) {
                for (int before : {0, 16}) {
                    std::string text = buffer.substr(0, static_cast<std::size_t>(before)) +
                                       std::string(static_cast<std::size_t>(length), 'y') + "<&";
                    if (at >= 0) {
                        text[static_cast<std::size_t>(before + at)] = marked;
                    }
                    const char* content = text.data() + before;
                    ASSERT_EQ(HasMarkupOrReferencePortable(content, length, before), at >= 0);
#if defined(__SSE2__)
                    ASSERT_EQ(HasMarkupOrReferenceSse2(content, length, before), at >= 0)
                        << "length " << length << " at " << at << " before " << before;
#endif
                }
            }
        }
    }
}

// Texts of every length from every alignment within 16 bytes.
TEST(Blocks, TextLengthFromEveryAlignment) {
    alignas(16) char buffer[128];
    for (int offset = 0; offset < 16; ++offset) {
        for (int length = 0; length < 80; ++length) {
            std::memset(buffer, 'a', sizeof buffer);
            buffer[offset + length] = 0;
            ASSERT_EQ(TextLengthPortable(buffer + offset), static_cast<std::size_t>(length));
#if defined(__SSE2__)
            ASSERT_EQ(TextLengthSse2(buffer + offset), static_cast<std::size_t>(length))
                << "offset " << offset;
#endif
            ASSERT_EQ(TextLength(buffer + offset), static_cast<std::size_t>(length));
        }
    }
}

} // namespace
