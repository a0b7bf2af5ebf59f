#pragma once
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "bindings/initialised.h"
#include "core/nes_unit.h"

// How every method of NES meets the two locks there are: the interpreter lock and the console
// (NESUnit::Access, held by whoever steps the console). A thread never waits for the console
// while it holds the interpreter lock: the stepping thread may need that lock for a per-frame
// call before it lets the console go. Each method is bound through one of these:
//
//   readsFreely   with the interpreter lock, never waiting for the console; reads that are as
//                 recent as the last completed store (views, counters, getAudio, getImgCopy,
//                 colorLookup, setPaused)
//   onConsole     lets the interpreter lock go, waits for the console and runs without the
//                 interpreter lock (runFrame, saveState, loadState, setSaveDir, getSaveDir,
//                 setAudioFiltering, and
//                 the console side of setController and perFrame); runFrame's per-frame
//                 callable takes the interpreter lock back for the call, so other Python
//                 threads, and other consoles, run meanwhile
//   withoutLocks  lets the interpreter lock go and leaves the console to the call, which
//                 orders itself (start and stop, which wait for each other and for the run
//                 thread)
//
// The Python side of setController and perFrame (the references that keep a controller or a
// callable alive) changes with the interpreter lock, outside the console. Every method takes its
// console as Initialised<NESUnit>, as these wrappers do, never as NESUnit& (see initialised.h).
namespace lumetra_bindings {

namespace policy_detail {

// The arguments a bound method takes after the console, and its result: those of a member
// function of NESUnit, or of a function or lambda taking NESUnit& first.
template <typename T> struct Signature : Signature<decltype(&T::operator())> {};
template <typename C, typename R, typename... A> struct Signature<R (C::*)(NESUnit&, A...) const> {
    using Type = R(A...);
};
template <typename R, typename... A> struct Signature<R (*)(NESUnit&, A...)> {
    using Type = R(A...);
};
template <typename R, typename... A> struct Signature<R (NESUnit::*)(A...)> {
    using Type = R(A...);
};
template <typename R, typename... A> struct Signature<R (NESUnit::*)(A...) const> {
    using Type = R(A...);
};

enum class Locks { interpreter, console, none };

// Arguments that cross a region without the interpreter lock must not be Python objects: copying
// or dropping one needs the lock.
template <typename A> constexpr bool holdsNoPython = !std::is_base_of_v<pybind11::handle, std::decay_t<A>>;

template <Locks locks, typename Call, typename R, typename... A>
auto bind(Call call, std::type_identity<R(A...)>) {
    static_assert(locks == Locks::interpreter || (holdsNoPython<A> && ...),
                  "this call runs without the interpreter lock");
    return [call](Initialised<NESUnit> self, A... arguments) -> R {
        if constexpr (locks == Locks::interpreter) {
            return std::invoke(call, *self, std::forward<A>(arguments)...);
        } else {
            pybind11::gil_scoped_release release;
            std::optional<NESUnit::Access> access;
            if constexpr (locks == Locks::console) access.emplace(*self);
            return std::invoke(call, *self, std::forward<A>(arguments)...);
        }
    };
}

template <Locks locks, typename Call> auto bind(Call call) {
    return bind<locks>(call, std::type_identity<typename Signature<Call>::Type>());
}

} // namespace policy_detail

// `call` is a member function of NESUnit, or a function or lambda taking NESUnit& first.
template <typename Call> auto readsFreely(Call call) {
    return policy_detail::bind<policy_detail::Locks::interpreter>(call);
}
template <typename Call> auto onConsole(Call call) {
    return policy_detail::bind<policy_detail::Locks::console>(call);
}
template <typename Call> auto withoutLocks(Call call) {
    return policy_detail::bind<policy_detail::Locks::none>(call);
}

// The same policy inside a method whose Python side needs the interpreter lock around it.
template <typename Call> auto runOnConsole(NESUnit& unit, Call&& call) {
    pybind11::gil_scoped_release release;
    const NESUnit::Access access(unit);
    return call();
}

} // namespace lumetra_bindings
