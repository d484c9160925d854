// The maker's public key, fixed when the program is built. A variant of the program (the
// demo's) compiles this file again with its own key and links it before the library's copy.
#include "manifest/release_sig.h"

static_assert(sizeof(CORVALE_RELEASE_PUBLIC_KEY_VALUE) == 1 ||
                  sizeof(CORVALE_RELEASE_PUBLIC_KEY_VALUE) == 65,
              "the release key is 64 hex digits or empty");

const char release_public_key_hex[] = CORVALE_RELEASE_PUBLIC_KEY_VALUE;
