// The GL device's shader programs: the scene program (per-vertex lighting
// with Gouraud interpolation, optional texture) and the overlay program
// (a rectangle of glyphs for surface text, or of one colour for clears). Written once, with a
// preamble for GLSL 3.30 core or GLSL 1.20.
#pragma once

#include <string>

#include "platform/gl/gl_api.h"

namespace fw::gl {

// Vertex attribute slots shared by both programs.
constexpr GLuint kAttribPosition = 0;
constexpr GLuint kAttribNormal = 1;
constexpr GLuint kAttribTexcoord = 2;
constexpr GLuint kAttribLightPoint = 3;

// The most point lights one draw takes into account.
constexpr int kMaxLights = 8;

struct SceneProgram {
  GLuint program = 0;
  GLint modelToCamera = -1;  // mat4, mesh space to camera space
  GLint normalToCamera = -1; // mat4, its inverse transpose (for normals)
  GLint ditherTop = -1;      // float, dithering variant: the picture's row of GL row 0
  GLint projection = -1;     // vec4: x scale, y scale, back / (back - front), front
  GLint diffuse = -1;        // vec4
  GLint specular = -1;       // vec3
  GLint power = -1;          // float
  GLint emissive = -1;       // vec3
  GLint ambient = -1;        // vec3
  GLint lightPosition = -1;  // vec3[lights], camera space
  GLint lightColor = -1;     // vec3[lights]
  GLint texture = -1;        // sampler2D
};

struct OverlayProgram {
  GLuint program = 0;
  GLint rect = -1;     // vec4: left, top, right, bottom in clip space
  GLint texture = -1;  // sampler2D
  GLint fill = -1;     // int: draw uColor instead of the texture
  GLint color = -1;    // vec4
  GLint dither = -1;   // int
  GLint ditherTop = -1;  // float, as the scene program's
};

// Compile and link; throw DxError with the compiler's log on failure.
// `dithered`: the variant for 16-bit frames, which dithers as the software
// device does. `lights` (0..kMaxLights): the number of point lights the
// program lights with, fixed when it is built.
// `shading`: unlit draws the material colour as it is; flat lights each
// corner at aLightPoint. `textured`: the colour is multiplied by the
// texel; without it the fragment shader samples nothing (the rasterizer
// would otherwise run the sampling for every fragment, whatever a uniform
// said).
enum class Shading { Unlit, Gouraud, Flat };
SceneProgram BuildSceneProgram(const Api& gl, bool core, bool dithered, int lights,
                               Shading shading, bool textured);
OverlayProgram BuildOverlayProgram(const Api& gl, bool core);

}  // namespace fw::gl
