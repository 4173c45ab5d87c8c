// The overlay interact of an effect instance, drawn in a real OpenGL context.
//
// Drawing happens in an off-screen OSMesa context of the viewport size (RGBA, 8 bits per
// sample). The projection maps the canonical rectangle `view` onto the viewport, so one screen
// pixel is view.width / viewport width canonical units: that is the pixel scale handed to the
// plug-in. `pixels()` reads back what was drawn, rows bottom to top.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ofxCore.h"

namespace testhost {

class Instance;
class InteractObject;
class PropertySet;

class Overlay {
public:
    Overlay(Instance& instance, OfxPluginEntryPoint* entry, int width, int height);
    ~Overlay();  // destroy action
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // Canonical rectangle shown in the viewport; defaults to the project extent.
    void set_view(OfxRectD view);
    OfxRectD view() const { return view_; }
    OfxPointD pixel_scale() const;
    void set_background(double r, double g, double b);
    int width() const { return width_; }
    int height() const { return height_; }

    // Actions; pen positions are canonical coordinates. Each answers the plug-in's status
    // (OK = handled, ReplyDefault = not handled).
    OfxStatus draw(double time = 0.0);
    OfxStatus pen_down(OfxPointD position, double pressure = 1.0, double time = 0.0);
    OfxStatus pen_motion(OfxPointD position, double pressure = 1.0, double time = 0.0);
    OfxStatus pen_up(OfxPointD position, double pressure = 1.0, double time = 0.0);
    OfxStatus key_down(int key_sym, const std::string& text, double time = 0.0);
    OfxStatus key_up(int key_sym, const std::string& text, double time = 0.0);
    OfxStatus gain_focus(double time = 0.0);
    OfxStatus lose_focus(double time = 0.0);

    // Read back after draw: RGBA bytes, rows bottom to top, and one pixel of it.
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    const std::uint8_t* pixel(int x, int y) const;
    // Pixels that differ from the background colour.
    int drawn_pixel_count() const;

    // Requests the plug-in made through the interact suite.
    int redraw_requests() const;
    int swap_requests() const;
    PropertySet& properties();

private:
    OfxStatus pen_action(const char* action, OfxPointD position, double pressure, double time);
    OfxStatus key_action(const char* action, int key_sym, const std::string& text, double time);
    OfxStatus focus_action(const char* action, double time);
    void fill_common(PropertySet& args, double time);

    Instance& instance_;
    OfxPluginEntryPoint* entry_;
    int width_, height_;
    OfxRectD view_;
    double background_[3] = {0.0, 0.0, 0.0};
    std::unique_ptr<InteractObject> object_;
    void* gl_context_ = nullptr;
    std::vector<std::uint8_t> gl_buffer_;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace testhost
