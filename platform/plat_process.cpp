#include "platform/plat_process.h"

#include <unistd.h> // getpid

int plat_process_id() {
    return static_cast<int>(getpid());
}
