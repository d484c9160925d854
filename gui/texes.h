// The installer's built-in images: the interface sheet (329), the installer sheet (330) and
// the two backgrounds (331, 332). They are compiled into the program as PNG files from art/.
#pragma once

#include <cstddef>

// Uploads 330, 331, 332 and 329, in that order; afterwards ui.tex.scratch_array still holds the
// interface image (512×512 RGBA), from which the colour swatches are read.
void recall_ins_texes();

// The PNG bytes of a built-in image by ref (329–332); false for any other ref.
bool builtin_png(int ref, const unsigned char** data, size_t* size);
