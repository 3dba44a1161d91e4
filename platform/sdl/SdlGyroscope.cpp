/*
 * Feeds the gyro rates of an SDL controller into the integrating base class. SetEnabled opens or
 * closes the controller, and BeginFrame refreshes the device state, replaces a lost controller,
 * stores the current rates and only then lets the base integrate them. A null controller_ means
 * none is in use, and the rates are then zero, so the attitude holds still.
 */
#include "platform/sdl/SdlGyroscope.h"

namespace Velmora {
namespace {

constexpr double kSearchInterval = 1.0;  // seconds between looks for a controller with a gyro

}  // namespace

SdlGyroscope::SdlGyroscope() : subsystem_(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) {}

SdlGyroscope::~SdlGyroscope() { CloseController(); }

void SdlGyroscope::SetEnabled(bool enabled) {
    // Goes first because it can throw on a bad initialAttitude, in which case no controller gets
    // opened.
    IntegratingGyroscope::SetEnabled(enabled);
    SetRates(Vec3(0.0f));
    if (enabled) {
        OpenController();
    } else {
        CloseController();
    }
}

void SdlGyroscope::BeginFrame(const FrameTime& time) {
    if (enabled()) {
        SDL_GameControllerUpdate();
        if (controller_ != nullptr && SDL_GameControllerGetAttached(controller_) != SDL_TRUE) {
            CloseController();
        }
        // Opening devices is kept off most frames: a search at 10.0 s that finds nothing is
        // repeated no earlier than 11.0 s.
        if (controller_ == nullptr && time.time >= nextSearch_) {
            OpenController();
            nextSearch_ = time.time + kSearchInterval;
        }
        float rates[3] = {0.0f, 0.0f, 0.0f};
        if (controller_ == nullptr ||
            SDL_GameControllerGetSensorData(controller_, SDL_SENSOR_GYRO, rates, 3) != 0) {
            // A failed read counts as no motion; otherwise the last rates would keep turning the
            // attitude.
            rates[0] = rates[1] = rates[2] = 0.0f;
        }
        SetRates(Vec3(rates[0], rates[1], rates[2]));
    }
    IntegratingGyroscope::BeginFrame(time);
}

std::string SdlGyroscope::controllerName() const {
    if (controller_ == nullptr) return {};
    const char* name = SDL_GameControllerName(controller_);
    return name ? name : "";
}

void SdlGyroscope::OpenController() {
    if (controller_ != nullptr) return;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_IsGameController(i) != SDL_TRUE) continue;
        SDL_GameController* controller = SDL_GameControllerOpen(i);
        if (controller == nullptr) continue;
        if (SDL_GameControllerHasSensor(controller, SDL_SENSOR_GYRO) == SDL_TRUE &&
            SDL_GameControllerSetSensorEnabled(controller, SDL_SENSOR_GYRO, SDL_TRUE) == 0) {
            controller_ = controller;
            return;
        }
        // Closes candidates without a usable gyro, so that only the kept controller stays open.
        SDL_GameControllerClose(controller);
    }
}

void SdlGyroscope::CloseController() {
    if (controller_ == nullptr) return;
    SDL_GameControllerSetSensorEnabled(controller_, SDL_SENSOR_GYRO, SDL_FALSE);
    SDL_GameControllerClose(controller_);
    controller_ = nullptr;
}

}  // namespace Velmora
