/*
 * Checks that portal colour channels, given as doubles, become eight-bit values, running one table
 * through red and then green.
 */
#include "platform/screen/PortalColorPicker.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

struct ChannelCase {
    double value;
    int channel;
};

TEST(PortalColorPickerTest, PortalChannelsBecomeTheNearestEightBitValue)
{
    // 0.498 * 255 is 126.99, so 127 needs rounding where truncation would give 126; -0.25 and 1.5
    // pin the clamping to 0 and 255.
    const ChannelCase cases[] = {
        {0.0, 0},   {1.0, 255}, {0.5, 128},   {0x12 / 255.0, 0x12}, {0xAB / 255.0, 0xAB},
        {-0.25, 0}, {1.5, 255}, {0.498, 127},
    };
    for (const ChannelCase& c : cases) {
        const QRgb colour = PortalColorPicker::ColorFromPortal(c.value, 0.0, 1.0);
        EXPECT_EQ(qRed(colour), c.channel) << c.value;
        EXPECT_EQ(qGreen(colour), 0);
        EXPECT_EQ(qBlue(colour), 255);
        EXPECT_EQ(qRgb(0, qGreen(PortalColorPicker::ColorFromPortal(0, c.value, 0)), 0),
                  qRgb(0, c.channel, 0))
            << "green " << c.value;
    }
}

} // namespace
