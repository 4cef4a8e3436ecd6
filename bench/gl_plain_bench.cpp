// gl-plain-bench: a plain OpenGL program to hold our devices against. It
// draws the logo screen's scene at its sizes (four nested rings, two of them
// turning, about a textured disc, lit per vertex by one point light, as many
// triangles as the high-detail scene) with one GL 3.3 core program.
//
// On the screen it takes a mode through SDL2 (full screen, a real mode
// switch where the X server has one), draws straight into the window's
// framebuffer and swaps with the swap interval asked for; it prints the
// frames per second it swapped over each second and their median.
// With --offscreen FRAMES it draws that many frames into a framebuffer
// object of the size asked for, back to back as a swapping program keeps
// the driver's queue full, and prints their rate once the last is drawn:
// the reference for the software device's offscreen frame rate.
//
//   DISPLAY=... LP_NUM_THREADS=N vblank_mode=0 gl-plain-bench
//       [--res 1024x768] [--seconds 5] [--interval 0] [--offscreen FRAMES]
//
// It is our own code and shares nothing with the program but the driver.
#include <GL/glcorearb.h>
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"

namespace {

using Clock = std::chrono::steady_clock;

#define PLAIN_GL_FUNCTIONS(X)                                       \
  X(PFNGLCLEARPROC, Clear)                                          \
  X(PFNGLCLEARCOLORPROC, ClearColor)                                \
  X(PFNGLENABLEPROC, Enable)                                        \
  X(PFNGLVIEWPORTPROC, Viewport)                                    \
  X(PFNGLCREATESHADERPROC, CreateShader)                            \
  X(PFNGLSHADERSOURCEPROC, ShaderSource)                            \
  X(PFNGLCOMPILESHADERPROC, CompileShader)                          \
  X(PFNGLGETSHADERIVPROC, GetShaderiv)                              \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram)                          \
  X(PFNGLATTACHSHADERPROC, AttachShader)                            \
  X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation)                \
  X(PFNGLLINKPROGRAMPROC, LinkProgram)                              \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                            \
  X(PFNGLUSEPROGRAMPROC, UseProgram)                                \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                \
  X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)                    \
  X(PFNGLUNIFORM3FVPROC, Uniform3fv)                                \
  X(PFNGLUNIFORM4FVPROC, Uniform4fv)                                \
  X(PFNGLUNIFORM1IPROC, Uniform1i)                                  \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                      \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                      \
  X(PFNGLGENBUFFERSPROC, GenBuffers)                                \
  X(PFNGLBINDBUFFERPROC, BindBuffer)                                \
  X(PFNGLBUFFERDATAPROC, BufferData)                                \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)      \
  X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)              \
  X(PFNGLDRAWELEMENTSPROC, DrawElements)                            \
  X(PFNGLGENTEXTURESPROC, GenTextures)                              \
  X(PFNGLBINDTEXTUREPROC, BindTexture)                              \
  X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                \
  X(PFNGLTEXPARAMETERIPROC, TexParameteri)                          \
  X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                      \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                      \
  X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                    \
  X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                    \
  X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)              \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)      \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)        \
  X(PFNGLFINISHPROC, Finish)

struct Gl {
#define PLAIN_GL_MEMBER(type, name) type name = nullptr;
  PLAIN_GL_FUNCTIONS(PLAIN_GL_MEMBER)
#undef PLAIN_GL_MEMBER
};

// Ends the process with status 1, so callers carry on without an error path of their own. Locals
// in main are not unwound.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "gl-plain-bench: %s\n", what.c_str());
  std::exit(1);
}

// Needs a current GL context, so main calls it after SDL_GL_CreateContext. A name that resolves to
// null ends the program here rather than crashing at the first call through it.
Gl LoadGl() {
  Gl gl;
// The # operator turns the entry's name into a string: Clear is looked up as "glClear" and stored
// in gl.Clear.
#define PLAIN_GL_LOAD(type, name)                                               \
  gl.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));          \
  if (!gl.name) Fail("no gl" #name);
  PLAIN_GL_FUNCTIONS(PLAIN_GL_LOAD)
#undef PLAIN_GL_LOAD
  return gl;
}

// Position, normal, texture coordinate.
struct Vertex {
  // Eight floats with no gaps: the normal starts at byte 12, the texture coordinate at byte 24,
  // and the stride is 32. The attribute pointers in main take their offsets from this layout.
  float p[3], n[3], t[2];
};

// Shapes are appended one after another into the same two arrays, and indices count from the start
// of the whole vertex array, so one pair of buffers serves every part.
struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;
};

// A torus in the x-y plane, `around` segments about its axis and `tube`
// about its tube, front faces clockwise seen from outside.
void AddTorus(Mesh& m, float radius, float tubeRadius, int around, int tube) {
  // Vertices already in the mesh shift this ring's indices; without the base a second ring would
  // reuse the first one's vertices.
  const auto base = static_cast<std::uint32_t>(m.vertices.size());
  const float pi2 = 6.2831853f;
  // Both loops run one step past the last segment, repeating the seam positions so that texture
  // coordinates reach 1 instead of jumping back to 0. With 64 and 24 segments that is 65 * 25 =
  // 1625 vertices.
  for (int i = 0; i <= around; ++i)
    for (int j = 0; j <= tube; ++j) {
      const float u = pi2 * float(i) / float(around), v = pi2 * float(j) / float(tube);
      const float cx = std::cos(u), cy = std::sin(u);
      // The unit normal is the direction from the tube's centre line to the surface, so the
      // position is the centre-line point plus the normal times the tube radius.
      const float nx = std::cos(v) * cx, ny = std::cos(v) * cy, nz = std::sin(v);
      m.vertices.push_back({{cx * radius + nx * tubeRadius, cy * radius + ny * tubeRadius,
                             nz * tubeRadius},
                            {nx, ny, nz},
                            {float(i) / float(around), float(j) / float(tube)}});
    }
  const auto row = static_cast<std::uint32_t>(tube + 1);
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < tube; ++j) {
      // The corners of one quad: b is one step on around the ring, c one step on around the tube.
      // With tube = 24 a row holds 25 vertices, so the first quad is a 0, b 25, c 1, d 26, split
      // into triangles 0,1,25 and 25,1,26.
      const std::uint32_t a = base + std::uint32_t(i) * row + std::uint32_t(j), b = a + row,
                          c = a + 1, d = b + 1;
      m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
}

// A disc facing -z (the camera) in `bands` concentric bands, textured across
// its face, counter-clockwise seen from the camera.
void AddDisc(Mesh& m, float radius, int segments, int bands) {
  const auto centre = static_cast<std::uint32_t>(m.vertices.size());
  m.vertices.push_back({{0, 0, 0}, {0, 0, -1}, {0.5f, 0.5f}});
  for (int b = 1; b <= bands; ++b)
    for (int i = 0; i < segments; ++i) {
      const float a = 6.2831853f * float(i) / float(segments), r = float(b) / float(bands);
      m.vertices.push_back({{radius * r * std::cos(a), radius * r * std::sin(a), 0},
                            {0, 0, -1},
                            {0.5f + 0.5f * r * std::cos(a), 0.5f - 0.5f * r * std::sin(a)}});
    }
  const auto n = std::uint32_t(segments);
  auto at = [&](std::uint32_t band, std::uint32_t i) { return centre + 1 + (band - 1) * n + i % n; };
  for (std::uint32_t i = 0; i < n; ++i) m.indices.insert(m.indices.end(), {centre, at(1, i), at(1, i + 1)});
  for (std::uint32_t b = 1; b < std::uint32_t(bands); ++b)
    for (std::uint32_t i = 0; i < n; ++i) {
      m.indices.insert(m.indices.end(), {at(b, i), at(b + 1, i), at(b + 1, i + 1)});
      m.indices.insert(m.indices.end(), {at(b, i), at(b + 1, i + 1), at(b, i + 1)});
    }
}

// Column-major 4 x 4 matrices.
struct Mat {
  // Row r of column c is m[c * 4 + r], the order GL expects, which is why the uploads pass
  // GL_FALSE for transpose.
  float m[16];
};
Mat Multiply(const Mat& a, const Mat& b) {
  Mat r{};
  for (int c = 0; c < 4; ++c)
    for (int rr = 0; rr < 4; ++rr) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[k * 4 + rr] * b.m[c * 4 + k];
      r.m[c * 4 + rr] = s;
    }
  return r;
}
Mat Rotation(float x, float y, float z, float angle) {
  const float len = std::sqrt(x * x + y * y + z * z);
  x /= len, y /= len, z /= len;
  const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  return {{t * x * x + c, t * x * y + s * z, t * x * z - s * y, 0, t * x * y - s * z,
           t * y * y + c, t * y * z + s * x, 0, t * x * z + s * y, t * y * z - s * x,
           t * z * z + c, 0, 0, 0, 0, 1}};
}
Mat Translation(float x, float y, float z) {
  return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}};
}

// Left-handed, camera looking along +z, tan(half the vertical field) 0.5.
Mat Projection(float aspect, float front, float back) {
  // Element 11 copies z into w, giving the perspective divide. Depth then maps front to -1 and
  // back to +1: at z = front the clip z is -front and w is front. The two distances must differ.
  // For an aspect of 4:3 the x and y scales are 1.5 and 2.
  Mat p{};
  p.m[0] = 1.0f / (0.5f * aspect);
  p.m[5] = 1.0f / 0.5f;
  p.m[10] = (back + front) / (back - front);
  p.m[11] = 1;
  p.m[14] = -2 * back * front / (back - front);
  return p;
}

// Lighting is done in eye space, so lightPosition is relative to the camera and the view direction
// is simply -p. Using mat3(modelView) on normals is right only while the matrix holds rotation and
// uniform scale; an uneven scale would need the inverse transpose.
const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 texcoord;
uniform mat4 modelView;
uniform mat4 projection;
uniform vec3 lightPosition;
uniform vec3 lightColor;
uniform vec4 diffuse;
out vec3 colour;
out vec3 specular;
out vec2 uv;
void main() {
  vec4 p = modelView * vec4(position, 1.0);
  vec3 n = normalize(mat3(modelView) * normal);
  vec3 l = normalize(lightPosition - p.xyz);
  vec3 h = normalize(l + normalize(-p.xyz));
  colour = diffuse.rgb * lightColor * max(dot(n, l), 0.0);
  specular = lightColor * pow(max(dot(n, h), 0.0), 16.0) * 0.5;
  uv = texcoord;
  gl_Position = projection * p;
}
)";

// The specular part travels apart from the diffuse colour so that the texture tints only the
// latter; the sum is clamped to 1.
const char* kFragmentShader = R"(#version 330 core
in vec3 colour;
in vec3 specular;
in vec2 uv;
uniform sampler2D tex;
uniform int textured;
out vec4 fragment;
void main() {
  vec3 c = colour;
  if (textured != 0) c *= texture(tex, uv).rgb;
  fragment = vec4(min(c + specular, vec3(1.0)), 1.0);
}
)";

// The null length array tells GL that the source ends at its NUL.
GLuint Compile(const Gl& gl, GLenum kind, const char* source) {
  const GLuint s = gl.CreateShader(kind);
  gl.ShaderSource(s, 1, &source, nullptr);
  gl.CompileShader(s);
  GLint ok = 0;
  gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) Fail("a shader does not compile");
  return s;
}

struct Options {
  int width = 1024, height = 768;
  double seconds = 5;
  int interval = 0;
  int frames = 0;  // > 0: draw this many frames offscreen and time them as one run
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Fail("missing value after " + a);
    const char* v = argv[++i];
    if (a == "--res") {
      if (!fw::bench::ParseSize(v, o.width, o.height)) Fail("--res wants WxH");
    } else if (a == "--seconds") {
      o.seconds = std::atof(v);
    } else if (a == "--interval") {
      o.interval = std::atoi(v);
    } else if (a == "--offscreen") {
      o.frames = std::atoi(v);
      if (o.frames < 1) Fail("--offscreen wants a positive frame count");
    } else {
      Fail("unknown option " + a +
           " (usage: gl-plain-bench [--res 1024x768] [--seconds 5] [--interval 0] "
           "[--offscreen FRAMES])");
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  const bool offscreen = o.frames > 0;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) Fail(std::string("no video: ") + SDL_GetError());
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  // Offscreen the window only carries the context: frames go to a
  // framebuffer object of the size asked for.
  SDL_Window* window =
      // At the display's origin: without a window manager nothing moves a
      // full-screen window there.
      offscreen ? SDL_CreateWindow("gl-plain-bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN)
                : SDL_CreateWindow("gl-plain-bench", 0, 0, o.width, o.height,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_FULLSCREEN);
  if (!window) Fail(std::string("no window: ") + SDL_GetError());
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) Fail(std::string("no context: ") + SDL_GetError());
  SDL_GL_SetSwapInterval(o.interval);
  const Gl gl = LoadGl();

  // The logo scene's sizes: rings of tube 3.5 about a circle of 60.5 at the
  // scales 1, 1.3, 1.7 and 2.3 (64 x 24 segments each), a disc of radius 24
  // in 64 segments and 3 bands 50 behind their centre, seen from 450 in
  // front of it; 12,608 triangles.
  Mesh mesh;
  const float scales[4] = {1.0f, 1.3f, 1.7f, 2.3f};
  std::vector<std::pair<GLsizei, GLsizei>> parts;  // first index, count
  for (float s : scales) {
    const auto first = static_cast<GLsizei>(mesh.indices.size());
    AddTorus(mesh, 60.5f * s, 3.5f * s, 64, 24);
    parts.push_back({first, static_cast<GLsizei>(mesh.indices.size()) - first});
  }
  const auto discFirst = static_cast<GLsizei>(mesh.indices.size());
  AddDisc(mesh, 24.0f, 64, 3);
  parts.push_back({discFirst, static_cast<GLsizei>(mesh.indices.size()) - discFirst});

  GLuint vao = 0, vbo = 0, ibo = 0, tex = 0;
  gl.GenVertexArrays(1, &vao);
  gl.BindVertexArray(vao);
  gl.GenBuffers(1, &vbo);
  gl.BindBuffer(GL_ARRAY_BUFFER, vbo);
  gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh.vertices.size() * sizeof(Vertex)),
                mesh.vertices.data(), GL_STATIC_DRAW);
  gl.GenBuffers(1, &ibo);
  gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
  gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(mesh.indices.size() * sizeof(std::uint32_t)),
                mesh.indices.data(), GL_STATIC_DRAW);
  for (GLuint a = 0; a < 3; ++a) gl.EnableVertexAttribArray(a);
  gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
  gl.VertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                         reinterpret_cast<const void*>(offsetof(Vertex, n)));
  gl.VertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                         reinterpret_cast<const void*>(offsetof(Vertex, t)));

  std::vector<std::uint32_t> texels(256 * 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      texels[std::size_t(y * 256 + x)] = ((x / 32 + y / 32) % 2) ? 0xFFE0C060u : 0xFF3050A0u;
  gl.GenTextures(1, &tex);
  gl.BindTexture(GL_TEXTURE_2D, tex);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 256, 256, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                texels.data());
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);

  if (offscreen) {
    GLuint fbo = 0, buffers[2] = {};
    gl.GenFramebuffers(1, &fbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.GenRenderbuffers(2, buffers);
    gl.BindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, o.width, o.height);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
    gl.BindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, o.width, o.height);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
    if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      Fail("the offscreen framebuffer is incomplete");
  }

  const GLuint program = gl.CreateProgram();
  gl.AttachShader(program, Compile(gl, GL_VERTEX_SHADER, kVertexShader));
  gl.AttachShader(program, Compile(gl, GL_FRAGMENT_SHADER, kFragmentShader));
  gl.LinkProgram(program);
  GLint linked = 0;
  gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) Fail("the program does not link");
  gl.UseProgram(program);
  const GLint modelView = gl.GetUniformLocation(program, "modelView");
  const GLint diffuse = gl.GetUniformLocation(program, "diffuse");
  const GLint textured = gl.GetUniformLocation(program, "textured");
  const GLint lightPositionAt = gl.GetUniformLocation(program, "lightPosition");
  const GLint lightColorAt = gl.GetUniformLocation(program, "lightColor");
  int w = o.width, h = o.height;
  if (!offscreen) SDL_GL_GetDrawableSize(window, &w, &h);
  const Mat projection = Projection(float(o.width) / float(o.height), 1.0f, 600.0f);
  gl.UniformMatrix4fv(gl.GetUniformLocation(program, "projection"), 1, GL_FALSE, projection.m);
  const float lightPosition[3] = {0, 0, 420};  // 30 in front of the scene's centre
  gl.Uniform1i(gl.GetUniformLocation(program, "tex"), 0);
  gl.Enable(GL_DEPTH_TEST);
  gl.Enable(GL_CULL_FACE);
  gl.ClearColor(0, 0, 0, 1);

  std::printf("gl-plain-bench: %dx%d %s, drawable %dx%d, %zu triangles, swap interval %d\n",
              o.width, o.height, offscreen ? "offscreen" : "window", w, h,
              mesh.indices.size() / 3, o.interval);
  // One frame: the scene's rings 0 and 2 turn about y, 1 and 3 and the disc
  // face the camera; the light's colour walks.
  int frame = 0;
  auto draw = [&] {
    const float t = 0.05f * float(++frame);
    const float light[3] = {0.5f + 0.5f * std::sin(0.4f * t), 0.5f + 0.5f * std::sin(0.4f * t + 2.1f),
                            0.5f + 0.5f * std::sin(0.4f * t + 4.2f)};
    gl.Uniform3fv(lightPositionAt, 1, lightPosition);
    gl.Uniform3fv(lightColorAt, 1, light);
    gl.Viewport(0, 0, w, h);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const bool disc = i + 1 == parts.size();
      const Mat place = Translation(0, 0, disc ? 500.0f : 450.0f);
      const Mat mv = i % 2 == 0 && !disc ? Multiply(place, Rotation(0, 1, 0, t)) : place;
      gl.UniformMatrix4fv(modelView, 1, GL_FALSE, mv.m);
      const float colour[4] = {0.8f, 0.8f, 0.8f, 1.0f};
      gl.Uniform4fv(diffuse, 1, colour);
      gl.Uniform1i(textured, disc ? 1 : 0);
      gl.DrawElements(GL_TRIANGLES, parts[i].second, GL_UNSIGNED_INT,
                      reinterpret_cast<const void*>(std::uintptr_t(parts[i].first) * 4));
    }
  };

  if (offscreen) {
    // As a program that swaps keeps llvmpipe's queue of frames full, frames
    // are queued back to back; the run ends when the last one is drawn.
    for (int i = 0; i < 20; ++i) draw();
    gl.Finish();
    const auto start = Clock::now();
    for (int i = 0; i < o.frames; ++i) draw();
    gl.Finish();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("offscreen %d frames %.1f fps\n", o.frames, o.frames / s);
  } else {
    std::vector<double> perSecond;
    const auto start = Clock::now();
    auto secondStart = start;
    int frames = 0;
    for (bool running = true; running;) {
      for (SDL_Event e; SDL_PollEvent(&e);)
        if (e.type == SDL_QUIT || e.type == SDL_MOUSEBUTTONUP) running = false;
      // The window reaches the mode's size only once the switch is done.
      SDL_GL_GetDrawableSize(window, &w, &h);
      draw();
      SDL_GL_SwapWindow(window);
      ++frames;
      const auto now = Clock::now();
      const double s = std::chrono::duration<double>(now - secondStart).count();
      if (s >= 1.0) {
        perSecond.push_back(frames / s);
        std::printf("%8.1f fps\n", frames / s);
        std::fflush(stdout);
        frames = 0;
        secondStart = now;
      }
      if (std::chrono::duration<double>(now - start).count() >= o.seconds) running = false;
    }
    if (!perSecond.empty())
      std::printf("median %.1f fps over %zu seconds\n", fw::bench::Summarise(perSecond).median,
                  perSecond.size());
  }
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
