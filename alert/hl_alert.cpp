/*
 * Shows an alert's four lines by one of three routes: the text hook when it is set, else the
 * system message box, else the GL hook once the screen works. The lines are logged when the mode
 * asks for it. The program ends on a fatal alert, or on any alert raised while another is being
 * handled.
 */
#include "alert/hl_alert.h"

#include <cstdlib>

#include "alert/hl_finishup.h"
#include "hooks/hooks.h" // the GL and the text paths, the fatal status
#include "jobs/HL_THREAD.h"
#include "log/hl_log.h"
#include "platform/plat_message_box.h"

core_struct core;

namespace {
// Room of the joined text of the system box, terminator included.
constexpr size_t system_box_room = 2000;
} // namespace

void __MACIBM_alert(int return_window, const std::string& s1, const std::string& s2,
                    const std::string& s3, const std::string& s4, alert_mode mode, const char* file,
                    int line) {
    if (THREAD_IsInited() && !THREAD_IsMainThread()) throw XException(s1, s2, s3, s4, file, line);

    const std::string location =
        "(" + std::string(file ? file : "") + " line " + std::to_string(line) + ")";

    // Saved before being set, so an alert raised while another is showing takes the system box, is
    // logged and ends the program.
    const int was_in_alert = core.in_alert;
    core.in_alert = 1;

    if (hooks.alert_text_path != nullptr) {
        hooks.alert_text_path(s1, s2, s3, s4, mode);
    } else if (!core.ogl_inited || was_in_alert || hooks.alert_gl_path == nullptr) {
        std::string text = s1 + "\n\n" + s2 + "\n\n" + s3 + "\n\n" + s4;
        // Cut to system_box_room - 1 = 1999 characters, leaving one for the terminator.
        if (text.size() > system_box_room - 1) text.resize(system_box_room - 1);
        plat_message_box("Nimbrel Message", text);
    } else {
        hooks.alert_gl_path(return_window, s1, s2, s3, s4, mode, location);
    }

    if (mode == alert_logged || mode == alert_fatal || was_in_alert) {
        xer << s1 << "\n" << s2 << "\n" << s3 << "\n" << s4 << "\n" << location << "\n";
        xer.flush();
    }

    if (mode == alert_fatal || was_in_alert) {
        // Passes 0, so this shut-down skips saving the preferences.
        MACIBM_finishup(0);
        core.app_done = 1;
        // Ends at once: no destructor, no exit handler (the preferences are not saved).
        std::_Exit(hooks.fatal_alert_status);
    }
    core.in_alert = 0;
}

void runner_fatal_alert(const std::string& message, const char* file, int line) {
    __MACIBM_alert(0, message, "", "", "", alert_fatal, file, line);
}
