// The application hooks the event loop calls, for test programs that link the GUI layer but
// not the installer's driver.
#include "gui/hl_mnw.h"

void APP_update() {}
void APP_quiet_pass(double) {}
void APP_handlekey(int, int) {}
