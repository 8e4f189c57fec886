// The link statistics dialog's figures.

#include "tavicore/ui/testing/ui_test_support.h"
#include "trennick/net/testing/link_station.h"
#include "trennick/panels/statistics_dlg.h"

#include <gtest/gtest.h>

using namespace trennick;

// Rates are per second over milliseconds: 3000 characters in 1500 ms give 2000, while any span
// under a second or zero characters gives 0 rather than a division.
TEST(Statistics, RatesAndLineUseNeverDivideByZero) {
    EXPECT_EQ(StatisticsRate(3000, 1500), 2000u);
    EXPECT_EQ(StatisticsRate(3000, 999), 0u);   // under a second: 0
    EXPECT_EQ(StatisticsRate(0, 5000), 0u);
    EXPECT_EQ(FrameRateHundredths(0, 0), 0u);
    // 101 frames over 20000 ms are 5.05 frames a second, kept as 505 hundredths and written with
    // two decimals.
    EXPECT_EQ(FrameRateHundredths(101, 20000), 505u);
    EXPECT_EQ(FrameRateText(505), "5.05");
    EXPECT_EQ(FrameRateText(1250), "12.50");
    EXPECT_EQ(LineUsePercent(1000, 500, 0), 0u);           // no line speed
    // 1000 bytes at 5.00 fps is 40000 bits a second, half of the 80000 line.
    EXPECT_EQ(LineUsePercent(1000, 500, 80000), 50u);      // 5 fps x 8000 bits of 80000
    EXPECT_EQ(LineUsePercent(100000, 2500, 9600), 100u);   // capped
}

TEST(Statistics, WithoutAConnectionOnlyTheInitialTextsShow) {
    uitest::installLanguage();
    nettest::Station station(false);
    CStatistics dialog(nullptr, station.link);
    dialog.SetLineSpeed(56700);
    dialog.SetSite("North Gate", "555-0101");
    dialog.SetVideoStatistics(10000, 50, 50000);
    // With no connection, Fill ignores the line speed, site and video figures set above.
    dialog.Fill();
    EXPECT_EQ(dialog.Text(kStatLineSpeed), "0 bps");
    EXPECT_EQ(dialog.Text(kStatSiteName), "");
    EXPECT_EQ(dialog.Text(kStatReceiveFrameRate), "0");
    uitest::saveScreenshot(&dialog, "link_statistics_idle");
}
