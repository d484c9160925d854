/*
 * Builds four PNG files into the program's read-only data at assembly time and decodes them into
 * textures at run time. CORVALE_INCBIN wraps each file between a begin and an end label.
 * builtin_png maps a texture reference to that byte range. recall_ins_texes decodes each picture
 * as RGBA into the shared ui.tex scratch buffer and passes it to tman.load_texture under the same
 * reference.
 */
#include "gui/texes.h"

#include "alert/hl_alert.h"
#include "gui/tex_decode.h"
#include "gui/tman.h"
#include "gui/ui_state.h"

// The PNG files of art/ are placed in the program's read-only data by the assembler, so the
// program needs no files beside it to draw its interface. The section's name and the way back
// to the compiler's section differ between ELF (Linux) and PE (Windows); a C name there may
// carry a prefix (32-bit Windows puts "_" in front).
#ifdef _WIN32
#define CORVALE_INCBIN_SECTION ".section .rdata,\"dr\"\n"
// Windows returns to code with an explicit .text.
#define CORVALE_INCBIN_BACK ".text\n"
#else
#define CORVALE_INCBIN_SECTION ".section .rodata\n"
// .previous returns to whatever section the compiler was emitting before.
#define CORVALE_INCBIN_BACK ".previous\n"
#endif
// Two levels, so __USER_LABEL_PREFIX__ is expanded to its value before # turns it into text.
#define CORVALE_TEXT(x) CORVALE_TEXT_OF(x)
#define CORVALE_TEXT_OF(x) #x
#define CORVALE_C_NAME(name) CORVALE_TEXT(__USER_LABEL_PREFIX__) #name
// The begin label sits right before the file's bytes and the end label right after them, so end -
// begin is the file's size; .global and the extern "C" declarations let C++ name both as arrays.
#define CORVALE_INCBIN(sym, file)                                                                  \
    __asm__(CORVALE_INCBIN_SECTION                                                                 \
            ".balign 16\n"                                                                         \
            ".global " CORVALE_C_NAME(sym##_begin) "\n" CORVALE_C_NAME(                            \
                sym##_begin) ":\n"                                                                 \
                             ".incbin \"" CORVALE_ART_DIR "/" file "\"\n"                          \
                             ".global " CORVALE_C_NAME(sym##_end) "\n" CORVALE_C_NAME(             \
                                 sym##_end) ":\n" CORVALE_INCBIN_BACK);                            \
    extern "C" const unsigned char sym##_begin[];                                                  \
    extern "C" const unsigned char sym##_end[];

// Each use defines the _begin and _end arrays for one file under CORVALE_ART_DIR.
CORVALE_INCBIN(corvale_t_interface, "t_interface.png")
CORVALE_INCBIN(corvale_t_installer, "t_installer.png")
CORVALE_INCBIN(corvale_t_ins_back_1, "t_ins_back_1.png")
CORVALE_INCBIN(corvale_t_ins_back_2, "t_ins_back_2.png")

bool builtin_png(int ref, const unsigned char** data, size_t* size) {
    const unsigned char* b = nullptr;
    const unsigned char* e = nullptr;
    // A reference without a case leaves data and size untouched and returns false.
    switch (ref) {
    case tex_ref_interface:
        b = corvale_t_interface_begin;
        e = corvale_t_interface_end;
        break;
    case tex_ref_installer:
        b = corvale_t_installer_begin;
        e = corvale_t_installer_end;
        break;
    case tex_ref_background:
        b = corvale_t_ins_back_1_begin;
        e = corvale_t_ins_back_1_end;
        break;
    case tex_ref_background_world:
        b = corvale_t_ins_back_2_begin;
        e = corvale_t_ins_back_2_end;
        break;
    default:
        return false;
    }
    *data = b;
    *size = static_cast<size_t>(e - b);
    return true;
}

void recall_ins_texes() {
    for (int ref :
         {tex_ref_installer, tex_ref_background, tex_ref_background_world, tex_ref_interface}) {
        const unsigned char* data = nullptr;
        size_t size = 0;
        // The return is not checked because every reference in the loop list has a case above.
        builtin_png(ref, &data, &size);
        // A false return here means the embedded bytes lack the PNG signature.
        if (!load_png_into_scratch(data, size, "built-in image " + std::to_string(ref), 4,
                                   &ui.tex.scratch_array, &ui.tex.scratch_dx, &ui.tex.scratch_dy))
            __MACIBM_alert(0, "A built-in image of the program is damaged!",
                           "ref " + std::to_string(ref), "", "", alert_fatal, "texes", __LINE__);
        // Handed over before the next iteration decodes into the same scratch buffer and
        // overwrites it.
        tman.load_texture(tex_fail_quit, ref, 1, tex_ready, "scratch_array:hard-wired textures");
    }
}
