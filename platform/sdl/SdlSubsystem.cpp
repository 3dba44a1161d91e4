/*
 * Pairs a successful SDL_InitSubSystem with one SDL_QuitSubSystem on the same flags; when the
 * constructor throws, the destructor does not run.
 */
#include "platform/sdl/SdlSubsystem.h"

#include <stdexcept>
#include <string>

namespace Velmora {

SdlSubsystem::SdlSubsystem(Uint32 flags) : flags_(flags) {
    if (SDL_InitSubSystem(flags) != 0) {
        throw std::runtime_error(std::string("SDL could not start: ") + SDL_GetError());
    }
}

SdlSubsystem::~SdlSubsystem() { SDL_QuitSubSystem(flags_); }

}  // namespace Velmora
