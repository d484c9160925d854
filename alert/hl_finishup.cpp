#include "alert/hl_finishup.h"

#include "log/hl_log.h"
#include "jobs/HL_THREAD.h"

void (*finishup_save_prefs)() = nullptr;
void (*finishup_close_window)() = nullptr;

void MACIBM_finishup(int save_prefs) {
    if (save_prefs && finishup_save_prefs) finishup_save_prefs();
    THREAD_Cleanup();
    if (finishup_close_window) finishup_close_window();
    xer_close();
}
