// main hands the command line over to WinMain, after the options that end at once (help,
// version, a usage error) and the single-instance rule; --unattended runs without a window.
#include <cstdio>
#include <string>
#include <vector>

#include "installer/startup.h"
#include "installer/unattended.h"
#include "platform/plat_process.h" // the command line in UTF-8, the parent's console

int main(int argc, char** argv) {
    // On Windows a window program: what it prints goes to the console it was started from.
    plat_attach_console();
    const std::vector<std::string> line = plat_command_line(argc, argv);
    std::vector<std::string> args(line.begin() + (line.empty() ? 0 : 1), line.end());
    const launch_options options = parse_launch_options(args);
    if (!options.error.empty()) {
        std::fprintf(stderr, "corvale-installer: %s\n\n%s", options.error.c_str(),
                     usage_text().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(version_text().c_str(), stdout);
        return 0;
    }
    apply_launch_options(options);
    for (const std::string& line : set_run_proxy(options.proxy))
        std::fprintf(stderr, "corvale-installer: %s\n", line.c_str());
    if (options.unattended) {
        unattended_request request;
        request.accept_licence = options.accept_licence;
        request.overwrite_modified = options.modified == "overwrite";
        request.check = options.check;
        // The licence is shown and refused before the lock: nothing runs without it.
        if (!request.accept_licence && !request.check) return run_unattended(request);
        if (const user_lock lock = take_instance_lock(); lock != user_lock::held) {
            if (lock == user_lock::busy)
                std::fputs("corvale-installer: another installer of this user is running.\n",
                           stderr);
            return exit_failed;
        }
        return run_unattended(request);
    }
    // A second installer of this user counts as the previous instance.
    static int previous_instance = 1;
    const user_lock lock = take_instance_lock();
    if (lock == user_lock::failed) return 1;
    void* previous = lock == user_lock::held ? nullptr : &previous_instance;
    std::string command_line;
    for (const std::string& a : args)
        command_line += (command_line.empty() ? "" : " ") + a;
    return WinMain(nullptr, previous, command_line.c_str(), 1);
}
