// Orderly shut-down: save the preferences when asked, stop the job runner, take the window
// down, close the log. The layers above the alert layer plug their steps in (the hooks
// finishup_save_prefs and finishup_close_window, hooks/hooks.h); an unset step is skipped.
#pragma once

void MACIBM_finishup(int save_prefs);
