// Pictures into pixel buffers, without GL: PNG and 24-bit BMP decoding, repacking to the
// layouts textures use (1 byte luminance or alpha, 3 RGB, 4 RGBA per pixel, rows bottom-up
// as GL uploads them), and the resampling the texture manager applies before an upload.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Decodes a PNG held in memory into `out` with `bytes_per_pix` bytes per pixel (1 alpha,
// 3 RGB, 4 RGBA), rows bottom-up as GL uploads them. Errors go to the fatal alert "PNG
// error!" naming `path`; warnings are logged. Returns false only for a missing signature.
bool load_png_into_scratch(const unsigned char* data, size_t size, const std::string& path,
                           int bytes_per_pix, std::vector<unsigned char>* out, int* dx, int* dy);
// Decodes an uncompressed 24-bit BMP; a wrong kind of bitmap raises the fatal alert.
// Returns false when the bytes are not a bitmap at all.
bool load_bmp_into_scratch(const unsigned char* data, size_t size, const std::string& path,
                           int bytes_per_pix, std::vector<unsigned char>* out, int* dx, int* dy);

// Repacks `n` RGBA pixels into `bytes` per pixel: 4 as they are, 3 RGB, 1 the luminance.
void repack_rgba(const unsigned char* src, int n, int bytes, std::vector<unsigned char>* out);
// Nearest-pixel resampling of a dx × dy picture in `buf` into new_dx × new_dy, in place.
void resample_nearest(std::vector<unsigned char>* buf, int dx, int dy, int bytes, int new_dx,
                      int new_dy);
// The next mipmap level of a w × h picture, in place: each pixel the mean of a 2 × 2 box
// (edge pixels repeated); a side of 1 stays 1. w and h become the new size.
void halve_box(std::vector<unsigned char>* level, int* w, int* h, int bytes);
