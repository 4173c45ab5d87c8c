#pragma once
// Pixel access for the test plug-ins, in the render frame shared by every image of a render
// (see framework/image_descriptor.h): row 0 is the top row, and a point (x, y) of the frame lies
// in column floor(x) - image.x, row floor(y) - image.y of an image.

#include "framework/image_descriptor.h"

// First byte of frame row `row` of a readable host image; the caller keeps row in range.
unsigned char* frame_row(const ImageDescriptor& image, int row);

// Paints the pixel under the frame point (x, y) opaque white at the image's depth, so a test
// can find where a plug-in saw a point. A point off the image paints nothing.
void mark_frame_point(const ImageDescriptor& image, double x, double y);
