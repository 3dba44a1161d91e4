/*
 * Assembles the two live camera scenes. A camera helper and a screen component share the preview
 * quad, and the helper's init, dispose and error events drive the screen. Both builders create the
 * scene parts first, then the screen, then the buttons and status strip, because the later steps
 * need a pointer to the screen.
 */
#include "camera/WebCamToMatHelper.h"
#include "platform/SceneObject.h"
#include "presentation/DelayableSetActive.h"
#include "presentation/scenes/SceneParts.h"
#include "presentation/scenes/Scenes.h"
#include "presentation/screens/GyroSensorVelmoraSample.h"
#include "presentation/screens/WebCamVelmoraSample.h"

namespace VelmoraSample {
namespace {

// The gyro scene's keep-visible entry.
constexpr int kKeepVisibleIndex = 1;

WebCamToMatHelper& AddHelper(Velmora::SceneObject& quad, const SceneContent& content) {
    auto& helper = quad.AddComponent<WebCamToMatHelper>();
    helper.requestDeviceName = content.requestDeviceName;
    helper.requestWidth = content.requestWidth;
    helper.requestHeight = content.requestHeight;
    helper.requestIsFrontFacing = content.requestIsFrontFacing;
    return helper;
}

// The helper and the screen on the preview quad, the helper's events wired to the screen.
template <class Sample>
Sample& AddLiveSample(ARSceneParts& parts, const SceneContent& content) {
    WebCamToMatHelper& helper = AddHelper(*parts.previewQuad, content);
    auto& sample = parts.previewQuad->AddComponent<Sample>();
    ConnectARSample(sample, parts, content);
    // Empty advice leaves the screen's own value in place.
    if (!content.noCameraAdvice.empty()) sample.noCameraAdvice = content.noCameraAdvice;
    sample.smoothing = content.smoothing;
    sample.tracking = content.tracking;

    // The listeners copy this pointer, so they do not depend on any local of this function, but
    // the screen component must outlive every event that reaches them.
    Sample* s = &sample;
    // Each event has to be created before a listener can be added to it.
    helper.OnInitedEvent.emplace();
    helper.OnInitedEvent->AddListener([s] { s->OnWebCamToMatHelperInited(); });
    helper.OnDisposedEvent.emplace();
    helper.OnDisposedEvent->AddListener([s] { s->OnWebCamToMatHelperDisposed(); });
    helper.OnErrorOccurredEvent.emplace();
    helper.OnErrorOccurredEvent->AddListener(
        [s](WebCamToMatHelper::ErrorCode code) { s->OnWebCamToMatHelperErrorOccurred(code); });
    return sample;
}

// The strip at the top where camera errors appear; hidden until one does.
void AddStatusPanel(Velmora::Scene& scene, LiveCameraSample& sample) {
    Velmora::ButtonPanel& panel = CreateButtonPanel(scene, Velmora::UiAnchor::Top, {});
    // Hides the strip's whole object; the screen gets the panel's pointer below so that it can
    // reach the strip later.
    panel.object().SetActive(false);
    sample.statusPanel = &panel;
}

// Takes the base type, so both scenes get the same bar whichever screen they use.
std::vector<Velmora::Button> LiveButtons(LiveCameraSample* s) {
    return {{"Back", [s] { s->OnBackButton(); }},
            {"Play", [s] { s->OnPlayButton(); }},
            {"Pause", [s] { s->OnPauseButton(); }},
            {"Stop", [s] { s->OnStopButton(); }},
            {"Change Camera", [s] { s->OnChangeCameraButton(); }}};
}

}  // namespace

void BuildWebCamScene(Velmora::Scene& scene, const SceneContent& content) {
    ARSceneParts parts = CreateARSceneParts(scene, content);
    auto& sample = AddLiveSample<WebCamVelmoraSample>(parts, content);
    sample.shouldMoveARCamera = content.shouldMoveARCamera;
    CreateButtonPanel(scene, Velmora::UiAnchor::Bottom, LiveButtons(&sample));
    AddStatusPanel(scene, sample);
}

void BuildGyroSensorScene(Velmora::Scene& scene, const SceneContent& content) {
    // Three designs give entry 1; a single design falls back to entry 0, as index 1 would lie past
    // the end of the list.
    const int keepVisible = content.designs.size() > kKeepVisibleIndex ? kKeepVisibleIndex : 0;
    ARSceneParts parts = CreateARSceneParts(scene, content, keepVisible);
    // Every object may be hidden with a delay; only the keep-visible entry's actually is.
    for (auto* settings : parts.markerSettings) {
        // Added to the template while the scene is still being built, before
        // MarkerSettings::OnCreate clones it, so that the pool's copies carry the component too.
        // Added later, it would be on the template alone.
        settings->ARObject->AddComponent<DelayableSetActive>();
    }
    auto& sample = AddLiveSample<GyroSensorVelmoraSample>(parts, content);
    CreateButtonPanel(scene, Velmora::UiAnchor::Bottom, LiveButtons(&sample));
    AddStatusPanel(scene, sample);
}

}  // namespace VelmoraSample
