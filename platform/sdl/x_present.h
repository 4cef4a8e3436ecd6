// A window's vertical refreshes through the X Present extension: the
// server's complete events for one window on one XCB connection, and waits
// for a refresh of the window's display.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace fw {

class XPresentEvents {
 public:
  // Selects the complete events of `window` on `conn` (which must outlive
  // this object). Null where the server has no Present extension.
  static std::unique_ptr<XPresentEvents> Select(xcb_connection_t* conn, std::uint32_t window);
  ~XPresentEvents();
  XPresentEvents(const XPresentEvents&) = delete;
  XPresentEvents& operator=(const XPresentEvents&) = delete;

  // The serial for the next request whose complete event is waited for.
  std::uint32_t NextSerial() { return ++serial_; }
  // Waits up to `timeout` for the complete event of `kind`
  // (XCB_PRESENT_COMPLETE_KIND_*) with `serial`: the refresh count (MSC)
  // it reports, or nothing when it did not come in time.
  std::optional<std::uint64_t> WaitComplete(std::uint8_t kind, std::uint32_t serial,
                                            std::chrono::milliseconds timeout);
  // Waits until the window's display has counted `targetMsc` refreshes, at
  // once when it already has (0: at once, to learn the current count): the
  // count then, or nothing when the server did not answer in time.
  std::optional<std::uint64_t> WaitForMsc(std::uint64_t targetMsc,
                                          std::chrono::milliseconds timeout);

 private:
  XPresentEvents(xcb_connection_t* conn, std::uint32_t window, std::uint32_t eventId,
                 xcb_special_event_t* events)
      : conn_(conn), window_(window), eventId_(eventId), events_(events) {}

  xcb_connection_t* conn_;
  std::uint32_t window_;
  std::uint32_t eventId_;
  xcb_special_event_t* events_;
  std::uint32_t serial_ = 0;
};

}  // namespace fw
