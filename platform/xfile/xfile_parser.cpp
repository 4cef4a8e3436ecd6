// Recursive-descent reader of .x data objects over either token stream.
// Knows Frame, FrameTransformMatrix, Mesh, MeshNormals, MeshTextureCoords,
// MeshMaterialList, Material and TextureFilename; skips templates and every
// other object by balanced braces. Separators are optional: the structure
// comes from the counts, and exporters disagree about ',' and ';'. Every
// count is checked against the bytes left and the read's limits before
// anything is reserved, every index against its array, and nesting is
// bounded; what the read holds is charged to its meter as it is made.
#include "platform/xfile/xfile_parser.h"

#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <strings.h>

namespace fw::xfile::detail {
namespace {

// The top level is depth 0, so an object at depth 64 still parses and its child objects are
// refused. The limit bounds the recursion between ParseObject and ParseFrame; SkipBody counts
// braces in a loop, so skipped objects may nest deeper.
constexpr int kMaxDepth = 64;

// Ignores case but compares the whole string, so "MESH" matches "Mesh" while "MeshNormals" does
// not.
bool Is(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Quotes at most 40 characters of a token's text, so one huge string in the input cannot swell an
// error message.
std::string Describe(const Token& t) {
  std::string s = KindName(t.kind);
  switch (t.kind) {
    case TokenKind::Name:
    case TokenKind::String: s += " '" + t.text.substr(0, 40) + "'"; break;
    case TokenKind::Integer: s += " " + std::to_string(t.integer); break;
    default: break;
  }
  return s;
}

// What a value is, for messages; built only when one is needed. A '#' in
// the text stands for the index.
struct Label {
  // Held as a bare pointer, so it must outlive the label; the callers pass string literals.
  const char* text;
  std::int64_t index = -1;
  // Replaces the first '#' only: {"face # vertex count", 7} gives "face 7 vertex count". Text
  // without a '#' comes back unchanged, whatever the index is.
  std::string str() const {
    std::string s(text);
    const std::size_t at = s.find('#');
    if (at != std::string::npos) s.replace(at, 1, std::to_string(index));
    return s;
  }
};

// NaN and both infinities become 0, so positive infinity does not saturate to 1 as a large finite
// value such as 1.5 does.
float Clamp01(double v) {
  if (!std::isfinite(v)) return 0.0f;
  return static_cast<float>(v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v);
}

// Reads one token stream into one Model and is good for a single Run. Mesh placements travel
// upwards: each parse method appends to its caller's sink, ParseFrame applies its matrix on the
// way, and Run decides which top-level ones stay. An object method starts after the '{' is taken
// and must use up the matching '}', or its caller loses its place.
class Parser {
 public:
  Parser(Lexer& lexer, Meter& meter) : lex_(lexer), meter_(meter) {}

  Model Run() {
    std::vector<TopEntry> top;
    for (;;) {
      Token t = Take();
      switch (t.kind) {
        case TokenKind::End: {
          // A top-level mesh that frames refer to by name is shown through
          // them, not a second time where it was defined.
          for (const TopEntry& e : top) {
            // Entries that came out of a frame or a reference always stay; only a mesh's own
            // top-level definition can be dropped. This waits for the end of input because a
            // reference may come long after the mesh.
            if (!e.meshDefinition || !referenced_[e.inst.mesh]) {
              // ParseObject leaves a depth 0 mesh uncounted, so it is counted here once it is
              // known to be shown. The other entries were counted when they were made.
              if (e.meshDefinition) CountReference();
              model_.instances.push_back(e.inst);
            }
          }
          // Empties the parser's model, which is why Run cannot be called twice.
          return std::move(model_);
        }
        case TokenKind::Comma:
        case TokenKind::Semicolon:
          break;
        case TokenKind::Template:
          SkipTemplate();
          break;
        case TokenKind::Name: {
          Instances found;
          ParseObject(t.text, 0, found);
          const bool isMesh = Is(t.text, "Mesh");
          for (const detail::Instance& i : found) {
            meter_.Grow(top);
            top.push_back({i, isMesh});
          }
          break;
        }
        case TokenKind::OBrace:
          // A bare "{ name }" at the top level also marks the mesh as referenced. "Mesh m {...} {
          // m }" therefore yields one instance, the one made here, and the definition's own entry
          // is dropped.
          for (const detail::Instance& i : ReferenceInstances()) {
            meter_.Grow(top);
            top.push_back({i, false});
          }
          break;
        default:
          throw XFileError("expected an object " + lex_.Where() + ", found " + Describe(t));
      }
    }
  }

 private:
  struct TopEntry {
    detail::Instance inst;
    bool meshDefinition;  // a Mesh object written at the top level
  };
  using Instances = std::vector<detail::Instance>;

  // --- tokens ---------------------------------------------------------------

  const Token& Peek() {
    // Pulls a token only when none is waiting, so repeated peeks see the same token and at most
    // one is held.
    if (!ahead_) ahead_ = lex_.Next();
    return *ahead_;
  }
  Token Take() {
    // Each consumed token costs one step here, whether or not it was peeked first; peeking itself
    // is not counted.
    meter_.Step();
    if (ahead_) {
      Token t = std::move(*ahead_);
      // Moving the token out leaves the optional engaged, so without the reset the next Peek would
      // return the emptied token.
      ahead_.reset();
      return t;
    }
    return lex_.Next();
  }
  void SkipSeparators() {
    while (Peek().kind == TokenKind::Comma || Peek().kind == TokenKind::Semicolon) Take();
  }

  std::int64_t ReadInt(Label what) {
    SkipSeparators();
    const Token t = Take();
    if (t.kind == TokenKind::Integer) return t.integer;
    // Accepts a whole number written as a float: 3.0 reads as 3, while 3.5 is refused. The bound
    // lies just under 2^53, where doubles still hold whole numbers exactly, so the cast neither
    // overflows nor rounds.
    if (t.kind == TokenKind::Float && std::isfinite(t.number) && std::floor(t.number) == t.number &&
        std::fabs(t.number) < 9.0e15) {
      return static_cast<std::int64_t>(t.number);
    }
    throw XFileError("expected " + what.str() + " " + lex_.Where() + ", found " + Describe(t));
  }

  // A count of items of at least `valuesPerItem` values each, bounded by
  // what the rest of the input could hold.
  std::uint32_t ReadCount(Label what, std::size_t valuesPerItem) {
    const std::int64_t n = ReadInt(what);
    if (n < 0) throw XFileError(what.str() + " " + std::to_string(n) + " is negative");
    // The division rounds down and one is added, so the bound is slightly generous. With 100 bytes
    // left and at least 4 per value, room is 26, and a count of three-value items passes up to 8.
    const std::size_t room = lex_.Remaining() / lex_.MinValueBytes() + 1;
    // The 32-bit test comes first, so the product below it is formed only from a count small
    // enough not to wrap 64 bits with the small factors used here.
    if (static_cast<std::uint64_t>(n) > std::numeric_limits<std::uint32_t>::max() ||
        static_cast<std::uint64_t>(n) * valuesPerItem > room) {
      throw XFileError(what.str() + " " + std::to_string(n) + " exceeds the data");
    }
    return static_cast<std::uint32_t>(n);
  }

  double ReadFloat(Label what) {
    SkipSeparators();
    const Token t = Take();
    // The value may be NaN or infinite. Callers choose what that means: ReadFinite throws, while
    // colours and texture coordinates fall back to 0.
    if (t.kind == TokenKind::Float || t.kind == TokenKind::Integer) return t.number;
    throw XFileError("expected " + what.str() + " " + lex_.Where() + ", found " + Describe(t));
  }

  double ReadFinite(Label what) {
    const double v = ReadFloat(what);
    if (!std::isfinite(v)) throw XFileError(what.str() + " is not a finite number");
    return v;
  }

  std::string ReadString(Label what) {
    SkipSeparators();
    const Token t = Take();
    // An unquoted name is accepted where a quoted string is expected.
    if (t.kind == TokenKind::String || t.kind == TokenKind::Name) return t.text;
    throw XFileError("expected " + what.str() + " " + lex_.Where() + ", found " + Describe(t));
  }

  // --- what the file asks for -----------------------------------------------

  static void Over(std::uint64_t count, std::uint64_t limit, const char* what) {
    // A count equal to the limit passes. Callers add to their total first, so the item that goes
    // one past the limit is the one that throws.
    if (count > limit) {
      throw XFileError("the model has more than " + std::to_string(limit) + " " + what +
                       " (all the scene has room for)");
    }
  }
  // One more place a mesh is shown.
  void CountReference() {
    Over(++references_, meter_.limits().references, "references to meshes");
    meter_.Charge(2 * sizeof(detail::Instance));  // its entry and the parent's copy
  }
  void CountMaterial(std::size_t textBytes) {
    Over(++materials_, meter_.limits().materials, "materials");
    // The doubled size covers a named material inside a mesh's list, which is kept both in that
    // list and in namedMaterials. textBytes is the caller's allowance for names and file names.
    meter_.Charge(2 * sizeof(MaterialSlot) + textBytes);
  }

  // --- object structure -----------------------------------------------------

  // After the type name: optional object name, optional GUID, '{', and an
  // optional GUID inside. Returns the object's name.
  std::string ReadHead(const std::string& type) {
    // Stays empty for an unnamed object, which callers take to mean that it cannot be referred to.
    std::string name;
    if (Peek().kind == TokenKind::Name) name = Take().text;
    if (Peek().kind == TokenKind::Guid) Take();
    // Takes the '{' itself, so the caller must next read the fields or call SkipBody, which starts
    // counting at depth 1.
    const Token open = Take();
    if (open.kind != TokenKind::OBrace) {
      throw XFileError("expected '{' after " + type.substr(0, 40) + " " + lex_.Where() +
                       ", found " + Describe(open));
    }
    if (Peek().kind == TokenKind::Guid) Take();
    return name;
  }

  // Skips to the '}' that closes an object whose '{' has been read.
  void SkipBody(const std::string& type) {
    // Counts the brace that ReadHead took. A nested "{ { } }" runs 1, 2, 3, 2, 1 and stops at 0 on
    // the object's own '}'.
    std::size_t depth = 1;
    while (depth > 0) {
      const Token t = Take();
      if (t.kind == TokenKind::OBrace) {
        ++depth;
      } else if (t.kind == TokenKind::CBrace) {
        --depth;
      } else if (t.kind == TokenKind::End) {
        throw XFileError(type.substr(0, 40) + " object is not closed before the end of the file");
      }
    }
  }

  // Runs after the "template" keyword has been taken. A template has the same head as an object,
  // so ReadHead and SkipBody serve here too.
  void SkipTemplate() {
    const Token name = Take();
    if (name.kind != TokenKind::Name) {
      throw XFileError("expected a template name " + lex_.Where() + ", found " + Describe(name));
    }
    ReadHead("template " + name.text);
    SkipBody("template " + name.text);
  }

  // After the fields of a known object: skips whatever children it has up
  // to its closing '}'.
  void FinishObject(const std::string& type) {
    for (;;) {
      const Token t = Take();
      switch (t.kind) {
        case TokenKind::CBrace: return;
        case TokenKind::End:
          throw XFileError(type + " object is not closed before the end of the file");
        // A child's type and name fall through to the default case, and its '{' lands here.
        // SkipBody eats the child's '}' as well, so a '}' seen by this loop belongs to the object
        // being finished.
        case TokenKind::OBrace: SkipBody(type); break;
        case TokenKind::Template: SkipTemplate(); break;
        default: break;  // extra separators or values some exporters write
      }
    }
  }

  // After '{' in a child position: "{ name }", "{ <guid> }" or
  // "{ name <guid> }". Returns the name (may be empty).
  std::string ReadReference() {
    std::string name;
    for (int i = 0;; ++i) {
      const Token t = Take();
      if (t.kind == TokenKind::CBrace) return name;
      // Four tokens may come before the '}', enough for a name, a GUID and two separators. The
      // fifth must be the '}' itself.
      if (i >= 4) throw XFileError("reference " + lex_.Where() + " is not closed");
      if (t.kind == TokenKind::Name) {
        // If several names appear, the last one is returned.
        name = t.text;
      } else if (t.kind != TokenKind::Guid && t.kind != TokenKind::Comma &&
                 t.kind != TokenKind::Semicolon) {
        // The end of input is refused here too, so an unclosed reference cannot keep the loop
        // running.
        throw XFileError("expected a name in a reference " + lex_.Where() + ", found " +
                         Describe(t));
      }
    }
  }

  Instances ReferenceInstances() {
    const std::string name = ReadReference();
    Instances out;
    // Finds meshes already parsed, by exact name; unlike type names, object names are
    // case-sensitive.
    const auto it = meshByName_.find(name);
    if (!name.empty() && it != meshByName_.end()) {
      CountReference();
      // Makes Run drop the mesh's own top-level entry, as this reference now shows it.
      referenced_[it->second] = true;
      out.push_back({it->second, kIdentity});
    }
    return out;  // a reference to anything else (a frame, an animation target) shows nothing
  }

  // Parses one object whose type name has been taken, through its '}'. Adds to sink one instance
  // for a mesh, any number for a frame and none for other types.
  void ParseObject(const std::string& type, int depth, Instances& sink) {
    if (depth > kMaxDepth) {
      throw XFileError("objects are nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    const std::string name = ReadHead(type);
    if (Is(type, "Frame")) {
      ParseFrame(depth, sink);
    } else if (Is(type, "Mesh")) {
      RawMesh mesh = ParseMesh(name, depth);
      // Shown where it stands inside a frame; at the top level only when
      // no frame refers to it, which is known at the end.
      if (depth > 0) CountReference();
      // The meter is told before the vector grows, so a read over its limit fails before the
      // memory is taken.
      meter_.Grow(model_.meshes);
      meter_.Charge(name.size() + 64);  // its name, the by-name index and referenced_
      model_.meshes.push_back(std::move(mesh));
      // Must stay in step with model_.meshes, since both are indexed by the same mesh number.
      referenced_.push_back(false);
      if (!name.empty()) meshByName_.emplace(name, model_.meshes.size() - 1);  // first one wins
      // The instance holds the mesh's index, which stays valid when the vector reallocates.
      // Enclosing frames add their matrices to the identity set here.
      sink.push_back({model_.meshes.size() - 1, kIdentity});
    } else if (Is(type, "Material")) {
      Material m = ParseMaterial();
      // An unnamed material outside a mesh is read and dropped, yet still counts towards the
      // limit.
      CountMaterial(m.textureFile.size() + name.size() + 64);
      // A later material of the same name replaces the earlier one, the opposite of the rule for
      // meshes.
      if (!name.empty()) model_.namedMaterials[name] = m;
    } else {
      SkipBody(type);
    }
  }

  void ParseFrame(int depth, Instances& sink) {
    // A frame without a matrix leaves its children where they are.
    Mat4 local = kIdentity;
    // Children are held back until the '}' because the matrix may come after them in the file.
    Instances inner;
    for (;;) {
      const Token t = Take();
      switch (t.kind) {
        case TokenKind::CBrace:
          for (detail::Instance& i : inner) {
            // The child's transform goes on the left, so it applies first. A mesh in frame B
            // inside frame A ends up with B times A, as each frame multiplies once on closing.
            i.transform = Multiply(i.transform, local);
            sink.push_back(i);
          }
          return;
        case TokenKind::End:
          throw XFileError("Frame object is not closed before the end of the file");
        case TokenKind::Name:
          if (Is(t.text, "FrameTransformMatrix")) {
            ReadHead(t.text);
            for (std::size_t k = 0; k < 16; ++k) {
              // A NaN or infinity here would spread to every mesh below the frame, so it is an
              // error and not replaced by 0.
              local[k] = ReadFinite({"frame matrix element #", static_cast<std::int64_t>(k)});
            }
            FinishObject(t.text);
          } else {
            ParseObject(t.text, depth + 1, inner);
          }
          break;
        case TokenKind::OBrace: {
          for (const detail::Instance& i : ReferenceInstances()) {
            meter_.Grow(inner);
            inner.push_back(i);
          }
          break;
        }
        case TokenKind::Template: SkipTemplate(); break;
        default: break;
      }
    }
  }

  RawMesh ParseMesh(const std::string& name, int depth) {
    RawMesh mesh;
    mesh.name = name;
    const std::uint32_t nVertices = ReadCount({"vertex count"}, 3);
    // Totals run across all meshes and are checked before the resize, so many moderate meshes are
    // stopped as surely as one huge mesh.
    vertices_ += nVertices;
    Over(vertices_, meter_.limits().vertices, "vertices");
    meter_.Charge(std::uint64_t(nVertices) * sizeof(mesh.positions[0]) + sizeof(RawMesh));
    mesh.positions.resize(nVertices);
    for (std::uint32_t i = 0; i < nVertices; ++i) {
      for (std::size_t k = 0; k < 3; ++k) {
        mesh.positions[i][k] = ReadFinite({"coordinate of vertex #", i});
      }
    }
    // A face takes at least four values: its vertex count and three indices.
    const std::uint32_t nFaces = ReadCount({"face count"}, 4);
    // Widened before adding 1, so the largest 32-bit face count does not wrap to 0.
    meter_.Charge((std::uint64_t(nFaces) + 1) * sizeof(std::uint32_t));
    mesh.faceStart.reserve(static_cast<std::size_t>(nFaces) + 1);
    // faceStart holds running offsets into faceIndices. Faces of 3 and 4 vertices give 0, 3, 7, so
    // face f spans faceStart[f] up to faceStart[f + 1], and the extra last entry closes the final
    // face.
    mesh.faceStart.push_back(0);
    for (std::uint32_t f = 0; f < nFaces; ++f) {
      const std::uint32_t n = ReadCount({"face # vertex count", f}, 1);
      if (n < 3) {
        throw XFileError("face " + std::to_string(f) + " has " + std::to_string(n) +
                         " vertices; a face needs at least 3");
      }
      // A face of n vertices fans into n - 2 triangles, so a quad adds 2. The check above that n
      // is at least 3 keeps this from wrapping.
      triangles_ += n - 2;
      Over(triangles_, meter_.limits().triangles, "triangles");
      for (std::uint32_t k = 0; k < n; ++k) {
        const std::int64_t v = ReadInt({"vertex index of face #", f});
        if (v < 0 || v >= nVertices) {
          throw XFileError("face " + std::to_string(f) + " uses vertex " + std::to_string(v) +
                           " of " + std::to_string(nVertices));
        }
        meter_.Grow(mesh.faceIndices);
        mesh.faceIndices.push_back(static_cast<std::uint32_t>(v));
      }
      mesh.faceStart.push_back(static_cast<std::uint32_t>(mesh.faceIndices.size()));
    }

    for (;;) {
      const Token t = Take();
      switch (t.kind) {
        case TokenKind::CBrace: return mesh;
        case TokenKind::End:
          throw XFileError("Mesh object is not closed before the end of the file");
        case TokenKind::Name:
          // Mesh children are handled here without passing through ParseObject, so the depth test
          // is repeated.
          if (depth + 1 > kMaxDepth) {
            throw XFileError("objects are nested deeper than " + std::to_string(kMaxDepth) +
                             " levels");
          }
          if (Is(t.text, "MeshNormals")) {
            ReadHead(t.text);
            // Relies on the faces already being stored, which holds because children are read only
            // after the vertex and face lists.
            ParseNormals(mesh);
            FinishObject(t.text);
          } else if (Is(t.text, "MeshTextureCoords")) {
            ReadHead(t.text);
            ParseTexcoords(mesh);
            FinishObject(t.text);
          } else if (Is(t.text, "MeshMaterialList")) {
            ReadHead(t.text);
            // Reads its own closing '}', unlike the two above, so a FinishObject here would eat
            // into the rest of the mesh.
            ParseMaterialList(mesh, depth + 1);
          } else {
            ReadHead(t.text);
            SkipBody(t.text);
          }
          break;
        // A reference directly inside a mesh is read to keep the braces balanced, and its name is
        // ignored.
        case TokenKind::OBrace: ReadReference(); break;
        case TokenKind::Template: SkipTemplate(); break;
        default: break;
      }
    }
  }

  void ParseNormals(RawMesh& mesh) {
    const std::uint32_t n = ReadCount({"normal count"}, 3);
    meter_.Charge(std::uint64_t(n) * sizeof(mesh.normals[0]) +
                  std::uint64_t(mesh.faceIndices.size()) * sizeof(std::uint32_t));
    mesh.normals.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < 3; ++k) {
        mesh.normals[i][k] = ReadFloat({"coordinate of normal #", i});
      }
    }
    const std::uint32_t nFaces = ReadCount({"normal face count"}, 4);
    // Makes the faceStart lookups below stay in range.
    if (nFaces != mesh.FaceCount()) {
      throw XFileError("MeshNormals has " + std::to_string(nFaces) + " faces, the mesh has " +
                       std::to_string(mesh.FaceCount()));
    }
    mesh.normalIndices.reserve(mesh.faceIndices.size());
    for (std::uint32_t f = 0; f < nFaces; ++f) {
      const std::int64_t count = ReadInt({"vertex count of normal face #", f});
      // Each normal face must have as many corners as its mesh face, so normalIndices lines up
      // with faceIndices and one corner position serves both.
      const std::uint32_t want = mesh.faceStart[f + 1] - mesh.faceStart[f];
      if (count != want) {
        throw XFileError("normal face " + std::to_string(f) + " has " + std::to_string(count) +
                         " vertices, the mesh face has " + std::to_string(want));
      }
      for (std::uint32_t k = 0; k < want; ++k) {
        const std::int64_t v = ReadInt({"normal index of normal face #", f});
        if (v < 0 || v >= n) {
          throw XFileError("normal face " + std::to_string(f) + " uses normal " +
                           std::to_string(v) + " of " + std::to_string(n));
        }
        mesh.normalIndices.push_back(static_cast<std::uint32_t>(v));
      }
    }
    mesh.hasNormals = true;
  }

  void ParseTexcoords(RawMesh& mesh) {
    const std::uint32_t n = ReadCount({"texture coordinate count"}, 2);
    // Too few would leave vertices without coordinates. Extra ones are tolerated.
    if (n < mesh.positions.size()) {
      throw XFileError(std::to_string(n) + " texture coordinates for " +
                       std::to_string(mesh.positions.size()) + " vertices");
    }
    meter_.Charge(std::uint64_t(mesh.positions.size()) * sizeof(mesh.texcoords[0]));
    // Sized by the vertices, not by n, so surplus pairs cost no memory.
    mesh.texcoords.resize(mesh.positions.size());
    // Runs to n even past the last vertex: the surplus pairs must be consumed, or FinishObject
    // would have to step over them.
    for (std::uint32_t i = 0; i < n; ++i) {
      const double u = ReadFloat({"texture coordinate #", i});
      const double v = ReadFloat({"texture coordinate #", i});
      if (i < mesh.texcoords.size()) {
        mesh.texcoords[i] = {std::isfinite(u) ? static_cast<float>(u) : 0.0f,
                             std::isfinite(v) ? static_cast<float>(v) : 0.0f};
      }
    }
  }

  void ParseMaterialList(RawMesh& mesh, int depth) {
    // The call is still needed to take the number from the stream, and a negative or impossible
    // count still throws.
    ReadCount({"material count"}, 1);  // the objects that follow are what counts
    const std::uint32_t nIndices = ReadCount({"material face index count"}, 1);
    meter_.Charge((std::uint64_t(nIndices) + mesh.FaceCount()) * sizeof(std::uint32_t));
    std::vector<std::uint32_t> indices;
    indices.reserve(nIndices);
    for (std::uint32_t i = 0; i < nIndices; ++i) {
      const std::int64_t m = ReadInt({"material index of face #", i});
      // Only the 32-bit range can be tested yet, because the materials follow the indices; the
      // test against their number comes at the end.
      if (m < 0 || m > std::numeric_limits<std::uint32_t>::max()) {
        throw XFileError("face " + std::to_string(i) + " uses material " + std::to_string(m));
      }
      indices.push_back(static_cast<std::uint32_t>(m));
    }
    for (;;) {
      const Token t = Take();
      if (t.kind == TokenKind::CBrace) break;
      if (t.kind == TokenKind::End) {
        throw XFileError("MeshMaterialList object is not closed before the end of the file");
      }
      if (t.kind == TokenKind::Name) {
        if (depth + 1 > kMaxDepth) {
          throw XFileError("objects are nested deeper than " + std::to_string(kMaxDepth) +
                           " levels");
        }
        const std::string name = ReadHead(t.text);
        if (Is(t.text, "Material")) {
          MaterialSlot slot{ParseMaterial(), {}};
          CountMaterial(slot.material.textureFile.size() + 2 * name.size() + 64);
          if (!name.empty()) model_.namedMaterials[name] = slot.material;
          mesh.materials.push_back(std::move(slot));
        } else {
          SkipBody(t.text);
        }
      } else if (t.kind == TokenKind::OBrace) {
        const std::string ref = ReadReference();
        if (ref.empty()) throw XFileError("material reference without a name " + lex_.Where());
        CountMaterial(ref.size());
        // Only the name is kept, beside a default Material; it is not looked up here, so the
        // material may be defined later in the file.
        mesh.materials.push_back({Material{}, ref});
      } else if (t.kind == TokenKind::Template) {
        SkipTemplate();
      }
    }
    const std::size_t nFaces = mesh.FaceCount();
    mesh.hasMaterialList = true;
    if (mesh.materials.empty()) {
      // An empty list: the mesh keeps the default material.
      mesh.hasMaterialList = false;
      return;
    }
    // Fewer indices than faces: the last one goes on for the rest.
    mesh.faceMaterials.assign(nFaces, indices.empty() ? 0 : indices.back());
    // Indices beyond the last face are ignored, and the range test below does not see them.
    for (std::size_t f = 0; f < nFaces && f < indices.size(); ++f) {
      mesh.faceMaterials[f] = indices[f];
    }
    for (std::size_t f = 0; f < nFaces; ++f) {
      if (mesh.faceMaterials[f] >= mesh.materials.size()) {
        throw XFileError("face " + std::to_string(f) + " uses material " +
                         std::to_string(mesh.faceMaterials[f]) + " of " +
                         std::to_string(mesh.materials.size()));
      }
    }
  }

  // Starts after the '{' and reads through the '}'. The fields have a fixed order: four diffuse
  // values, the power, three specular, three emissive.
  Material ParseMaterial() {
    Material m;
    for (std::size_t k = 0; k < 4; ++k) m.diffuse[k] = Clamp01(ReadFloat({"material colour"}));
    const double power = ReadFloat({"material power"});
    // Negative, zero and non-finite powers become 0, and the rest are capped at a million before
    // narrowing to float.
    m.power = std::isfinite(power) && power > 0.0 ? static_cast<float>(std::min(power, 1.0e6)) : 0.0f;
    for (std::size_t k = 0; k < 3; ++k) m.specular[k] = Clamp01(ReadFloat({"specular colour"}));
    for (std::size_t k = 0; k < 3; ++k) m.emissive[k] = Clamp01(ReadFloat({"emissive colour"}));
    for (;;) {
      const Token t = Take();
      switch (t.kind) {
        case TokenKind::CBrace: return m;
        case TokenKind::End:
          throw XFileError("Material object is not closed before the end of the file");
        case TokenKind::Name:
          ReadHead(t.text);
          if (Is(t.text, "TextureFilename")) {
            // If several texture names are given, the last one is kept.
            m.textureFile = ReadString({"texture file name"});
            FinishObject(t.text);
          } else {
            SkipBody(t.text);
          }
          break;
        case TokenKind::OBrace: ReadReference(); break;
        case TokenKind::Template: SkipTemplate(); break;
        default: break;
      }
    }
  }

  Lexer& lex_;
  Meter& meter_;
  std::uint64_t vertices_ = 0;    // as the meshes declare them
  std::uint64_t triangles_ = 0;   // of the meshes' faces fanned, once each
  std::uint64_t materials_ = 0;   // every Material object and material reference
  std::uint64_t references_ = 0;  // every place a mesh is shown
  // The token Peek has read but Take has not yet handed out.
  std::optional<Token> ahead_;
  Model model_;
  std::vector<bool> referenced_;  // per mesh: shown through a frame's reference
  // Maps to positions in model_.meshes; unnamed meshes are not entered.
  std::unordered_map<std::string, std::size_t> meshByName_;
};

}  // namespace

// Matrices are stored row by row. With row vectors the product applies a, then b: if a moves x by
// 1 and b by 2, element 12 is 1 * 1 + 1 * 2 = 3. The result is built apart, so it may be assigned
// back to either operand.
Mat4 Multiply(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      double s = 0.0;
      for (std::size_t k = 0; k < 4; ++k) s += a[i * 4 + k] * b[k * 4 + j];
      r[i * 4 + j] = s;
    }
  }
  return r;
}

void Meter::Charge(std::uint64_t bytes) {
  used_ += bytes;
  // Using exactly the limit is allowed.
  if (used_ > limits_.bytes) {
    const std::uint64_t left = limits_.bytes;
    // Limits of 1 MiB and up are shown in whole MiB, rounded down, and smaller ones in bytes, so a
    // small limit does not read as "0 MiB".
    throw XFileError("it needs more than the " +
                     (left >= (1u << 20) ? std::to_string(left >> 20) + " MiB"
                                         : std::to_string(left) + " bytes") +
                     " of memory the scene has left for it");
  }
  // Reached only when the charge was accepted, so the peak never exceeds the limit.
  if (used_ > peak_) peak_ = used_;
}

// Makes a fresh Parser for each call, so no names or counts carry over between models. The meter
// belongs to the caller and keeps what was charged.
Model ParseModel(Lexer& lexer, Meter& meter) { return Parser(lexer, meter).Run(); }

}  // namespace fw::xfile::detail
