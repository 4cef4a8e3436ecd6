// Shader sources and program building for the GL device (see gl_shaders.h).
// The lighting here must stay the software device's lighting: the same
// terms, the same clamp, lit per vertex and interpolated across the face.
#include "platform/gl/gl_shaders.h"

#include <string>
#include <vector>

#include "platform/core/dx_error.h"

namespace fw::gl {

namespace {

constexpr const char* kCorePreamble =
    "#version 330 core\n"
    "#define VS_IN in\n"
    "#define VS_OUT out\n"
    "#define FS_IN in\n"
    "#define TEXTURE texture\n"
    "#define FRAG_OUT_DECL out vec4 fragColor;\n"
    "#define FRAG_OUT fragColor\n";

constexpr const char* kLegacyPreamble =
    "#version 120\n"
    "#define VS_IN attribute\n"
    "#define VS_OUT varying\n"
    "#define FS_IN varying\n"
    "#define TEXTURE texture2D\n"
    "#define FRAG_OUT_DECL\n"
    "#define FRAG_OUT gl_FragColor\n";

// Camera space: left-handed, the camera at the origin looking along +z.
// Projection: x and y divided by z and scaled by the field of view; depth
// 0 at the front plane and 1 at the back, i.e. (z - front) * back /
// (back - front) over w = z, mapped onto GL's -w..w clip range.
constexpr const char* kSceneVertex = R"(
VS_IN vec3 aPosition;
VS_IN vec3 aNormal;
VS_IN vec2 aTexcoord;
VS_IN vec3 aLightPoint;  // flat faces: the face's centre, lit for all its corners

uniform mat4 uModelToCamera;
uniform mat4 uNormalToCamera;  // the inverse transpose of uModelToCamera
uniform vec4 uProjection;
uniform vec4 uDiffuse;
uniform vec3 uSpecular;
uniform float uPower;
uniform vec3 uEmissive;
uniform vec3 uAmbient;
// LIGHT_COUNT, LIT and FLAT are defined for each variant: a constant loop
// bound lets the compiler unroll the loop for exactly the lights in use, and
// no branch is left on the shading.
uniform vec3 uLightPosition[LIGHT_SLOTS];
uniform vec3 uLightColor[LIGHT_SLOTS];

VS_OUT vec4 vColor;     // diffuse: modulates the texture
VS_OUT vec3 vSpecular;  // added after texturing
VS_OUT vec2 vTexcoord;

void main() {
  vec3 p = (uModelToCamera * vec4(aPosition, 1.0)).xyz;
  vTexcoord = aTexcoord;
#if LIT
#if FLAT
    vec3 q = (uModelToCamera * vec4(aLightPoint, 1.0)).xyz;
#else
    vec3 q = p;
#endif
    vec3 n = mat3(uNormalToCamera) * aNormal;
    float len = length(n);
    if (len > 0.0) n /= len;
    vec3 toEye = length(q) > 0.0 ? -normalize(q) : vec3(0.0);
    vec3 c = uEmissive + uAmbient * uDiffuse.rgb;
    vec3 s = vec3(0.0);
    for (int i = 0; i < LIGHT_COUNT; ++i) {
      vec3 d = uLightPosition[i] - q;
      float dl = length(d);
      if (!(dl > 0.0)) continue;
      vec3 l = d / dl;
      float nl = dot(n, l);
      if (nl > 0.0) c += uDiffuse.rgb * uLightColor[i] * nl;
      if (uPower > 0.0) {
        vec3 h = l + toEye;
        float hl = length(h);
        if (hl > 0.0) {
          float nh = dot(n, h) / hl;
          if (nh > 0.0) s += uSpecular * uLightColor[i] * pow(nh, uPower);
        }
      }
    }
    vColor = vec4(clamp(c, 0.0, 1.0), clamp(uDiffuse.a, 0.0, 1.0));
    vSpecular = clamp(s, 0.0, 1.0);
#else
    vColor = clamp(uDiffuse, 0.0, 1.0);
    vSpecular = vec3(0.0);
#endif
  gl_Position = vec4(p.x * uProjection.x, p.y * uProjection.y,
                     2.0 * (p.z - uProjection.w) * uProjection.z - p.z, p.z);
}
)";

// 16-bit frames: the software device's ordered dither. Each channel goes to
// 8 bits, v, then to k = floor(v * levels / 255 + (b + 0.5) / 16) with b from
// the 4 x 4 Bayer matrix at the picture's pixel, and is written as the 5- or
// 6-bit value widened to 8 bits by repeating its top bits (Expand565): a
// frame object of RGB565 stores exactly k, and an 8-bit window framebuffer
// then shows what a 16-bit surface expanded shows. uDitherTop is the
// picture's row of GL row 0 (0 in a frame object, whose rows run down; the
// last row in a window, whose GL rows run up), so the pattern stays on the
// picture's pixels either way. The scene program has a dithering variant
// and a plain one (the driver then runs no dither code for 32-bit frames);
// the overlay decides by uDither.
// The 4 x 4 Bayer value is made from the bits of the pattern's column and
// row rather than looked up in a table: with x = 2 x1 + x0 and y = 2 y1 +
// y0, b = 8 (x0 ^ y0) + 4 y0 + 2 (x1 ^ y1) + y1, which is the table
//   0  8  2 10 / 12  4 14  6 / 3 11  1  9 / 15  7 13  5
// row by row. A table indexed per pixel costs the rasterizer a gather of
// every lane; these are a few whole-vector operations (integer ones where
// the language has them, exact float ones in GLSL 1.20).
// The arithmetic is exact in float: v * levels / 255 + (2 b + 1) / 32 is
// (32 v levels + 255 (2 b + 1)) / 8160 with an odd numerator, so it lies at
// least 1/8160 from a whole number, far beyond the rounding of a few float
// operations on values below 64; and the widening k * 8 + floor(k / 4)
// (k * 4 + floor(k / 16) for green) is floor(k * 8.25) (floor(k * 4.0625)),
// products that float holds exactly. The written value is a quarter step
// above the widened one, so that a GL that rounds the colour to the
// framebuffer's bits and one that truncates store the same value.
// c is in 0..1: callers clamp (the scene) or pass 8-bit steps (the clear).
constexpr const char* kDither = R"(
uniform float uDitherTop;
vec3 Dither(vec3 c) {
#if __VERSION__ >= 130
  int x = int(gl_FragCoord.x);
  int y = int(abs(uDitherTop + 0.5 - gl_FragCoord.y));  // the picture's row
  int t = x ^ y;
  float b = float(((t & 1) << 3) | ((y & 1) << 2) | (t & 2) | ((y >> 1) & 1));
#else
  float row = abs(uDitherTop - floor(gl_FragCoord.y));
  vec2 at = vec2(mod(floor(gl_FragCoord.x), 4.0), mod(row, 4.0));  // column, row in the pattern
  vec2 high = floor(at * 0.5);       // x1, y1
  vec2 low = at - 2.0 * high;        // x0, y0
  float b = 8.0 * abs(low.x - low.y) + 4.0 * low.y + 2.0 * abs(high.x - high.y) + high.y;
#endif
  vec3 v = floor(c * 255.0 + 0.5);
  vec3 k = floor(v * (vec3(31.0, 63.0, 31.0) / 255.0) + (2.0 * b + 1.0) / 32.0);
  return (floor(k * vec3(8.25, 4.0625, 8.25)) + 0.25) / 255.0;
}
)";

constexpr const char* kSceneFragment = R"(
FS_IN vec4 vColor;
FS_IN vec3 vSpecular;
FS_IN vec2 vTexcoord;
uniform sampler2D uTexture;
FRAG_OUT_DECL
void main() {
  vec4 c = vColor;
#if TEXTURED
  c *= TEXTURE(uTexture, vTexcoord);
#endif
#ifdef DITHERED
  FRAG_OUT = vec4(Dither(min(c.rgb + vSpecular, 1.0)), c.a);
#else
  FRAG_OUT = vec4(min(c.rgb + vSpecular, 1.0), c.a);
#endif
}
)";

// A rectangle given in clip space, its texture's top row at the top.
constexpr const char* kOverlayVertex = R"(
VS_IN vec2 aPosition;
uniform vec4 uRect;
VS_OUT vec2 vTexcoord;
void main() {
  vTexcoord = aPosition;
  gl_Position = vec4(mix(uRect.x, uRect.z, aPosition.x), mix(uRect.y, uRect.w, aPosition.y),
                     0.0, 1.0);
}
)";

// Texture mode: the glyph image, drawn where its alpha is set. Fill mode:
// one colour (a clear of a 16-bit frame, dithered like everything else).
constexpr const char* kOverlayFragment = R"(
FS_IN vec2 vTexcoord;
uniform sampler2D uTexture;
uniform int uFill;
uniform int uDither;
uniform vec4 uColor;
FRAG_OUT_DECL
void main() {
  if (uFill != 0) {
    FRAG_OUT = vec4(uDither != 0 ? Dither(uColor.rgb) : uColor.rgb, 0.0);
    return;
  }
  vec4 c = TEXTURE(uTexture, vTexcoord);
  if (c.a < 0.5) discard;
  FRAG_OUT = c;
}
)";

// The info log of a shader or a program (getiv and getLog are the matching
// pair of GL entry points).
template <class GetIv, class GetLog>
std::string InfoLog(GLuint object, GetIv getiv, GetLog getLog) {
  GLint length = 0;
  getiv(object, GL_INFO_LOG_LENGTH, &length);
  std::vector<char> log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
  getLog(object, static_cast<GLsizei>(log.size()), nullptr, log.data());
  return log.data();
}

GLuint Compile(const Api& gl, GLenum kind, bool core, const char* defines, const char* body,
               const char* what) {
  const GLuint shader = gl.CreateShader(kind);
  // Fragment shaders share the dither.
  const char* parts[] = {core ? kCorePreamble : kLegacyPreamble, defines,
                         kind == GL_FRAGMENT_SHADER ? kDither : "", body};
  gl.ShaderSource(shader, 4, parts, nullptr);
  gl.CompileShader(shader);
  GLint ok = GL_FALSE;
  gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    const std::string log = InfoLog(shader, gl.GetShaderiv, gl.GetShaderInfoLog);
    gl.DeleteShader(shader);
    throw DxError(D3DRMERR_BADDEVICE,
                  std::string("OpenGL: the ") + what + " shader does not compile: " + log);
  }
  return shader;
}

GLuint Link(const Api& gl, bool core, const char* vertexDefines, const char* fragmentDefines,
            const char* vertex, const char* fragment, const char* what) {
  const GLuint vs = Compile(gl, GL_VERTEX_SHADER, core, vertexDefines, vertex, what);
  GLuint fs = 0;
  try {
    fs = Compile(gl, GL_FRAGMENT_SHADER, core, fragmentDefines, fragment, what);
  } catch (...) {
    gl.DeleteShader(vs);
    throw;
  }
  const GLuint program = gl.CreateProgram();
  gl.AttachShader(program, vs);
  gl.AttachShader(program, fs);
  gl.BindAttribLocation(program, kAttribPosition, "aPosition");
  gl.BindAttribLocation(program, kAttribNormal, "aNormal");
  gl.BindAttribLocation(program, kAttribTexcoord, "aTexcoord");
  gl.BindAttribLocation(program, kAttribLightPoint, "aLightPoint");
  gl.LinkProgram(program);
  gl.DeleteShader(vs);  // freed with the program
  gl.DeleteShader(fs);
  GLint ok = GL_FALSE;
  gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    const std::string log = InfoLog(program, gl.GetProgramiv, gl.GetProgramInfoLog);
    gl.DeleteProgram(program);
    throw DxError(D3DRMERR_BADDEVICE,
                  std::string("OpenGL: the ") + what + " program does not link: " + log);
  }
  return program;
}

}  // namespace

SceneProgram BuildSceneProgram(const Api& gl, bool core, bool dithered, int lights,
                               Shading shading, bool textured) {
  if (lights < 0 || lights > kMaxLights)
    throw DxError(D3DRMERR_BADVALUE,
                  "OpenGL: a scene program for " + std::to_string(lights) + " lights");
  const std::string vertexDefines = "#define LIGHT_COUNT " + std::to_string(lights) +
                                    "\n#define LIGHT_SLOTS " +
                                    std::to_string(lights > 0 ? lights : 1) + "\n#define LIT " +
                                    (shading == Shading::Unlit ? "0" : "1") + "\n#define FLAT " +
                                    (shading == Shading::Flat ? "1" : "0") + "\n";
  const std::string fragmentDefines = std::string(dithered ? "#define DITHERED 1\n" : "") +
                                      "#define TEXTURED " + (textured ? "1" : "0") + "\n";
  SceneProgram p;
  p.program = Link(gl, core, vertexDefines.c_str(), fragmentDefines.c_str(), kSceneVertex,
                   kSceneFragment, dithered ? "dithering scene" : "scene");
  auto at = [&](const char* name) { return gl.GetUniformLocation(p.program, name); };
  p.modelToCamera = at("uModelToCamera");
  p.normalToCamera = at("uNormalToCamera");
  p.ditherTop = at("uDitherTop");
  p.projection = at("uProjection");
  p.diffuse = at("uDiffuse");
  p.specular = at("uSpecular");
  p.power = at("uPower");
  p.emissive = at("uEmissive");
  p.ambient = at("uAmbient");
  p.lightPosition = at("uLightPosition");
  p.lightColor = at("uLightColor");
  p.texture = at("uTexture");
  return p;
}

OverlayProgram BuildOverlayProgram(const Api& gl, bool core) {
  OverlayProgram p;
  p.program = Link(gl, core, "", "", kOverlayVertex, kOverlayFragment, "overlay");
  p.rect = gl.GetUniformLocation(p.program, "uRect");
  p.texture = gl.GetUniformLocation(p.program, "uTexture");
  p.fill = gl.GetUniformLocation(p.program, "uFill");
  p.color = gl.GetUniformLocation(p.program, "uColor");
  p.dither = gl.GetUniformLocation(p.program, "uDither");
  p.ditherTop = gl.GetUniformLocation(p.program, "uDitherTop");
  return p;
}

}  // namespace fw::gl
