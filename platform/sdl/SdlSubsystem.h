#pragma once
// Holds SDL subsystems open for its lifetime (SDL counts the holders, so several may coexist).
#include <SDL.h>

namespace Velmora {

class SdlSubsystem {
public:
    // Throws std::runtime_error with SDL's message when the subsystems cannot start.
    explicit SdlSubsystem(Uint32 flags);
    ~SdlSubsystem();
    SdlSubsystem(const SdlSubsystem&) = delete;
    SdlSubsystem& operator=(const SdlSubsystem&) = delete;

private:
    Uint32 flags_;
};

}  // namespace Velmora
