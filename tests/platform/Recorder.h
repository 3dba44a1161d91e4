#pragma once
// A component that writes each lifecycle call it receives into a shared journal as
// "<object>.<call>", and can be told to throw from one of them.
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/SceneObject.h"

namespace VelmoraTest {

using Journal = std::vector<std::string>;

class Recorder : public Velmora::ComponentOf<Recorder> {
public:
    explicit Recorder(Journal& journal, std::string throwIn = {})
        : journal_(&journal), throwIn_(std::move(throwIn)) {}

    void OnCreate() override { Record("OnCreate"); }
    void Start() override { Record("Start"); }
    void Update() override { Record("Update"); }
    void OnDisable() override { Record("OnDisable"); }

    Journal& journal() const { return *journal_; }

private:
    void Record(const std::string& call) {
        journal_->push_back(object().name() + "." + call);
        if (call == throwIn_) throw std::runtime_error(call + " failed");
    }

    Journal* journal_;
    std::string throwIn_;
};

}  // namespace VelmoraTest
