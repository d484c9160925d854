/*
 * Only the preferences step depends on the argument; the runner cleanup and the log close always
 * run.
 */
#include "alert/hl_finishup.h"

#include "hooks/hooks.h"
#include "jobs/HL_THREAD.h"
#include "log/hl_log.h"

void MACIBM_finishup(int save_prefs) {
    if (save_prefs && hooks.finishup_save_prefs) hooks.finishup_save_prefs();
    THREAD_Cleanup();
    if (hooks.finishup_close_window) hooks.finishup_close_window();
    xer_close();
}
