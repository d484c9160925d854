/*
 * Gives each manifest test a fresh start. SetUp clears the global manifest, option table, driver
 * and server state, points the destination at dest_, replaces the hooks with ones that only record
 * their calls in hooks_seen, and opens the log last. TearDown closes the log and removes the hooks
 * again. Tests read what the hooks saw from hooks_seen and the log through log_text.
 */
#include "tests/manifest/manifest_fixture.h"

#include <cstdio>
#include <fstream>

#include "alert/hl_alert.h"
#include "files/IO_UTILS.h"
#include "files/md5.h"
#include "hooks/hooks.h"
#include "log/hl_log.h"
#include "manifest/manifest_state.h"
#include "manifest/sim_info.h"
#include "platform/plat_message_box.h"
#include "state/stg.h"

hook_record hooks_seen;

ManifestTest::ManifestTest() : work_("manifest work"), dest_("manifest dest") {}

void ManifestTest::SetUp() {
    hooks_seen = hook_record{};
    sim_info.files.clear();
    mfst.disk.deleted_files.clear();
    for (ins_optn_struct& row : ins_optn)
        row = ins_optn_struct{};
    stg = stg_struct{};
    servers.install_name = "Not Yet Scanned";
    for (int k = 0; k < server_slots; ++k)
        servers.server_name[k] = servers.server_path[k] = servers.server_desc[k] = "";
    core.app_done = 0;
    io.paths.dest_dir_path = dest_.path();
    plat_recorded_message_boxes().clear();

    hooks.dir_progress_bar = [](int net, float lo, float hi, float cur) {
        hooks_seen.progress.push_back({net, lo, hi, cur});
    };
    hooks.update_wrl_files = [] { ++hooks_seen.wrl_updates; };
    hooks.go_to_URL = [](const std::string& url) { hooks_seen.urls.push_back(url); };
    // Records the path and the prompt kind, then hands out the queued answers in order; once they
    // run out it returns 3, the cancel answer, so a test that queues too few answers stops the
    // selection instead of deciding files.
    hooks.select_alert = [](const std::string& path, int is_gone) {
        const size_t k = hooks_seen.prompts.size();
        hooks_seen.prompts.emplace_back(path, is_gone);
        return k < hooks_seen.answers.size() ? hooks_seen.answers[k] : 3;
    };
    xer_open();
}

void ManifestTest::TearDown() {
    xer_close();
    hooks.dir_progress_bar = nullptr;
    hooks.update_wrl_files = nullptr;
    hooks.go_to_URL = nullptr;
    hooks.select_alert = nullptr;
}

std::string ManifestTest::log_text() const {
    // Flushes first so text still buffered in xer is in the file that is read back.
    xer.flush();
    return read_file_bytes(xer_path());
}

std::string ManifestTest::write_work(const std::string& name, const std::string& text) const {
    return work_.write(name, text);
}

std::string md5_of(const std::string& bytes) {
    return md5_of_bytes(bytes.data(), bytes.size());
}

std::string manifest_text(const std::string& body) {
    return "I\n810 version\nINSTALLER\n" + body;
}
