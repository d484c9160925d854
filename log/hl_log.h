// The log file Error.out: start-up lines, logged and fatal alerts, failed transfers,
// modified files met, zip and mapping errors. Plain text lines ended by a line feed.
#pragma once

#include <fstream>
#include <string>

extern std::ofstream xer;

// Opens Error.out in the program's folder, else in the temporary folder. When neither can
// be written the stream stays closed and every line written to it is dropped.
void xer_open();

// Flushes and closes the log; later lines are dropped until xer_open.
void xer_close();

// Path of the open log, empty when none is open.
const std::string& xer_path();
