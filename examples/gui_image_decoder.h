// SPDX-License-Identifier: MIT
/* An image decoder for a device GUI, answered from a pack in mapped flash.
 *
 * Embedded GUIs draw an image a piece at a time: they open it by name, ask
 * its size, then call "decode this area of the image into this buffer" for
 * each piece of screen they redraw, so the whole image never has to sit in
 * RAM.  These three calls are that hook, for a pack read in place through
 * pakmora_reader.h, with a few KiB of tile cache so that neighbouring areas
 * decode nothing twice.  Plug them into the GUI's decoder interface:
 *
 *   extern const unsigned char images_pack[], images_pack_end[];  (linked into
 *                                            flash, e.g. .incbin "images.pack")
 *   gui_images_open(images_pack, (size_t)(images_pack_end - images_pack));
 *
 *   decoder "open image" callback:  index = gui_image_find(name, &w, &h, &bpp);
 *   decoder "read area" callback:   gui_decode_area(index, &area,
 *                                       fb + fy * fb_stride + fx * bpp, fb_stride);
 *
 * where (fx, fy) is where the area lands on the screen and fb_stride the
 * framebuffer's bytes per line.  A GUI that hands over a clip rectangle
 * (the dirty region being redrawn) calls gui_draw_image instead, which works
 * out the part of the image inside it:
 *
 *   gui_draw_image(index, x, y, &clip, fb, fb_stride, fb_width, fb_height); */
#ifndef GUI_IMAGE_DECODER_H
#define GUI_IMAGE_DECODER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An area of an image, in the image's pixels. */
typedef struct gui_area {
  int x, y, width, height;
} gui_area;

/* Opens the pack at flash (size bytes, mapped: nothing is copied) for the
 * calls below, in place of any pack opened before.  Returns 0, the reader's
 * negative status for a pack it refuses, or PAKMORA_ERR_SCRATCH when an
 * entry needs more scratch than GUI_SCRATCH_BYTES. */
int gui_images_open(const void *flash, size_t size);

/* The image called name: its index, its size and bytes per pixel.  Returns
 * the index (0 or more) or a negative status (PAKMORA_ERR_NO_ENTRY, or
 * PAKMORA_ERR_JPEG for a JPEG block, which this decoder leaves to another). */
int gui_image_find(const char *name, int *width, int *height, int *bytes_per_pixel);

/* Decodes area of image index into dst, whose lines are stride bytes apart
 * (a framebuffer line, or the GUI's draw buffer).  Writes area->height lines
 * of area->width pixels and nothing else.  Returns the bytes written or a
 * negative status (PAKMORA_ERR_REGION for an area outside the image). */
int gui_decode_area(int index, const gui_area *area, void *dst, size_t stride);

/* Draws image index with its top-left pixel at (x, y) of a framebuffer of
 * fb_width x fb_height pixels (fb: its first line; lines stride bytes apart;
 * pixels as the image stores them, no conversion), writing only the pixels
 * inside clip (framebuffer coordinates; clip null: the whole framebuffer)
 * that the image covers.  x and y may be negative or beyond the framebuffer:
 * the image is cut to what is visible.  Decodes only the tiles the visible
 * part touches.  Returns the bytes written (0 when nothing is visible) or a
 * negative status of gui_decode_area. */
int gui_draw_image(int index, int x, int y, const gui_area *clip, void *fb, size_t stride,
                   int fb_width, int fb_height);

#ifdef __cplusplus
}
#endif

#endif
