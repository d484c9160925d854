// The system message box, and the seam that keeps it from blocking a test run.
#pragma once

#include <string>
#include <vector>

// Shows a modal information box with no owner window and waits for the user. Under the test
// seam the box is recorded instead and answered at once. When no box can be shown (no
// display) the text goes to standard error, so it is never lost.
void plat_message_box(const std::string& caption, const std::string& text);

// Switches the seam on or off. It is also on when the environment variable
// CORVALE_TEST_SEAM is set to a non-empty value.
void plat_set_message_box_seam(bool on);

// The boxes recorded under the seam, oldest first (caption, a line feed, then the text).
std::vector<std::string>& plat_recorded_message_boxes();
