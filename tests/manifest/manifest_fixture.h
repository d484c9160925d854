// A clean installer state for the manifest tests: a real destination folder, the option
// table and driver state at their start values, the log open, and the hooks that the screens
// would provide replaced by recorders.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct progress_call {
    int net;
    float lo, hi, cur;
};

// What the hooks saw; reset by every ManifestTest.
struct hook_record {
    std::vector<progress_call> progress;
    int wrl_updates = 0;
    std::vector<std::string> urls;
    std::vector<std::pair<std::string, int>> prompts; // path, is_gone
    std::vector<int> answers;                         // given to the prompts in order
};
extern hook_record hooks_seen;

class ManifestTest : public testing::Test {
  protected:
    ManifestTest();
    void SetUp() override;
    void TearDown() override;

    // The log written so far.
    std::string log_text() const;

    // Writes `text` as a file of the work folder (not the destination) and returns its path.
    std::string write_work(const std::string& name, const std::string& text) const;

    TempDir work_; // manifests, archives
    TempDir dest_; // the destination folder (io.paths.dest_dir_path)
};

// 32 lowercase hexadecimal digits of the MD5 of `bytes`.
std::string md5_of(const std::string& bytes);

// "I\n810 version\nINSTALLER\n" followed by `body`.
std::string manifest_text(const std::string& body);
