#pragma once
// Shapes whose place and size follow the camera (rings, connections, dashes, images laid
// over the canvas). At a deep zoom they reach far past the canvas, or past what a float
// holds, which the toolkit's painter cannot take: it sizes a circle's segments by its
// radius and steps along a line by its length. Each shape here is cut to the clip rectangle
// first, and left out where nothing of it shows or a coordinate is not finite; at the sizes
// of an ordinary view it is drawn exactly as the painter's own call draws it.
#include <imgui.h>

#include "kit/kit.h"

namespace zorva::app::kit::shapes {

// A disc of `radius` around `centre`: filled with `fill` and outlined by a `width` stroke in
// `stroke` (either left out when its alpha is 0), with the painter's `segments` (0: by its
// radius) while it is drawn whole.
void disc(ImDrawList& dl, const Rect& clip, ImVec2 centre, float radius, ImU32 fill, ImU32 stroke, float width,
          int segments = 0);
// The segment from a to b.
void line(ImDrawList& dl, const Rect& clip, ImVec2 a, ImVec2 b, ImU32 color, float width);
// The segment from a to b as dashes of `dash` points with gaps of `gap`, starting with a
// full dash at a.
void dashes(ImDrawList& dl, const Rect& clip, ImVec2 a, ImVec2 b, float dash, float gap, ImU32 color, float width);
// A filled triangle.
void triangle(ImDrawList& dl, const Rect& clip, ImVec2 a, ImVec2 b, ImVec2 c, ImU32 color);
// An image stretched over the rectangle from p0 to p1 (its smaller and larger corners).
void image(ImDrawList& dl, const Rect& clip, ImTextureID texture, ImVec2 p0, ImVec2 p1);
// Whether a box (a label's, a count's) shows inside `clip`: finite and meeting it.
bool shows(const Rect& clip, const Rect& box);

}  // namespace zorva::app::kit::shapes
