/*
 * Turns result codes into text for error messages, with DescribeError adding the name from
 * ResultName to the exception's own message.
 */
#include "platform/core/dx_error.h"

#include <cstdio>

namespace fw {

std::string ResultName(HRESULT code) {
  switch (code) {
// Label and text come from the same token, so they cannot disagree; a code not listed here falls
// through to the hex form.
#define FW_NAME(c) \
  case c:          \
    return #c;
    FW_NAME(DD_OK)
    FW_NAME(DDERR_GENERIC)
    FW_NAME(DDERR_INVALIDPARAMS)
    FW_NAME(DDERR_OUTOFMEMORY)
    FW_NAME(DDERR_UNSUPPORTED)
    FW_NAME(DDERR_NOEXCLUSIVEMODE)
    FW_NAME(DDERR_EXCLUSIVEMODEALREADYSET)
    FW_NAME(DDERR_INVALIDMODE)
    FW_NAME(DDERR_INVALIDCAPS)
    FW_NAME(DDERR_INVALIDOBJECT)
    FW_NAME(DDERR_SURFACELOST)
    FW_NAME(DDERR_NOTFOUND)
    FW_NAME(DDERR_NODIRECTDRAWHW)
    FW_NAME(DDERR_WRONGMODE)
    FW_NAME(DDERR_WASSTILLDRAWING)
    FW_NAME(D3DRMERR_BADOBJECT)
    FW_NAME(D3DRMERR_BADVALUE)
    FW_NAME(D3DRMERR_BADFILE)
    FW_NAME(D3DRMERR_FILENOTFOUND)
    FW_NAME(D3DRMERR_NOTFOUND)
    FW_NAME(D3DRMERR_BADDEVICE)
#undef FW_NAME
  }
  // "0x", eight digits and the terminator take 11 bytes, so 16 suffice.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
  return buf;
}

std::string DescribeError(const DxError& error) {
  return std::string(error.what()) + " (" + ResultName(error.code()) + ")";
}

}  // namespace fw
