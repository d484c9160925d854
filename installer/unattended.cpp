#include "installer/unattended.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "alert/hl_alert.h"
#include "alert/hl_finishup.h"
#include "driver/chunk_update.h"
#include "driver/driver_state.h"
#include "driver/install_pass.h"
#include "driver/next.h"
#include "driver/progress_text.h"
#include "files/IO_UTILS.h"
#include "hooks/hooks.h"
#include "installer/driver.h"
#include "installer/startup.h"
#include "installer/sub_wins.h"
#include "jobs/HL_THREAD.h"
#include "log/hl_log.h"
#include "manifest/directory.h"
#include "manifest/file_selection.h"
#include "manifest/sim_info.h"
#include "manifest/release_sig.h" // release_public_key
#include "manifest/server_list.h"
#include "net/http.h"
#include "platform/plat_process.h"
#include "platform/plat_signal.h"
#include "platform/plat_system.h"
#include "state/stg.h"

namespace {

bool g_overwrite_modified = false;
double g_start_time = 0.0;
bool g_line_open = false; // a progress line is being redrawn on the terminal

void say(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void complain(const std::string& text) {
    // A message on the terminal starts below the progress line, not at its end.
    if (g_line_open) say("\n");
    g_line_open = false;
    std::fputs(("corvale-installer: " + text + "\n").c_str(), stderr);
}

// The streams' clock without the event loop: seconds since the run started.
float run_clock() {
    return static_cast<float>(plat_time_sec() - g_start_time);
}

// Every alert goes to standard error; its only button is taken as pressed.
void print_alert(const std::string& s1, const std::string& s2, const std::string& s3,
                 const std::string& s4, int) {
    std::string text = s1;
    for (const std::string* s : {&s2, &s3, &s4})
        if (!s->empty()) text += "\n    " + *s;
    complain(text);
}

// The changed-file prompt, answered by --modified for every file.
int answer_changed_file(const std::string& path, int is_gone) {
    const char* act = is_gone ? "deleted" : "overwritten";
    complain("you changed " + path + ": " +
             (g_overwrite_modified ? std::string(act) + " (--modified overwrite)"
                                   : std::string("kept (--modified keep)")));
    return g_overwrite_modified ? 1 : 2;
}

// A Ctrl-C before the install starts: nothing is being written, the run ends at once.
[[noreturn]] void stop_now() {
    complain("stopped.");
    MACIBM_finishup(0);
    std::exit(exit_stopped);
}

// The comparison reads every file of the destination; it says so once, and a stop request
// ends it between files.
void comparing(int, float, float hi, float cur) {
    if (plat_stop_signal() != 0) stop_now();
    if (cur == 0.0f)
        say("Comparing " + std::to_string(static_cast<long long>(hi)) + " files of " +
            servers.install_name + " with " + io.paths.dest_dir_path + "\n");
}

std::string files(size_t n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

// A size in the unit of `scale_kb` without the unit: "2.7" of "2.7 of 6.0 Meg".
std::string size_number(float kb, float scale_kb) {
    std::string text;
    set_size_str_in(kb, scale_kb, &text);
    return text.substr(0, text.find(' '));
}

// The progress of an install: on a terminal one line redrawn in place, a few times a second;
// otherwise a plain line at every tenth of the way.
class progress_printer {
  public:
    progress_printer(bool terminal, float total_kb) : terminal_(terminal), total_kb_(total_kb) {}

    // `f` as the driver has it; the total is what this install fetches, without the files
    // the comparison counted that are kept.
    void show(install_figures f, double now) {
        if (total_kb_ <= 0.0f) return;
        f.total_kb = total_kb_;
        if (terminal_) {
            if (now < last_draw_ + 0.25) return;
            last_draw_ = now;
            redraw(line(f));
            return;
        }
        const int tenth = static_cast<int>(share(f) * 10.0f);
        if (tenth <= last_tenth_) return;
        last_tenth_ = tenth;
        say(line(f) + "\n");
    }

    // The last line: the whole way when the install completed.
    void finish(bool complete) {
        if (complete && total_kb_ > 0.0f) {
            install_figures f;
            f.done_kb = f.total_kb = total_kb_;
            if (terminal_) {
                redraw(line(f));
                say("\n");
            } else if (last_tenth_ < 10) {
                say(line(f) + "\n");
            }
        } else if (g_line_open) {
            say("\n");
        }
        g_line_open = false;
    }

  private:
    // Over the line drawn before, blanking what the new one leaves of it.
    void redraw(const std::string& text) {
        std::string out = "\r" + text;
        if (g_line_open && text.size() < width_) out += std::string(width_ - text.size(), ' ');
        width_ = text.size();
        say(out);
        g_line_open = true;
    }

    // The share installed, as the megabytes beside it say; the bar's smoothed ratio trails
    // it by a fraction of a second, which a printed line would show as a contradiction.
    static float share(const install_figures& f) {
        return f.total_kb > 0.0f ? std::clamp(f.done_kb / f.total_kb, 0.0f, 1.0f) : 0.0f;
    }

    static std::string line(const install_figures& f) {
        // The total in the words of the plan line above ("6.0 Meg on disk"), the part done in
        // the same unit.
        std::string total, rate;
        set_size_str(f.total_kb, &total);
        std::string s =
            percent_text(share(f)) + "%  " + size_number(f.done_kb, f.total_kb) + " of " + total;
        if (f.timed && share(f) < 1.0f) {
            set_size_str(f.rate_kb, &rate);
            s += "  " + rate + "/s  " + time_left_text(f.left_sec) + " left";
        }
        return s;
    }

    bool terminal_;
    float total_kb_;
    double last_draw_ = -1.0;
    size_t width_ = 0;
    int last_tenth_ = -1;
};

// The status lines and the internet row's message: the reason of a failure as the window
// would show it.
std::string driver_reason() {
    std::string text;
    int colour = 0;
    for (const std::string& s :
         {drv.shown.status_line[0], drv.shown.status_line[1], drv.shown.status_line[2]})
        if (!s.empty()) text += (text.empty() ? "" : "\n    ") + s;
    if (text.empty()) text = driver_row_message(5, &colour);
    return text;
}

// A transfer that keeps failing until its pause is the longest is given up: nobody is there
// to pick another server or wait.
bool given_up(const retry_pace& pace) {
    return pace.pause() >= retry_pace::longest_pause;
}

int check_report() {
    choose_files();
    const install_plan p = driver_plan();
    if (p.fetch.empty() && p.remove.empty()) {
        say(servers.install_name + " is current in " + io.paths.dest_dir_path +
            ": nothing to fetch or delete.\n");
        return exit_done;
    }
    std::string down, disk;
    set_size_str(p.fetch_down_kb, &down);
    set_size_str(p.fetch_disk_kb, &disk);
    say("An update to " + servers.install_name + " in " + io.paths.dest_dir_path + " would fetch " +
        files(p.fetch.size()) + " (" + down + " to download, " + disk + " on disk) and delete " +
        files(p.remove.size()) + ".\n");
    // The big files with an earlier version here would come by their changed chunks: their
    // indexes are fetched and the files on disk cut to say how many bytes that takes.
    std::map<std::string, int64_t> by_chunks;
    double bytes = 0.0;
    for (size_t i = 0; i < sim_info.files.size(); ++i) {
        const file_version_struct& v = sim_info.files[i].versions.back();
        if (!v.want_to_grab_it) continue;
        const int64_t b = chunk_update_estimate(static_cast<int>(i));
        if (b >= 0) by_chunks[dest_relative(v.path)] = b;
        bytes += b >= 0 ? static_cast<double>(b) : static_cast<double>(v.down_size) * 1000.0;
    }
    if (!by_chunks.empty()) {
        std::string fetched;
        set_size_str(static_cast<float>(bytes / 1000.0), &fetched);
        say(files(by_chunks.size()) + " of them would be updated by their changed chunks: " +
            fetched + " to download in all (" + std::to_string(static_cast<long long>(bytes)) +
            " bytes).\n");
    }
    for (const std::string& f : p.fetch) {
        const auto c = by_chunks.find(f);
        say("fetch  " + f +
            (c == by_chunks.end() ? "" : "  (by chunks: " + std::to_string(c->second) + " bytes)") +
            "\n");
    }
    for (const std::string& f : p.remove)
        say("delete " + f + "\n");
    return exit_update_needed;
}

// The loop: one pass of the driver, then a short sleep; a stop request is met between passes.
int drive(bool check) {
    progress_printer progress(false, 0.0f);
    driver_pass pass;
    double last = plat_time_sec(), last_second = last;
    bool started = false;
    for (;;) {
        const double now = plat_time_sec();
        pass.period = static_cast<float>(std::clamp(now - last, 0.0001, 0.1));
        pass.second_tick = now >= last_second + 1.0;
        if (pass.second_tick) last_second = now;
        last = now;

        if (plat_stop_signal() != 0) {
            // As Quit: the unpacking jobs end first, so every file is whole or absent.
            driver_quit();
            progress.finish(false);
            complain("stopped; what was installed is whole, run again to finish.");
            return exit_stopped;
        }

        if (!started) {
            driver_fetch(pass);
            if (core.app_done) return exit_failed; // a newer manifest format: the alert said so
            if (stg.num_servers == 0 || stg.dir_scan == scan_none) {
                complain(driver_reason());
                return exit_failed;
            }
            if (given_up(drv.fetch.server_list_pace) || given_up(drv.fetch.manifest_pace)) {
                driver_work(pass);
                const std::string fault = driver_fetch_fault(); // where, and why
                complain("giving up: " + (fault.empty() ? driver_reason() : fault));
                return exit_failed;
            }
            if (stg.dir_scan == scan_done) {
                int first = 0, last_row = 0;
                if (!driver_rows(&first, &last_row)) return exit_failed;
                for (int r = first; r <= last_row; ++r)
                    driver_settle_row(r);
                if (check) return check_report();
                driver_work(pass);
                if (!driver_may_install()) {
                    if (!drv.totals.disk_space_avail) {
                        complain(driver_reason());
                        return exit_failed;
                    }
                    say(servers.install_name + " is current in " + io.paths.dest_dir_path + ".\n");
                    return exit_done;
                }
                driver_start_install();
                if (!driver_installing()) return exit_failed; // the alert said why
                started = true;
                const install_plan p = driver_plan();
                std::string down, disk;
                set_size_str(p.fetch_down_kb, &down);
                set_size_str(p.fetch_disk_kb, &disk);
                say("Installing " + servers.install_name + " in " + io.paths.dest_dir_path + ": " +
                    files(p.fetch.size()) + " to fetch (" + down + " to download, " + disk +
                    " on disk), " + files(p.remove.size()) + " to delete.\n");
                progress = progress_printer(plat_stdout_is_terminal(), p.fetch_disk_kb);
            }
        } else {
            driver_work(pass);
            if (driver_installing()) progress.show(driver_figures(), now);
            if (stg.step == step_finished) {
                progress.finish(!stg.got_failed_install);
                if (stg.got_failed_install) {
                    complain(driver_reason());
                    return exit_failed;
                }
                say("INSTALLATION COMPLETE! " + servers.install_name + " is in " +
                    io.paths.dest_dir_path + "\n");
                return exit_done;
            }
            if (const download_fault* f = worst_download_fault(); f && given_up(f->pace)) {
                const std::string reason = "the file '" + f->archive + "' from " + f->server +
                                           " failed again (" + f->why + ").";
                driver_quit();
                progress.finish(false);
                complain("giving up: " + reason);
                return exit_failed;
            }
        }
        // The next pass starts as soon as a transfer has bytes to move, and after 1 ms (5 ms
        // before the install) at most: the unpacking jobs and the comparison are not on a socket.
        http.net_wait(started ? 1 : 5);
    }
}

} // namespace

std::string licence_text() {
    std::string text;
    for (const char* line : licence_lines)
        text += std::string(text.empty() ? "" : "\n") + line + "\n";
    return text;
}

int run_unattended(const unattended_request& request) {
    if (!request.accept_licence && !request.check) {
        say(licence_text());
        complain("the licence above must be accepted: run again with --accept-licence.");
        return exit_usage;
    }
    plat_catch_stop_signals();
    g_overwrite_modified = request.overwrite_modified;
    g_start_time = plat_time_sec();
    // Every call up from the layers below, handed over at once. No window, no GL: alerts are
    // printed, a fatal one ends the run as a failure; the comparison is a line, a changed
    // file gets the --modified answer.
    hooks_struct h;
    h.next_clock = run_clock;
    h.alert_text_path = print_alert;
    h.fatal_alert_status = exit_failed;
    h.thread_fatal_alert = runner_fatal_alert;
    h.dir_progress_bar = comparing;
    h.select_alert = answer_changed_file;
    hooks_set(h);
    xer_open();
    THREAD_Init();
    core.app_done = 0;
    installer_setup();
    if (drv.launch.dest_found_below.size() > 1) {
        const std::string& first = drv.launch.dest_found_below[0];
        std::string text = first.substr(0, first.find_last_of("/\\", first.size() - 2) + 1) +
                           " holds no installation itself but " +
                           std::to_string(drv.launch.dest_found_below.size()) +
                           " below it; give the one to update with --dest:";
        for (const std::string& f : drv.launch.dest_found_below)
            text += "\n    " + f;
        complain(text);
        MACIBM_finishup(0);
        return exit_usage;
    }
    if (drv.launch.dest_found_below.size() == 1)
        say("Updating the installation found in " + drv.launch.dest_found_below[0] + "\n");
    // Said where the user looks, not only in the log: a build without the maker's key takes
    // whatever a mirror or the line in between sends.
    if (release_public_key().empty())
        complain("this installer has no release key built in: it cannot verify the files it "
                 "fetches.");
    drv.launch.agreed = request.accept_licence ? 1 : 0;
    say("Fetching the server list from " + drv.fetch.server_list_host + "\n");
    const int status = drive(request.check);
    MACIBM_finishup(0);
    return status;
}
