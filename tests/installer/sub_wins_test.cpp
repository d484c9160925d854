// The installer's own screens, in the parts that need no window: the proxy-port field's text.
#include <gtest/gtest.h>

#include <string>

#include "installer/sub_wins.h"

// The text must be an optional sign followed by one to nine digits and nothing else; anything else
// gives -1. No range is applied here, so "0" and "-12" come back as they are.
TEST(ProxyPortField, AWholeNumberOrMinusOne) {
    struct Case {
        const char* name;
        std::string text;
        int port;
    };
    const Case cases[] = {
        {"a port", "3128", 3128},
        {"zero", "0", 0},
        {"a plus sign", "+8080", 8080},
        {"a minus sign", "-12", -12},
        {"nine digits, the most", "123456789", 123456789},
        {"ten digits", "1234567890", -1},
        {"empty", "", -1},
        {"a sign alone", "+", -1},
        {"digits then letters", "80a", -1},
        {"a blank before", " 80", -1},
        {"a blank after", "80 ", -1},
        {"a sign after the digits", "80-", -1},
        {"a decimal point", "80.5", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is quoted in the failure message so blanks at either end show.
        EXPECT_EQ(proxy_port_value(c.text), c.port) << '"' << c.text << '"';
    }
}
