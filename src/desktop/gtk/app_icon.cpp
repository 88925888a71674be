/*
 * Draws the emblem with cairo at a requested size and saves it as PNG files in a hicolor theme
 * folder. write_hicolor_icons calls draw_app_icon once per size and releases each pixbuf after
 * saving.
 */
#include "desktop/gtk/app_icon.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include <string>

namespace dorv::desktop::gtk {

GdkPixbuf* draw_app_icon(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  double s = size, r = s * 0.2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, s - r, r, r, -G_PI / 2, 0);
  // cairo joins each arc to the end of the one before with a straight line, which forms the sides
  // of the square.
  cairo_arc(cr, s - r, s - r, r, 0, G_PI / 2);
  cairo_arc(cr, r, s - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0x10 / 255.0, 0xB9 / 255.0, 0x81 / 255.0);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, s * 0.06);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_rectangle(cr, s * 0.2, s * 0.3, s * 0.6, s * 0.42);
  cairo_move_to(cr, s * 0.2, s * 0.3);
  cairo_line_to(cr, s * 0.5, s * 0.53);
  cairo_line_to(cr, s * 0.8, s * 0.3);
  cairo_stroke(cr);
  cairo_destroy(cr);
  // Copies the pixels, so the surface can be destroyed before the pixbuf is returned.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

bool write_hicolor_icons(const std::filesystem::path& theme_dir) {
  bool all = true;
  for (int size : kAppIconSizes) {
    auto dir = theme_dir / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    GdkPixbuf* icon = draw_app_icon(size);
    std::string file = (dir / (std::string(kAppIconName) + ".png")).string();
    // The save stands left of &&, so an earlier failure does not skip the later sizes. A folder
    // that could not be created shows up here as a failed save.
    all = gdk_pixbuf_save(icon, file.c_str(), "png", nullptr, nullptr) && all;
    g_object_unref(icon);
  }
  return all;
}

}  // namespace dorv::desktop::gtk
