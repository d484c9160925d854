// The main screen: APP_update draws it every pass and turns its clicks into calls of the
// driver, which decides everything else (driver.h).
#include <algorithm>

#include "driver/driver_state.h"
#include "driver/progress_text.h"
#include "files/IO_UTILS.h"
#include "gui/HL_BTN.h"
#include "gui/HL_GRAPH.h"
#include "gui/hl_init.h"
#include "gui/hl_mnw.h"
#include "gui/tman.h" // tex_ref_background, tex_ref_background_world
#include "hooks/hooks.h"
#include "installer/driver.h"
#include "installer/main_screen.h"
#include "installer/select_alert.h"
#include "installer/startup.h"
#include "installer/sub_wins.h"
#include "manifest/sim_info.h"
#include "state/stg.h"

namespace {

// One option row at height y. A click on the world-scenery row that opens the chooser leaves
// that row undrawn; the chooser takes the screen from the next call on.
void option_row(int r, float y) {
    ins_optn_struct& o = ins_optn[r];
    if (interface_rect(0, y, 514.0f + 130.0f * (o.opt_req ? 1 : 0), 33, 128, 86, 0, 0) &&
        !driver_installing()) {
        o.opt_req = !o.opt_req;
        stg.step = step_choosing;
        if (r == 1 && o.opt_req && stg.dir_scan == scan_done) {
            stg.step = step_world_chooser;
            update_wrl_files();
            return;
        }
    }
    driver_settle_row(r);

    static const int icons[5] = {0, 1, 1, 2, 3};
    interface_icon(29, y + 13, r == 5 ? drv.shown.wrl_i : icons[std::min(r, 4)]);
    std::string title = o.name;
    if ((r == 0 || r == 5) && stg.num_servers > 0) title += servers.install_name;
    BTN_frame2(panel_flat, 135, y + 5, 790, 72, title);
    BTN_frame2(panel_flat, 935, y + 5, 80, 72, r == 5 ? "Download" : "Disk Reqmt");
    OGL_string(col_text, 154, y + 40, o.desc, 780, 100);
    std::string size;
    set_size_str(r == 5 ? o.down_req : o.disk_req, &size);
    OGL_string(col_text, 954, y + 40, size, 9999, 100);
    int colour = col_text;
    const std::string message = driver_row_message(r, &colour);
    if (!message.empty()) OGL_string(colour, 154, y + 20, message, 780, 100);
}

void go_to_url_hook(const std::string& url) {
    go_to_URL(url);
}

} // namespace

void main_screen_hooks(hooks_struct* h) {
    h->dir_progress_bar = dir_progress_bar;
    h->update_wrl_files = update_wrl_files;
    h->select_alert = select_alert;
    h->go_to_URL = go_to_url_hook;
    h->next_due = driver_next_due;
}

void APP_update() {
    const driver_pass pass{mnw.prd_UI, mnw.puff1 != 0};

    // The background: the world-scenery chooser has its own.
    draw_background(stg.step == step_world_chooser ? tex_ref_background_world : tex_ref_background);

    driver_fetch(pass);

    // The world-scenery chooser has the screen to itself.
    if (stg.step == step_world_chooser) {
        handle_earth();
        return;
    }

    // The internet option's icon turns while the internet pass runs.
    if (stg.step == step_net_pass) {
        if (mnw.puff10) drv.shown.wrl_i = drv.shown.wrl_i >= 23 ? 8 : drv.shown.wrl_i + 1;
    } else {
        drv.shown.wrl_i = 21;
    }

    int first_row, last_row;
    if (!driver_rows(&first_row, &last_row)) return;

    // Servers and preferences.
    for (int i = 0; i < stg.num_servers; ++i)
        BTN_is_int(142, 578.0f - 20.0f * i, &stg.sel_server, i, "|" + servers.server_desc[i]);
    if (BTN_action(50, 750, 0, 0, btn_flash, "preferences")) handle_prefs();

    // Option rows.
    for (int r = first_row, k = 0; r <= last_row; ++r, ++k) {
        option_row(r, 595.0f - 82.0f * k);
    }

    const bool allowed = driver_may_install();

    // Destination.
    BTN_frame1(bar_field, 285, 89, 300, 0);
    OGL_string(col_dest_path, 142, 86, io.paths.dest_dir_path, 9999, 100);
    const bool dest_area_clicked = mnw.mouse_clicked && mnw.menu_up == -1 && mnw.mx >= 135 &&
                                   mnw.mx <= 435 && mnw.my >= 79 && mnw.my <= 99;

    // Buttons: the destination, install, the store and quit.
    const bool dest_pressed = interface_rect(10, 78, 513, 166, 126, 22, 1, 0) || dest_area_clicked;
    if (dest_pressed && (stg.step == step_choosing || stg.step == step_finished)) {
        if (pick_dest_path(&io.paths.dest_dir_path)) driver_new_dest();
    }
    if (interface_rect(450, 78, 640, 166, 83, 22, allowed ? 1 : 0, allowed ? 0 : 2) &&
        stg.step == step_choosing && allowed) {
        driver_start_install();
    }
    // The store sprite sits in the free band beside the chooser buttons: at the row of the
    // other main buttons it would overlap the licence buttons.
    if (interface_rect(700, 78, 822, 235, 116, 22, 1, 0))
        go_to_URL(std::string("http://") + CORVALE_STORE_HOST_VALUE +
                  "/cart.php?m=product_list&c=3");
    if (interface_rect(960, 78, 780, 166, 51, 22, 1, 0)) driver_quit();

    driver_work(pass);

    // The status block.
    BTN_frame2(panel_flat, 135, 32, 880, 40, "");
    for (int i = 0; i < 3; ++i)
        OGL_string(drv.shown.status_col[i], 144, 58.0f - 10.0f * i, drv.shown.status_line[i], 9999,
                   100);

    // The progress bar; filled while a pass runs.
    BTN_frame1(bar_track, 574, 15, 884, 0);
    if (driver_installing() && drv.totals.totl_inst_rat > 0.02f) {
        const int x2 = static_cast<int>(132.0f + 884.0f * drv.totals.totl_inst_rat);
        BTN_frame1(bar_fill, (132.0f + x2) / 2.0f, 15, static_cast<float>(x2 - 132), 0);
    }
}

void APP_quiet_pass(double next_frame) {
    driver_quiet_work(next_frame);
}

void APP_handlekey(int, int) {}
void APP_handlemenu(int) {}
