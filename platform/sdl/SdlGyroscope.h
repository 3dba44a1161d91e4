#pragma once
// A gyroscope from SDL game controllers that report one (for example some gamepads held like a
// phone). While enabled it uses the first attached controller with a gyro, switches that sensor
// on, reads its rates (rad/s about the right-handed device axes, as SDL reports them) every frame
// and integrates them into the attitude. Controllers plugged in later are picked up; with none the
// attitude stays where it is (the identity at switch-on). SDL's plain sensor API reports nothing
// on Linux, so it is not used.
//
// Lifetime: holds SDL's game-controller subsystem open; use on the main thread.
#include <string>

#include <SDL.h>

#include "platform/sdl/SdlSubsystem.h"
#include "platform/sensors/IntegratingGyroscope.h"

namespace Velmora {

class SdlGyroscope : public IntegratingGyroscope {
public:
    // Throws std::runtime_error when SDL's game-controller subsystem cannot start.
    SdlGyroscope();
    ~SdlGyroscope() override;
    SdlGyroscope(const SdlGyroscope&) = delete;
    SdlGyroscope& operator=(const SdlGyroscope&) = delete;

    void SetEnabled(bool enabled) override;
    void BeginFrame(const FrameTime& time) override;

    bool hasController() const { return controller_ != nullptr; }
    // The name of the controller in use, empty without one.
    std::string controllerName() const;

private:
    void OpenController();
    void CloseController();

    SdlSubsystem subsystem_;
    SDL_GameController* controller_ = nullptr;
    double nextSearch_ = 0.0;  // scene time of the next look for a controller
};

}  // namespace Velmora
