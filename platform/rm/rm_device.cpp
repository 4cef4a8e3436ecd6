// The retained-mode root object, device, viewport and light: creating
// devices by identifier, and turning a scene graph into the draw list a
// renderer takes.
#include <malloc.h>

#include <cmath>

#include "platform/rm/d3drm.h"
#include "platform/rm/rm_internal.h"
#include "platform/rm/rm_load.h"
#include "platform/rm/rm_renderer.h"

namespace fw {

namespace {

// Guards both ways of setting a light's colour. One NaN or infinity would spread through the
// ambient sum in Collect and spoil the light of the whole scene. Only finiteness is tested, so
// negative values and values above 1 pass.
bool Finite3(float r, float g, float b) {
  return std::isfinite(r) && std::isfinite(g) && std::isfinite(b);
}

}  // namespace

// --------------------------------------------------------------- root

Direct3DRM3::Direct3DRM3(PlatformPtr platform) : platform_(std::move(platform)) {
  // Tests the member, because the parameter has been moved from and is empty by now.
  if (!platform_) throw DxError(DDERR_INVALIDPARAMS, "Direct3DRM3: no platform");
}

// Resolves the identifier to a registered factory, lets that build the renderer, charges the scene
// for what the renderer will hold, and wraps it in a device. Each failure throws, so the caller
// never gets a null device.
std::shared_ptr<Direct3DRMDevice3> Direct3DRM3::CreateDeviceFromSurface(
    const std::string& guid, const std::shared_ptr<DirectDraw4>& dd,
    const std::shared_ptr<DirectDrawSurface4>& backBuffer, std::int32_t flags) {
  // Logged before the checks, so a call that is refused still appears in the log.
  rm::Log(platform_, "Direct3DRM3", "CreateDeviceFromSurface", guid,
                            rm::Ref(dd, "DirectDraw4"), rm::Ref(backBuffer, "DirectDrawSurface4"),
                            int(flags));
  rm::RequireObject(dd, "CreateDeviceFromSurface");
  rm::RequireObject(backBuffer, "CreateDeviceFromSurface");
  if (!backBuffer->IsBackBuffer())
    throw DxError(D3DRMERR_BADOBJECT,
                  "CreateDeviceFromSurface: the surface is not the back buffer of a flipping chain");
  // An empty identifier means the software device.
  const std::string id = guid.empty() ? std::string(IID_IDirect3DRGBDevice) : guid;
  const RendererFactory* factory = platform_->devices.Find(id);
  if (!factory) {
    // The two devices the layer knows are unsupported where they are not
    // registered; any other identifier names no device at all.
    if (id == IID_IDirect3DRGBDevice || id == IID_IDirect3DHALDevice)
      throw DxError(DDERR_UNSUPPORTED, "CreateDeviceFromSurface: the " +
                                           std::string(id == IID_IDirect3DHALDevice ? "hardware" : "software") +
                                           " device " + id + " is not available on this platform");
    // The message can quote guid itself: an empty one was replaced by the software identifier and
    // has been dealt with above.
    throw DxError(D3DRMERR_BADDEVICE, "CreateDeviceFromSurface: unknown device \"" + guid + "\"");
  }
  // A registered factory may still decline by returning null, which is reported as unsupported
  // rather than as an unknown device.
  std::unique_ptr<RMRenderer> renderer = (*factory)(dd, backBuffer);
  if (!renderer)
    throw DxError(DDERR_UNSUPPORTED,
                  "CreateDeviceFromSurface: device " + id + " cannot render on this display");
  // Textures loaded from now on are kept at what this device can use on
  // this screen, and textures and meshes count what it holds of them.
  const ModeInfo screen = platform_->display ? platform_->display->CurrentMode() : ModeInfo{};
  // Comes after the null check because the figures are asked of the renderer, and so a failed
  // creation leaves the scene's costs unchanged. A 1024x768 screen with a renderer limit of 2048
  // gives a side of 1024, if bmp::kMaxSide allows it. A further device adds its costs to those
  // already counted and can only lower the side.
  SceneLoading()->DeviceMade(
      {rm::TextureSideFor(screen.width, screen.height, renderer->MaxTextureSide()),
       renderer->TextureCopyBytesPerTexel(), renderer->MeshBytesPerTriangle(),
       renderer->MeshBytesPerVertex()});
  // Stores the resolved id, so a device asked for with an empty identifier carries the software
  // one.
  return std::make_shared<Direct3DRMDevice3>(platform_, id, backBuffer, std::move(renderer));
}

FramePtr Direct3DRM3::CreateFrame(const FramePtr& parent) {
  rm::Log(platform_, "Direct3DRM3", "CreateFrame", rm::Ref(parent, "Frame3"));
  auto frame = std::make_shared<Direct3DRMFrame3>(platform_, parent);
  // The parent's list is filled here because no shared pointer to the new frame exists while its
  // constructor runs. Collect walks these lists, so a frame missing from its parent's would not be
  // drawn with it. A null parent makes a root frame.
  if (parent) parent->children_.push_back(frame);
  return frame;
}

std::shared_ptr<Direct3DRMViewport2> Direct3DRM3::CreateViewport(
    const std::shared_ptr<Direct3DRMDevice3>& device, const FramePtr& camera, std::int32_t x,
    std::int32_t y, std::int32_t width, std::int32_t height) {
  rm::Log(platform_, "Direct3DRM3", "CreateViewport", rm::Ref(device, "Device3"),
                            rm::Ref(camera, "Frame3"), int(x), int(y), int(width), int(height));
  rm::RequireObject(device, "CreateViewport");
  rm::RequireObject(camera, "CreateViewport");
  // Only the sign and emptiness of the rectangle are checked here. Whether it fits the surface is
  // tested by LockTarget at each Clear and Render.
  if (x < 0 || y < 0 || width <= 0 || height <= 0)
    throw DxError(D3DRMERR_BADVALUE, "CreateViewport: bad rectangle " + std::to_string(x) + "," +
                                         std::to_string(y) + " " + std::to_string(width) + "x" +
                                         std::to_string(height));
  return std::make_shared<Direct3DRMViewport2>(platform_, device, camera, x, y, width, height);
}

std::shared_ptr<Direct3DRMLight> Direct3DRM3::CreateLightRGB(std::int32_t type, float r, float g,
                                                             float b) {
  rm::Log(platform_, "Direct3DRM3", "CreateLightRGB", int(type), double(r), double(g), double(b));
  // Collect treats every light that is not ambient as a point light, so any other type has to be
  // refused here.
  if (type != D3DRMLIGHT_POINT && type != D3DRMLIGHT_AMBIENT)
    throw DxError(D3DRMERR_BADVALUE,
                  "CreateLightRGB: light type " + std::to_string(type) + " is not supported");
  return std::make_shared<Direct3DRMLight>(platform_, type, r, g, b);
}

// ------------------------------------------------------------- device

Direct3DRMDevice3::Direct3DRMDevice3(PlatformPtr platform, std::string guid,
                                     std::shared_ptr<DirectDrawSurface4> target,
                                     std::unique_ptr<RMRenderer> renderer)
    : platform_(std::move(platform)), guid_(std::move(guid)), target_(std::move(target)),
      renderer_(std::move(renderer)) {
  // The destructor uses target_ without a test and relies on this check; it does not run for an
  // object whose constructor threw.
  if (!target_ || !renderer_)
    throw DxError(D3DRMERR_BADOBJECT, "Direct3DRMDevice3: no target surface or renderer");
}

// Called by LockTarget when the surface is lost. The flag makes further failed locks return at
// once instead of releasing and trimming again.
void Direct3DRMDevice3::TargetLost() {
  if (released_) return;
  released_ = true;
  renderer_->ReleaseWorkingMemory();
  // Freed blocks may otherwise stay in malloc's heap; this hands them back to the system.
  malloc_trim(0);
}

// A clear the renderer has put off is drawn before the renderer goes.
Direct3DRMDevice3::~Direct3DRMDevice3() { target_->RunPendingDraw(renderer_.get()); }

void Direct3DRMDevice3::SetBufferCount(std::int32_t count) {
  rm::Log(platform_, "Device3", "SetBufferCount", int(count));
  if (count < 1 || count > 3)
    throw DxError(D3DRMERR_BADVALUE, "SetBufferCount: " + std::to_string(count) +
                                         " buffers (1 to 3 are possible)");
  bufferCount_ = count;
}

// Like the two setters below, stores the value unchecked. It reaches the renderer with the next
// Render, which copies it into the frame setup.
void Direct3DRMDevice3::SetQuality(std::int32_t quality) {
  rm::Log(platform_, "Device3", "SetQuality", int(quality));
  quality_ = quality;
}

void Direct3DRMDevice3::SetTextureQuality(std::int32_t quality) {
  rm::Log(platform_, "Device3", "SetTextureQuality", int(quality));
  textureQuality_ = quality;
}

void Direct3DRMDevice3::SetRenderMode(std::int32_t mode) {
  rm::Log(platform_, "Device3", "SetRenderMode", int(mode));
  renderMode_ = mode;
}

// Both renderers finish their work inside Render, so there is nothing left
// to hand over here.
void Direct3DRMDevice3::Update() { rm::Log(platform_, "Device3", "Update"); }

// ----------------------------------------------------------- viewport

Direct3DRMViewport2::Direct3DRMViewport2(PlatformPtr platform,
                                         std::shared_ptr<Direct3DRMDevice3> device,
                                         FramePtr camera, std::int32_t x, std::int32_t y,
                                         std::int32_t width, std::int32_t height)
    : platform_(std::move(platform)), device_(std::move(device)), camera_(std::move(camera)),
      x_(x), y_(y), width_(width), height_(height), setup_(std::make_unique<RMFrameSetup>()) {
  if (!device_ || !camera_)
    throw DxError(D3DRMERR_BADOBJECT, "Direct3DRMViewport2: no device or camera");
}

Direct3DRMViewport2::~Direct3DRMViewport2() = default;

void Direct3DRMViewport2::SetBack(float distance) {
  rm::Log(platform_, "Viewport2", "SetBack", double(distance));
  // The finite test is needed besides the comparison, since NaN <= front is false and would get
  // through. A distance equal to the front plane is refused too, as it leaves no depth between the
  // planes.
  if (!std::isfinite(distance) || distance <= GetFront())
    throw DxError(D3DRMERR_BADVALUE, "SetBack: the back plane must lie beyond the front plane");
  back_ = distance;
}

// The shared first step of Clear and Render: locks the target on behalf of this device's renderer,
// tells the renderer what changed on the surface, and checks that the viewport fits. The argument
// serves only to name the caller in the error.
PixelView Direct3DRMViewport2::LockTarget(const char* what) const {
  // A clear the renderer has put off stays pending: the renderer takes it over.
  SurfaceChanges changes;
  PixelView view;
  try {
    view = device_->target()->LockFor(&device_->renderer(), &changes);
  } catch (const DxError& e) {
    // After a run's end the loop's last pass finds its surfaces lost: what
    // the renderer holds for drawing is not needed until they are back.
    if (e.code() == DDERR_SURFACELOST) device_->TargetLost();
    // The caller sees every lock error, the lost surface included; the test above only decides
    // whether memory is released.
    throw;
  }
  device_->TargetFound();
  // Passed on before the size check, because changes is local and would be gone if that check
  // threw.
  device_->renderer().TargetChanges(view, changes);
  // Added in 64 bits, as x_ plus width_ can exceed 32. With x 600 and width 100 on a 640 pixel
  // wide surface, 700 > 640 throws.
  if (std::int64_t(x_) + width_ > view.width || std::int64_t(y_) + height_ > view.height)
    throw DxError(D3DRMERR_BADVALUE,
                  std::string(what) + ": the viewport does not fit the " +
                      std::to_string(view.width) + "x" + std::to_string(view.height) + " surface");
  return view;
}

void Direct3DRMViewport2::Clear(std::int32_t flags) {
  rm::Log(platform_, "Viewport2", "Clear", int(flags));
  // With neither flag set there is nothing to clear, so the surface is not even locked.
  if ((flags & (D3DRMCLEAR_TARGET | D3DRMCLEAR_ZBUFFER)) == 0) return;
  PixelView view = LockTarget("Clear");
  // Clear is given no scene, so the background comes from the topmost frame above the camera, or
  // from the camera itself if it has no parent.
  FramePtr root = camera_;
  while (FramePtr p = root->GetParent()) root = p;
  RMRenderer& renderer = device_->renderer();
  // The callback set below holds the renderer by reference, so it must not outlast the device; the
  // device's destructor runs the pending draw first for that reason.
  renderer.Clear(view, x_, y_, width_, height_, flags, root->GetSceneBackground());
  // Put off until the next Render, or until someone else uses the surface.
  if (renderer.Pending())
    device_->target()->SetPendingDraw(&renderer,
                                      [&renderer](bool draw) { renderer.FinishPending(draw); });
}

// Adds a frame and everything under it to the setup, depth first. toWorld already includes the
// frame's own transform. Visuals that are not mesh builders, and meshes without groups, are
// skipped. The items hold bare mesh pointers that keep nothing alive.
void Direct3DRMViewport2::Collect(const Direct3DRMFrame3& frame, const Matrix4& toWorld,
                                  const Matrix4& view) {
  // The left matrix applies first. Without rotation, a mesh at world z 0 seen by a camera at z -10
  // ends up at z 10 in camera space.
  const Matrix4 toCamera = Multiply(toWorld, view);
  for (const auto& visual : frame.GetVisuals())
    if (auto* mesh = dynamic_cast<const Direct3DRMMeshBuilder3*>(visual.get());
        mesh && !mesh->groups().empty())
      setup_->items.push_back({mesh, toCamera});
  for (const auto& light : frame.GetLights()) {
    auto c = light->color();
    if (light->type() == D3DRMLIGHT_AMBIENT) {
      // Ambient lights have no place and simply add up: two with red 0.2 and 0.3 give 0.5. The sum
      // is not limited here.
      for (int i = 0; i < 3; ++i) setup_->ambient[i] += c[i];
    } else {
      // A point light sits at its frame's origin, taken to camera space like the meshes so that
      // both can be compared directly.
      setup_->lights.push_back({TransformPoint(toCamera, {0, 0, 0}), c});
    }
  }
  // The child's own transform goes on the left: with translations only, a child at x 2 in a parent
  // at world x 5 lands at x 7.
  for (const FramePtr& child : frame.GetChildren())
    Collect(*child, Multiply(child->GetLocalTransform(), toWorld), view);
}

// Fills the setup from the viewport, the device and the scene graph, then draws it. The walk
// starts from the scene's world transform, so a frame that has parents can be rendered on its own
// and keeps its place.
void Direct3DRMViewport2::Render(const FramePtr& scene) {
  rm::Log(platform_, "Viewport2", "Render", rm::Ref(scene, "Frame3"));
  rm::RequireObject(scene, "Render");
  PixelView view = LockTarget("Render");
  RMFrameSetup& s = *setup_;
  s.x = x_;
  s.y = y_;
  s.width = width_;
  s.height = height_;
  s.front = GetFront();
  s.back = back_;
  // Half the view's height at distance 1: at depth 10 the picture spans 10 units, a vertical angle
  // of about 53 degrees.
  s.tanHalfFovY = 0.5f;
  s.quality = device_->GetQuality();
  s.textureQuality = device_->GetTextureQuality();
  s.renderMode = device_->GetRenderMode();
  // The setup is reused from frame to frame and Collect only adds to it, so without these three
  // resets the lights, meshes and ambient light of earlier frames would pile up.
  s.lights.clear();
  s.items.clear();
  s.ambient = {0, 0, 0};
  // The view transform undoes the camera's place in the world.
  Collect(*scene, scene->GetWorldTransform(), AffineInverse(camera_->GetWorldTransform()));
  RMRenderer& renderer = device_->renderer();
  renderer.Render(view, s);
  // Render did any pending clear; what it leaves pending (pixels a renderer
  // reads back from elsewhere) is done when someone else uses the surface.
  if (renderer.Pending())
    device_->target()->SetPendingDraw(&renderer,
                                      [&renderer](bool draw) { renderer.FinishPending(draw); });
  else
    device_->target()->SetPendingDraw(&renderer, nullptr);
}

// -------------------------------------------------------------- light

Direct3DRMLight::Direct3DRMLight(PlatformPtr platform, std::int32_t type, float r, float g,
                                 float b)
    : platform_(std::move(platform)), type_(type), color_{r, g, b} {
  if (!Finite3(r, g, b)) throw DxError(D3DRMERR_BADVALUE, "CreateLightRGB: colour is not finite");
}

void Direct3DRMLight::SetColorRGB(float r, float g, float b) {
  rm::Log(platform_, "Light", "SetColorRGB", double(r), double(g), double(b));
  // Checked before the assignment, so a refused colour leaves the old one in place. Collect reads
  // the colour anew, so a change shows at the next Render.
  if (!Finite3(r, g, b)) throw DxError(D3DRMERR_BADVALUE, "SetColorRGB: colour is not finite");
  color_ = {r, g, b};
}

}  // namespace fw
