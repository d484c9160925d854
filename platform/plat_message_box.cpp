/*
 * Each box goes to an in-memory record while the seam is on, else to the system's box with
 * standard error as the fallback. The environment is read again on each call, so switching the
 * seam off cannot override a set variable.
 */
#include "platform/plat_message_box.h"

#include <cstdio>
#include <cstdlib>

#include "platform/plat_os.h"

namespace {
bool g_seam = false;
std::vector<std::string> g_recorded;

bool seam_on() {
    if (g_seam) return true;
    const char* env = std::getenv("CORVALE_TEST_SEAM");
    return env != nullptr && *env != '\0';
}
} // namespace

void plat_set_message_box_seam(bool on) {
    g_seam = on;
}

std::vector<std::string>& plat_recorded_message_boxes() {
    return g_recorded;
}

void plat_message_box(const std::string& caption, const std::string& text) {
    if (seam_on()) {
        g_recorded.push_back(caption + "\n" + text);
        return;
    }
    if (!plat_os_message_box(caption, text))
        std::fprintf(stderr, "%s\n%s\n", caption.c_str(), text.c_str());
}
