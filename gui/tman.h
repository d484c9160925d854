// The texture manager: every GL texture of the program, addressed by a ref that is also its
// GL name. Images (built-in art, PNG or 24-bit BMP files, decoded by tex_decode) are scaled to
// the resolution setting, padded to power-of-two sizes and uploaded with filtering chosen per
// ref.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum tex_fail_mode {
    tex_fail_ignore = 0,
    tex_fail_warn_scene = 1,
    tex_fail_warn_plane = 2,
    tex_fail_warn_install = 3,
    tex_fail_quit = 4,
};

// Refs of the program's own images.
constexpr int tex_ref_interface = 329;  // interface sheet, 512×512: frames, bars, the Latin font
constexpr int tex_ref_installer = 330;  // installer sheet, 1024×1024: option icons, world map
constexpr int tex_ref_background = 331; // the main screen's background
constexpr int tex_ref_background_world = 332; // the world chooser's background
constexpr int tex_ref_korean = 333;           // the Korean glyph sheet
constexpr int tex_ref_placeholder = 3052;     // shown for missing or still-loading textures
constexpr int tex_ref_first_auto = 3053;      // first ref handed out by path
constexpr int tex_load_free = -105;
constexpr int tex_load_file = -100;
constexpr int tex_ready = 100;   // load_time: loaded and usable
constexpr int tex_loading = 101; // load_time: being loaded in the background

// filter_type flags above the low three bits (the pixel layout, 0…4).
constexpr int tex_flag_mipmap = 8;
constexpr int tex_flag_no_repeat = 16;

struct ref_dat_struct {
    std::string path = "un-inited";
    int load_type = tex_load_free;
    int ogl_num = 0;
    float tex_dx_vis = 0, tex_dy_vis = 0;
    float tex_dx_tot = 0, tex_dy_tot = 0;
    int tex_vram = 0;
    int tex_mode = 0;
    int load_time = 0;
    int filter_type = 0;
    tex_fail_mode required = tex_fail_quit;
    int ref_count = -1;
};

struct tex_load_vars {
    tex_fail_mode require_tex = tex_fail_quit;
    int load_type = tex_load_file;
    int manual_ref = 0;
    int filter_type = 1;
    int show_init = 1;
    int rgb_type = 0;
    uint8_t bytes_per_pix = 4;
    int depth_change_ok = 0;
    int dx_vis = 0, dy_vis = 0, dx_tot = 0, dy_tot = 0;
    std::string path;
    const unsigned char* used_buf = nullptr;
};

class tman_class {
  public:
    tman_class();

    // Returns the ref; 0 for an empty path or a failed load of a fixed ref.
    int load_texture(tex_fail_mode required, int manual_ref, int filter_type, int load_time,
                     const std::string& path);
    // Binds the ref on a texture unit with an environment mode (0 modulate); ref 0 unbinds.
    void bind_ref(int ref, int unit, int mode);
    // The GL texture a bind of the ref uses now: the placeholder while it loads (a ref that
    // is neither ready nor loading is logged), 0 for ref 0; a ref without one is fatal.
    int name_of_ref(int ref);
    // Binds a GL texture found by name_of_ref; the GL half of bind_ref.
    void bind_name(int name, int unit, int mode);
    void reset_bind(); // forgets what each unit has bound
    const std::string& get_path(int ref);
    void load_scenery_async_start() {}
    int load_scenery_async_finish(int wait) { return (void)wait, 1; }
    // Uploads the placeholder texture (ref 3052); needs a current context.
    void make_placeholder();

    int lowest_unloaded = 0;
    int loaded_texes_ctr = 0;
    int total_texes_ctr = 0;
    std::vector<ref_dat_struct> ref_dat;
    int o_tex[6];
    int o_mod[6];
    int scene_load_fail = 0, plane_load_fail = 0, instl_load_fail = 0;
    int async_load_id = 0;
    int async_load_vars = 0;
    int tex_units = 1; // texture units the context offers
    int maxtexdim = 1024;

  private:
    bool load_one(int ref, tex_load_vars& v);
    void grow_to(int ref);
    std::map<std::string, int> tex_hash;
};

extern tman_class tman;

// Smallest power of two from 1 to 1024 that holds n (1024 when n is larger).
int tex_pow2(int n);

// GL entry point for units beyond the first (ui.gl.active_texture).
using active_texture_fn = void (*)(unsigned int);
