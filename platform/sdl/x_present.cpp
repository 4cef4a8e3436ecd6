// PLATFORM: X11 Present through XCB. Complete events of one window and
// waits for its display's refreshes.
// LIMITATIONS: one thread at a time per connection; events of other kinds
// or serials that arrive while waiting are dropped.
// DEPENDENCIES: xcb, xcb-present.
#include "platform/sdl/x_present.h"

#include <poll.h>
#include <xcb/present.h>

#include <algorithm>
#include <cstdlib>

namespace fw {

std::unique_ptr<XPresentEvents> XPresentEvents::Select(xcb_connection_t* conn,
                                                       std::uint32_t window) {
  if (!conn || window == 0 || xcb_connection_has_error(conn)) return nullptr;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_present_id);
  if (!ext || !ext->present) return nullptr;
  xcb_present_query_version_reply_t* version = xcb_present_query_version_reply(
      conn, xcb_present_query_version(conn, XCB_PRESENT_MAJOR_VERSION, XCB_PRESENT_MINOR_VERSION),
      nullptr);
  if (!version) return nullptr;
  std::free(version);
  const std::uint32_t eventId = xcb_generate_id(conn);
  xcb_generic_error_t* error = xcb_request_check(
      conn, xcb_present_select_input_checked(conn, eventId, static_cast<xcb_window_t>(window),
                                             XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY));
  if (error) {  // the window is gone, or not one the server knows
    std::free(error);
    return nullptr;
  }
  xcb_special_event_t* events =
      xcb_register_for_special_xge(conn, &xcb_present_id, eventId, nullptr);
  if (!events) return nullptr;
  return std::unique_ptr<XPresentEvents>(new XPresentEvents(conn, window, eventId, events));
}

XPresentEvents::~XPresentEvents() {
  // No PresentSelectInput to undo it: the window may be gone already, and
  // the selection goes with it or with the connection.
  xcb_unregister_for_special_event(conn_, events_);
}

std::optional<std::uint64_t> XPresentEvents::WaitComplete(std::uint8_t kind, std::uint32_t serial,
                                                          std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (xcb_generic_event_t* ev = xcb_poll_for_special_event(conn_, events_)) {
      const auto* ge = reinterpret_cast<xcb_present_generic_event_t*>(ev);
      std::optional<std::uint64_t> msc;
      if (ge->evtype == XCB_PRESENT_COMPLETE_NOTIFY) {
        const auto* c = reinterpret_cast<xcb_present_complete_notify_event_t*>(ev);
        if (c->kind == kind && c->serial == serial) msc = c->msc;
      }
      std::free(ev);
      if (msc) return msc;
    }
    if (xcb_connection_has_error(conn_)) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 20)));
  }
}

std::optional<std::uint64_t> XPresentEvents::WaitForMsc(std::uint64_t targetMsc,
                                                        std::chrono::milliseconds timeout) {
  const std::uint32_t mine = NextSerial();
  // Divisor 0: at targetMsc, or at once when the display is past it.
  xcb_present_notify_msc(conn_, static_cast<xcb_window_t>(window_), mine, targetMsc, 0, 0);
  xcb_flush(conn_);
  return WaitComplete(XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC, mine, timeout);
}

}  // namespace fw
