// Loads the GL entry points of the current context (see gl_api.h).
#include "platform/gl/gl_api.h"

#include <cstdio>

#include "platform/core/dx_error.h"

namespace fw::gl {

Api LoadApi(const ProcLoader& load) {
  Api api;
#define FW_GL_LOAD(name, type)                                                        \
  api.name = reinterpret_cast<PFNGL##type##PROC>(load("gl" #name));                  \
  if (!api.name)                                                                      \
    throw DxError(D3DRMERR_BADDEVICE, "OpenGL: the context has no gl" #name);
  FW_GL_FUNCTIONS(FW_GL_LOAD)
#undef FW_GL_LOAD
#define FW_GL_LOAD_OPTIONAL(name, type) \
  api.name = reinterpret_cast<PFNGL##type##PROC>(load("gl" #name));
  FW_GL_OPTIONAL_FUNCTIONS(FW_GL_LOAD_OPTIONAL)
#undef FW_GL_LOAD_OPTIONAL
  return api;
}

Version ParseVersion(const char* versionString) {
  Version v;
  if (!versionString) return v;
  // "3.3 (Core Profile) Mesa ..." or, for OpenGL ES, "OpenGL ES 3.2 ...".
  if (std::sscanf(versionString, "%d.%d", &v.major, &v.minor) != 2) v = {};
  return v;
}

}  // namespace fw::gl
