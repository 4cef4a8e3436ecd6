// OPENGL RENDERER, THE CACHES: a mesh's vertex and index buffers uploaded
// once per id and revision (lit flat meshes get a second buffer whose
// corners carry their face's centre and normal sum), a texture once per id,
// and entries unused for kEvictAfter renders dropped.
// LIMITATIONS: a texture is uploaded once per id: its texels are taken to
// stay as they were. DEPENDENCIES: the GL context.
#include <algorithm>
#include <vector>

#include "platform/gl/gl_renderer.h"

namespace fw::gl {

namespace {

constexpr std::uint64_t kEvictAfter = 256;  // renders without use before a cache entry goes

}  // namespace

Renderer::MeshEntry& Renderer::MeshFor(const Direct3DRMMeshBuilder3& mesh) {
  auto [it, added] = objects_.meshes.try_emplace(mesh.id());
  MeshEntry& e = it->second;
  e.lastUsed = renderCount_;
  if (!added && e.revision == mesh.revision()) return e;

  const Api& gl = context_->api();
  const auto& positions = mesh.positions();
  const auto& normals = mesh.normals();
  const auto& texcoords = mesh.texcoords();
  std::vector<float> vertices(positions.size() * kVertexFloats, 0.0f);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    float* v = &vertices[i * kVertexFloats];
    std::copy(positions[i].begin(), positions[i].end(), v);
    if (i < normals.size()) std::copy(normals[i].begin(), normals[i].end(), v + 3);
    if (i < texcoords.size()) std::copy(texcoords[i].begin(), texcoords[i].end(), v + 6);
    std::copy(positions[i].begin(), positions[i].end(), v + 8);
  }
  // Triangles that name a vertex the mesh does not have are left out
  // rather than read past the buffer.
  std::vector<std::uint32_t> indices;
  e.groups.clear();
  for (const RMMeshGroup& g : mesh.groups()) {
    GroupRange range{static_cast<GLsizei>(indices.size()), 0, g.material};
    for (std::size_t t = 0; t + 2 < g.indices.size(); t += 3) {
      const std::uint32_t a = g.indices[t], b = g.indices[t + 1], c = g.indices[t + 2];
      if (a >= positions.size() || b >= positions.size() || c >= positions.size()) continue;
      indices.insert(indices.end(), {a, b, c});
    }
    range.count = static_cast<GLsizei>(indices.size()) - range.first;
    if (range.count > 0) e.groups.push_back(range);
  }
  if (!e.vertices) gl.GenBuffers(1, &e.vertices);
  if (!e.indices) gl.GenBuffers(1, &e.indices);
  gl.BindBuffer(GL_ARRAY_BUFFER, e.vertices);
  gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)),
                vertices.data(), GL_STATIC_DRAW);
  gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, e.indices);
  gl.BufferData(GL_ELEMENT_ARRAY_BUFFER,
                static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)), indices.data(),
                GL_STATIC_DRAW);
  e.revision = mesh.revision();
  e.flatReady = false;
  ++meshUploads_;
  return e;
}

void Renderer::PrepareFlat(const Direct3DRMMeshBuilder3& mesh, MeshEntry& e) {
  if (e.flatReady) return;
  const auto& positions = mesh.positions();
  const auto& normals = mesh.normals();
  const auto& texcoords = mesh.texcoords();
  // Same triangles as the indexed buffer; the normal is the sum of the
  // corners' normals (normalised after the transform), the light point
  // their mean.
  std::vector<float> vertices;
  e.flatGroups.clear();
  GLsizei corner = 0;
  for (const RMMeshGroup& g : mesh.groups()) {
    GroupRange range{corner, 0, g.material};
    for (std::size_t t = 0; t + 2 < g.indices.size(); t += 3) {
      const std::uint32_t idx[3] = {g.indices[t], g.indices[t + 1], g.indices[t + 2]};
      if (idx[0] >= positions.size() || idx[1] >= positions.size() || idx[2] >= positions.size())
        continue;
      std::array<float, 3> centre{0, 0, 0}, normal{0, 0, 0};
      for (std::uint32_t i : idx)
        for (int k = 0; k < 3; ++k) {
          centre[k] += positions[i][k];
          if (i < normals.size()) normal[k] += normals[i][k];
        }
      for (float& c : centre) c /= 3.0f;
      for (std::uint32_t i : idx) {
        vertices.insert(vertices.end(), positions[i].begin(), positions[i].end());
        vertices.insert(vertices.end(), normal.begin(), normal.end());
        if (i < texcoords.size())
          vertices.insert(vertices.end(), texcoords[i].begin(), texcoords[i].end());
        else
          vertices.insert(vertices.end(), {0.0f, 0.0f});
        vertices.insert(vertices.end(), centre.begin(), centre.end());
      }
      corner += 3;
    }
    range.count = corner - range.first;
    if (range.count > 0) e.flatGroups.push_back(range);
  }
  const Api& gl = context_->api();
  if (!e.flatVertices) gl.GenBuffers(1, &e.flatVertices);
  gl.BindBuffer(GL_ARRAY_BUFFER, e.flatVertices);
  gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)),
                vertices.data(), GL_STATIC_DRAW);
  e.flatReady = true;
}

void Renderer::DeleteMesh(MeshEntry& e) {
  const Api& gl = context_->api();
  gl.DeleteBuffers(1, &e.vertices);
  gl.DeleteBuffers(1, &e.indices);
  if (e.flatVertices) gl.DeleteBuffers(1, &e.flatVertices);
  e = {};
}

GLuint Renderer::TextureFor(const Direct3DRMTexture3& texture) {
  auto [it, added] = objects_.textures.try_emplace(texture.id());
  TextureEntry& e = it->second;
  e.lastUsed = renderCount_;
  if (!added) return e.name;
  const Api& gl = context_->api();
  gl.GenTextures(1, &e.name);
  gl.BindTexture(GL_TEXTURE_2D, e.name);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const auto expected = static_cast<std::size_t>(std::max(texture.width(), 0)) *
                        static_cast<std::size_t>(std::max(texture.height(), 0));
  if (expected == 0 || texture.texels().size() < expected) {
    // A texture without its texels draws as white, i.e. the material alone.
    const std::uint32_t white = 0xFFFFFFFFu;
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                  &white);
  } else {
    // Texels are 0xAARRGGBB, rows top first: texture row 0 is v = 0. Without
    // alpha the A byte means nothing, so the GL keeps no alpha (reads 1).
    gl.TexImage2D(GL_TEXTURE_2D, 0, texture.hasAlpha() ? GL_RGBA8 : GL_RGB8, texture.width(),
                  texture.height(), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                  texture.texels().data());
  }
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  ++textureUploads_;
  return e.name;
}

void Renderer::EvictStale() {
  const Api& gl = context_->api();
  for (auto it = objects_.meshes.begin(); it != objects_.meshes.end();) {
    if (renderCount_ - it->second.lastUsed > kEvictAfter) {
      DeleteMesh(it->second);
      it = objects_.meshes.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = objects_.textures.begin(); it != objects_.textures.end();) {
    if (renderCount_ - it->second.lastUsed > kEvictAfter) {
      gl.DeleteTextures(1, &it->second.name);
      it = objects_.textures.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace fw::gl
