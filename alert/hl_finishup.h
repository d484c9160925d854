// Orderly shut-down: save the preferences when asked, stop the job runner, take the window
// down, close the log. The layers above the alert layer plug their steps in.
#pragma once

void MACIBM_finishup(int save_prefs);

// Steps of the shut-down provided by higher layers; null steps are skipped.
extern void (*finishup_save_prefs)();    // writes the preferences (IO_set(11, 1))
extern void (*finishup_close_window)();  // restores the display mode, destroys the window
