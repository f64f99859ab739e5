/*
 * Checks that cutting text to a number of UTF-8 bytes never splits a character, for raw bytes
 * through CutUtf8 and for a QString through CutToUtf8Bytes.
 */
#include "platform/settings/Utf8Cut.h"

#include <QByteArray>

#include <gtest/gtest.h>

using namespace platform;

namespace {

struct ByteCutCase {
    const char* name;
    QByteArray bytes;
    qsizetype limit;
    QByteArray kept;
};

// The cut of raw bytes, as a value read from a settings file gets it: the bytes may be anything.
TEST(Utf8CutTest, BytesAreCutAtTheLimitAndNeverInsideACharacter)
{
    const QByteArray a = "\xE3\x81\x82"; // あ, three bytes
    // A cut that would fall inside a character moves back to its start: with "abc" and a
    // three-byte character, 5 becomes 3. It moves three bytes at most, so in the longer run of
    // continuation bytes 7 becomes 4 and one of them stays.
    const ByteCutCase cases[] = {
        {"within the limit", "abc", 5, "abc"},
        {"exactly the limit", "abcde", 5, "abcde"},
        {"ASCII cut at the limit", "abcdef", 5, "abcde"},
        {"a character across the limit goes whole", "abc" + a, 5, "abc"},
        {"a character ending at the limit stays", "ab" + a + "x", 5, "ab" + a},
        {"a four-byte character across the limit", "a\xF0\x9F\x98\x80", 3, "a"},
        {"not UTF-8: a long run of continuation bytes backs off three at most",
         "ab\x80\x80\x80\x80\x80\x80", 5, "ab"},
        {"not UTF-8: more continuation bytes than a character has",
         "abc\x80\x80\x80\x80\x80\x80\x80", 7, "abc\x80"},
        {"a limit of nothing", "abc", 0, ""},
    };
    for (const ByteCutCase& c : cases) {
        EXPECT_EQ(CutUtf8(c.bytes, c.limit).toByteArray(), c.kept) << c.name;
    }
}

TEST(Utf8CutTest, TextIsCutByItsUtf8FormWithSurrogatePairsWhole)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // four bytes, a surrogate pair
    EXPECT_EQ(CutToUtf8Bytes(QStringLiteral("abc"), 2), QStringLiteral("ab"));
    EXPECT_EQ(CutToUtf8Bytes(QStringLiteral("a") + smile, 4), QStringLiteral("a"));
    EXPECT_EQ(CutToUtf8Bytes(QStringLiteral("a") + smile, 5), QStringLiteral("a") + smile);
    // Each character takes three bytes: 84 of them make 252, and one more would make 255, over the
    // limit of 254.
    EXPECT_EQ(CutToUtf8Bytes(QString(100, u'あ'), 254), QString(84, u'あ'));
}

} // namespace
