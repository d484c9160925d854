/*
 * Defines every hook, each null until the installer or a test plugs a function in.
 */
#include "manifest/screen_hooks.h"

void (*dir_progress_bar_fn)(int net, float lo, float hi, float cur) = nullptr;
void (*update_wrl_files_fn)() = nullptr;
int (*select_alert_fn)(const std::string& full_path, int is_gone) = nullptr;
void (*go_to_URL_fn)(const std::string& url) = nullptr;
