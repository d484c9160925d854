/*
 * Checks the text the progress display builds from numbers. Sizes are given in kilobytes and shown
 * as Meg or Gig with one decimal; percentages and the time left are shown as well. Each test walks
 * a table of inputs against the exact strings expected. A line can also give every size the unit
 * of its largest.
 */
#include <gtest/gtest.h>

#include "driver/progress_text.h"

TEST(ProgressText, SizesInMegAndGig) {
    struct Case {
        float kb;
        const char* expected;
    } cases[] = {
        {0.0f, "0.0 Meg"},
        {2500.0f, "2.5 Meg"},
        {999.0f, "0.9 Meg"},
        {999999.0f, "999.9 Meg"},
        {1000000.0f, "1.0 Gig"},
        {1250000.0f, "1.2 Gig"},
        {-1.0f, "0.0 Meg"},
        // Exact decimals show as themselves, not a tenth below.
        {1200.0f, "1.2 Meg"},
        {2400.0f, "2.4 Meg"},
        {4100000.0f, "4.1 Gig"},
    };
    // out starts as "old text" to show that set_size_str replaces the string rather than appending
    // to it. The decimal is cut rather than rounded: 999 kB gives 0.999 Meg, shown as "0.9". Gig
    // starts at 1000000 kB, and -1 shows as 0.0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kb);
        std::string out = "old text";
        set_size_str(c.kb, &out);
        EXPECT_EQ(out, c.expected);
    }
}

// The sizes of one line take the unit of its largest: a part done never reads in Meg beside
// a total in Gig.
TEST(ProgressText, SizesOfOneLineShareTheUnitOfTheLargest) {
    struct Case {
        float kb, scale_kb;
        const char* expected;
    } cases[] = {
        {950300.0f, 1200000.0f, "0.9 Gig"}, {950300.0f, 999999.0f, "950.3 Meg"},
        {5960.0f, 5960.0f, "5.9 Meg"},      {0.0f, 4100000.0f, "0.0 Gig"},
        {2400.0f, 6000.0f, "2.4 Meg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kb) + " of " + std::to_string(c.scale_kb));
        std::string out;
        // The unit follows scale_kb, not kb. 950300 kB against 1200000 is 0.9503 Gig, shown as
        // "0.9 Gig"; against 999999 the same value stays "950.3 Meg".
        set_size_str_in(c.kb, c.scale_kb, &out);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(ProgressText, PercentageHasTwoDigitsAndOneDecimal) {
    struct Case {
        float ratio;
        const char* expected;
    } cases[] = {{0.0527f, "05.2"}, {0.075f, "07.5"}, {1.0f, "100.0"}, {0.0f, "00.0"},
                 {0.5f, "50.0"},    {0.01f, "01.0"},  {0.29f, "29.0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        // The ratio is multiplied by 100, cut to one decimal and padded to two whole digits:
        // 0.0527 becomes 5.27, shown as "05.2". 1.0 keeps all three digits, "100.0".
        EXPECT_EQ(percent_text(c.ratio), c.expected);
    }
}

TEST(ProgressText, TimeLeftUnits) {
    struct Case {
        float seconds;
        const char* expected;
    } cases[] = {{59.9f, "About 59 seconds"},
                 {60.0f, "About 1 minutes"},
                 {3599.0f, "About 59 minutes"},
                 {7200.0f, "About 2 hours"},
                 {0.0f, "About 0 seconds"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        // Below 60 s the text counts seconds, below an hour minutes, and above that hours, always
        // in whole units cut down. 59.9 reads as 59 seconds, 3599 as 59 minutes, and 7200 as 2
        // hours.
        EXPECT_EQ(time_left_text(c.seconds), c.expected);
    }
}
