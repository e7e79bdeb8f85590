/*
 * Checks the Windows-1252 codec. Every byte value decodes to one character and encodes back
 * unchanged, both exactly and lossily, and sample bytes map to their Windows characters. A
 * character with no byte makes the exact encoder return nothing and becomes '?' in the lossy one.
 */
#include "common/Codec1252.h"

#include <gtest/gtest.h>

using namespace tallyfold;

TEST(Codec1252, EveryByteRoundTrips)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(char(b));
    const QString text = decode1252(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(encode1252Exact(text), all);
    EXPECT_EQ(encode1252Lossy(text), all);
}

TEST(Codec1252, MapsAsWindowsDoes)
{
    EXPECT_EQ(decode1252(0x80).unicode(), 0x20AC); // euro sign
    EXPECT_EQ(decode1252(0x92).unicode(), 0x2019); // typographic apostrophe
    EXPECT_EQ(decode1252(0x8C).unicode(), 0x0152); // OE ligature
    EXPECT_EQ(decode1252(0x81).unicode(), 0x0081); // unassigned bytes keep their value
    EXPECT_EQ(decode1252(0x9D).unicode(), 0x009D);
    EXPECT_EQ(decode1252(0xE9).unicode(), 0x00E9);
}

TEST(Codec1252, CharactersWithoutAByte)
{
    const QString text = QStringLiteral("a\u4E2Db\u0100");
    EXPECT_FALSE(encode1252Exact(text).has_value());
    EXPECT_EQ(encode1252Lossy(text), "a?b?");
    EXPECT_EQ(byteOf1252(u'\u20AC'), 0x80);
    // U+0080 has no byte because 0x80 already decodes to the euro sign.
    EXPECT_EQ(byteOf1252(u'\u0080'), -1); // only the five unassigned C1 values have a byte
}
