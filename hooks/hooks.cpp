/*
 * Holds the run's hooks and passes the platform's two down.
 */
#include "hooks/hooks.h"

#include "platform/plat_window.h"

hooks_struct hooks;

void hooks_set(const hooks_struct& h) {
    hooks = h;
    plat_set_display_lost_hook(h.display_lost);
    plat_set_swap_hook(h.swap, h.swap_ctx);
}
