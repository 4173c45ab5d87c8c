// HandleTarget: the base of every object behind a C handle the test host gives out (effects,
// clips, parameter sets and parameters, image memory, interacts, mutexes). Internal to the host
// library.
//
// Every object starts with a magic number that is cleared when it dies, so a handle that is
// null, foreign or stale is answered with kOfxStatErrBadHandle instead of being followed.
#pragma once

namespace testhost {

template <unsigned Magic>
class HandleTarget {
public:
    HandleTarget() = default;
    HandleTarget(const HandleTarget&) = delete;
    HandleTarget& operator=(const HandleTarget&) = delete;
    ~HandleTarget() { magic_ = 0; }
    bool alive() const { return magic_ == Magic; }

private:
    volatile unsigned magic_ = Magic;
};

template <class T, class H>
T* object_from_handle(H handle)
{
    auto* object = reinterpret_cast<T*>(handle);
    return object != nullptr && object->alive() ? object : nullptr;
}

}  // namespace testhost
