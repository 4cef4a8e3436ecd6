// The one error type of the object layer: a failing platform call raises a
// DxError carrying a result code and a message naming what failed.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace fw {

using HRESULT = std::int32_t;

// Result codes. The values are this layer's own; only DD_OK = 0 is relied on
// by callers (TestCooperativeLevel).
constexpr HRESULT DD_OK = 0;
constexpr HRESULT DDERR_GENERIC = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT DDERR_INVALIDPARAMS = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DDERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DDERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT DDERR_NOEXCLUSIVEMODE = static_cast<HRESULT>(0x887600E1u);
constexpr HRESULT DDERR_EXCLUSIVEMODEALREADYSET = static_cast<HRESULT>(0x88760245u);
constexpr HRESULT DDERR_INVALIDMODE = static_cast<HRESULT>(0x88760078u);
constexpr HRESULT DDERR_INVALIDCAPS = static_cast<HRESULT>(0x88760064u);
constexpr HRESULT DDERR_INVALIDOBJECT = static_cast<HRESULT>(0x88760082u);
constexpr HRESULT DDERR_SURFACELOST = static_cast<HRESULT>(0x887601C2u);
constexpr HRESULT DDERR_NOTFOUND = static_cast<HRESULT>(0x887600FFu);
constexpr HRESULT DDERR_NODIRECTDRAWHW = static_cast<HRESULT>(0x88760231u);
constexpr HRESULT DDERR_WASSTILLDRAWING = static_cast<HRESULT>(0x8876021Cu);
constexpr HRESULT DDERR_WRONGMODE = static_cast<HRESULT>(0x8876024Bu);
constexpr HRESULT D3DRMERR_BADOBJECT = static_cast<HRESULT>(0x88760309u);
constexpr HRESULT D3DRMERR_BADVALUE = static_cast<HRESULT>(0x8876030Au);
constexpr HRESULT D3DRMERR_BADFILE = static_cast<HRESULT>(0x8876030Fu);
constexpr HRESULT D3DRMERR_FILENOTFOUND = static_cast<HRESULT>(0x88760312u);
constexpr HRESULT D3DRMERR_NOTFOUND = static_cast<HRESULT>(0x88760313u);
constexpr HRESULT D3DRMERR_BADDEVICE = static_cast<HRESULT>(0x88760315u);

class DxError : public std::runtime_error {
 public:
  DxError(HRESULT code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  HRESULT code() const noexcept { return code_; }

 private:
  HRESULT code_;
};

// "DDERR_SURFACELOST" for a known code, else the code in hex.
std::string ResultName(HRESULT code);

// The text the error report shows: "<message> (<code name>)".
std::string DescribeError(const DxError& error);

}  // namespace fw
