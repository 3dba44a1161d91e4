#pragma once
// An event: a list of listeners wired by the scene. Raising it calls every listener in turn,
// synchronously, before the raising code goes on. A listener added while the event is being
// raised is called from the next raise on.
#include <functional>
#include <utility>
#include <vector>

namespace Velmora {

template <class... Args>
class Event {
public:
    using Listener = std::function<void(Args...)>;

    void AddListener(Listener listener) { listeners_.push_back(std::move(listener)); }
    void RemoveAllListeners() { listeners_.clear(); }
    std::size_t ListenerCount() const { return listeners_.size(); }

    void Invoke(Args... args) {
        const std::size_t count = listeners_.size();
        for (std::size_t i = 0; i < count && i < listeners_.size(); ++i) {
            // Copy: a listener may add listeners (reallocating the vector) while it runs.
            Listener listener = listeners_[i];
            listener(args...);
        }
    }

private:
    std::vector<Listener> listeners_;
};

}  // namespace Velmora
