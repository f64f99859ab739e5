#include "color/FormatColor.h"
#include "color/ColorItem.h"

#include <gtest/gtest.h>

namespace {

struct FormatCase {
    const char* name;
    const char* format;
    ColorValue color;
    const char* expected;
};

// 0x00BBGGRR: red 0xAB (171), green 0x0C (12), blue 0xEF (239).
constexpr ColorValue Sample = 0x00EF0CABu;
constexpr ColorValue White = 0x00FFFFFFu;

const FormatCase Cases[] = {
    {"DefaultTemplate", "RGB = %r%g%b / %R%G%B / %rd,%gd,%bd", Sample,
     "RGB = ab0cef / AB0CEF / 171,12,239"},
    {"HashUpperWhite", "#%R%G%B", White, "#FFFFFF"},
    {"HashLowerWhite", "#%r%g%b", White, "#ffffff"},
    {"DecimalWhite", "(%rd, %gd, %bd)", White, "(255, 255, 255)"},
    {"BlackNoLeadingZeros", "%rd %r %R", 0, "0 00 00"},
    {"UpperDecIsHexThenD", "%Rd", Sample, "ABd"},
    {"DecimalBeforeHex", "%rd%r", Sample, "171ab"},
    {"DecimalNeverHexPlusD", "%gd%bd", Sample, "12239"},
    {"NoPlaceholders", "plain text, 100%", Sample, "plain text, 100%"},
    {"LonePercentAtEnd", "#%R%", Sample, "#AB%"},
    {"UnknownSequence", "%x%Y%", Sample, "%x%Y%"},
    {"RepeatedPlaceholder", "%r%r-%G%G", Sample, "abab-0C0C"},
    {"CaseSensitive", "%B%b", Sample, "EFef"},
    {"EmptyTemplate", "", Sample, ""},
    {"TopByteIgnored", "%rd,%gd,%bd %R%G%B", 0xFFEF0CABu, "171,12,239 AB0CEF"},
    {"SeparatorsPassThrough", "[%rd]{%gd}<%bd>", Sample, "[171]{12}<239>"},
    {"NonAsciiPassesThrough", "色: %R%G%B ✓", Sample, "色: AB0CEF ✓"},
    // No escape for "%": text inserted by an earlier pass can complete a later placeholder.
    // Red 0xB1, blue 0x22: "%%r" -> "%b1" (pass 4) -> "221" (pass 6).
    {"PercentPercentR", "%%r", 0x002200B1u, "221"},
    // Pass 1 inserts "1", and "%" + "1..." forms nothing; "%" + inserted "d"-less text stays.
    {"InsertedTextNotRescannedBySamePass", "%%rdd", 0x000000ABu, "%171d"},
    // Hex red "0c" inserted by pass 4 does not form "%gd" etc.; "%" before "b" from pass 4 forms
    // "%b", expanded by pass 6 (blue 0x0D -> "0d").
    {"LowerHexCompletesLowerBlue", "%%r", 0x000D00B0u, "0d0"},
    {"UpperHexCompletesUpperBlue", "%%R", 0x000D00B0u, "0D0"},
    {"DecimalNotFormedByLaterPass", "%%rd", 0x00000064u, "%100"},
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class FormatColorTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatColorTest, ExpandsTemplate)
{
    const FormatCase& c = GetParam();
    EXPECT_EQ(FormatColor(QString::fromUtf8(c.format), c.color).toStdString(), c.expected)
        << "template " << c.format;
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatColorTest, testing::ValuesIn(Cases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ColorItemTest, ChannelTexts)
{
    const TColorItem item(0x12EF0CABu);
    EXPECT_EQ(item.RedHex().toStdString(), "AB");
    EXPECT_EQ(item.GreenHex().toStdString(), "0C");
    EXPECT_EQ(item.BlueHex().toStdString(), "EF");
    EXPECT_EQ(item.RedDec().toStdString(), "171");
    EXPECT_EQ(item.GreenDec().toStdString(), "12");
    EXPECT_EQ(item.BlueDec().toStdString(), "239");
}

} // namespace
