// Facts about the running process that the layers above need without a POSIX header.
#pragma once

// The process id (mixed into the seed of the server draw, so that two users starting in the
// same second draw differently).
int plat_process_id();
