#pragma once
// QuorvaneHost: the one interface through which effects, filters and parameter objects reach the
// application that hosts them. It knows nothing of OpenFX; the OpenFX binding derives from it.
//
// The base class carries complete defaults, so a QuorvaneHost with no application behind it
// works on its own (tests, tools): memory comes from the heap, iterate runs on the process-wide
// worker pool, the time is 0.
//
// Status convention. Every step returns an int status and callers compare it with status_ok(),
// never with a literal, and hand any other value up unchanged:
//   status_ok()             0 in every implementation
//   status_out_of_memory()  no block for a work image (1 here, 8 in the OpenFX binding)
//   status_abort (15)       the application asked the render to stop (from progress)
//   status_lock_failed (2)  a critical section could not be entered within its wait
//   anything else           a failed step, passed through unchanged
//
// Threads. progress, status_ok, status_out_of_memory, allocate and release may be called from
// worker threads while other workers run; every implementation keeps them safe for that.
// thread_count and iterate are called from the thread that runs the render. A chunk run by
// iterate never calls iterate on the same host (see iterate).
//
// The order of the virtual operations below is the order in which every derived host lays them
// out; derived hosts append their own operations after these.

#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <type_traits>

#include "framework/image_descriptor.h"

class xParameterBase;

// An effect's parameter value objects in the order the user sees them. The list never owns what
// it points to: the objects belong to the effect's parameter class.
using ParameterList = std::list<xParameterBase*>;

// The work item of QuorvaneHost::iterate: an object and one of its member functions taking
// (thread_index = chunk number, thread_iterations = chunk count, threadID = worker number) and
// returning a status. Any class and any such member, virtual or not, const or not, may be used;
// a virtual member is dispatched on the object's dynamic type. The object is referred to, not
// copied: it must outlive every call of the item.
//
//     host.iterate(rows, IterateCallback(*this, &CopyImageFilter::render_chunk));
//
// A callable object (for example a lambda) is wrapped with IterateCallback::of(callable).
// A default-constructed item is empty; calling it returns status_ok without doing anything.
class IterateCallback {
public:
    IterateCallback() = default;

    template <class Object, class Owner>
    IterateCallback(Object& object, int (Owner::*member)(int, int, int))
    {
        static_assert(std::is_base_of<Owner, Object>::value,
                      "the member function must belong to the object's class or a base of it");
        bind<Owner, int (Owner::*)(int, int, int)>(static_cast<Owner*>(&object), member);
    }

    template <class Object, class Owner>
    IterateCallback(const Object& object, int (Owner::*member)(int, int, int) const)
    {
        static_assert(std::is_base_of<Owner, Object>::value,
                      "the member function must belong to the object's class or a base of it");
        bind<const Owner, int (Owner::*)(int, int, int) const>(static_cast<const Owner*>(&object),
                                                               member);
    }

    // Wraps anything callable as callable(thread_index, thread_iterations, threadID) -> int.
    template <class Callable>
    static IterateCallback of(Callable& callable)
    {
        return IterateCallback(callable, &Callable::operator());
    }

    int operator()(int thread_index, int thread_iterations, int threadID) const
    {
        return invoke_ ? invoke_(object_, member_, thread_index, thread_iterations, threadID) : 0;
    }

    explicit operator bool() const { return invoke_ != nullptr; }

private:
    // Pointers to members differ in size only between compilers, never between classes of one
    // build on the platforms we target; the buffer holds any of them.
    struct Probe {
        virtual ~Probe() = default;
        int chunk(int, int, int);
    };
    static constexpr std::size_t member_storage = 2 * sizeof(int (Probe::*)(int, int, int));

    using Invoke = int (*)(const void* object, const unsigned char* member, int, int, int);

    template <class Owner, class Member>
    void bind(Owner* object, Member member)
    {
        static_assert(sizeof(Member) <= member_storage, "member function pointer too large");
        static_assert(std::is_trivially_copyable<Member>::value, "member pointer not copyable");
        object_ = object;
        std::memcpy(member_, &member, sizeof(Member));
        invoke_ = [](const void* target, const unsigned char* stored, int index, int count,
                     int worker) -> int {
            Member function;
            std::memcpy(&function, stored, sizeof(Member));
            Owner* self = static_cast<Owner*>(const_cast<void*>(target));
            return (self->*function)(index, count, worker);
        };
    }

    const void* object_ = nullptr;
    alignas(std::max_align_t) unsigned char member_[member_storage] = {};
    Invoke invoke_ = nullptr;
};

// Largest number of workers a job runs on, the calling thread included.
constexpr int max_thread_count = 1024;

// The rule of QuorvaneHost::thread_count: the processor count brought into 1..max_thread_count,
// then lowered to `requested` when `requested` is positive. Never less than 1.
int limit_thread_count(int processors, int requested);

class QuorvaneHost {
public:
    // Status a progress call returns when the application asks the render to stop.
    static constexpr int status_abort = 15;
    // Status of a step whose critical section stayed held by another thread for the whole wait.
    static constexpr int status_lock_failed = 2;
    // Largest block any allocate hands out: every byte offset inside a block fits
    // std::ptrdiff_t, so row arithmetic on it cannot overflow.
    static constexpr std::uint64_t max_allocation_bytes = PTRDIFF_MAX;

    // The label, grouping, the three integers and the text are kept for the plug-in identity;
    // nothing in the framework reads them back.
    explicit QuorvaneHost(std::string label = {}, std::string grouping = {}, int first = 0,
                          int second = 0, int third = 0, std::string text = {});
    virtual ~QuorvaneHost();

    QuorvaneHost(const QuorvaneHost&) = delete;
    QuorvaneHost& operator=(const QuorvaneHost&) = delete;

    // Reports `done` of `total` for the worker numbered threadID; returns status_ok to go on and
    // anything else to stop (the pass returns it at once). Default: status_ok.
    virtual int progress(int done, int total, int threadID);

    // A block of at least `bytes` bytes for the caller's own use, or null when there is none.
    // Never throws and never returns a shorter block: sizes above max_allocation_bytes (such as
    // unallocatable_bytes) give null. Callers turn null into status_out_of_memory(). Blocks go
    // back through release() of the same host. Default: the heap.
    virtual void* allocate(std::uint64_t bytes);

    // Gives back a block from allocate(). Default: frees it; null is ignored.
    virtual void release(void* block);

    // Writes into *count the number of chunks to use for `requested` items of work: the
    // processors this process may run on, brought into 1..max_thread_count, lowered to
    // `requested` when it is positive (limit_thread_count). Always status_ok. *count stays
    // untouched when count is null.
    virtual int thread_count(int* count, int requested);

    // Runs callback(chunk, iterations, worker) once for every chunk 0..iterations - 1, in no
    // fixed order and possibly on several threads at once. Once a chunk returns anything but
    // status_ok, no further chunk starts; iterate returns, after every started chunk has ended,
    // a failing status (the one recorded last when several fail), else status_ok. A job of 0 or
    // fewer iterations calls nothing. Default: the process-wide worker pool, sized by
    // thread_count(.., -1); concurrent calls from several threads run one job after the other.
    virtual int iterate(int iterations, const IterateCallback& callback);

    // Time of the latest render or change action; default 0.
    virtual double time();
    // Frames per second; default 1.
    virtual double frame_rate();
    // Writes the instance's time range; the default writes nothing.
    virtual void time_range(double* first, double* last);
    virtual std::string source_clip_name();  // "Source"
    virtual std::string output_clip_name();  // "Output"

    // The effect's parameter list; the default is the host's own, empty list.
    virtual ParameterList& parameters();

    // Called after any parameter or clip change; an override recomputes the effect's whole
    // enabled state from the current values (it is not told what changed). Default: nothing.
    virtual void parameter_changed();

    virtual void reserved_hook();
    virtual double reserved_value();

    // Lets an effect replace the region reported for the clip `clip_name` (the output clip for
    // the region of definition, the source clip for the region of interest). `region` is read
    // and may be rewritten; `source_bounds` is the source's region. Default: unchanged.
    virtual void adjust_region(const std::string& clip_name, PixelRect& region,
                               PixelRect source_bounds, ClipGeometry* geometry,
                               ClipGeometry* second_geometry, ClipGeometry geometry_copy);

    virtual int reserved_flag();

    virtual int status_ok();             // 0
    virtual int status_out_of_memory();  // 1 here

    virtual void reserved_notify();

private:
    std::string label_;
    std::string grouping_;
    int first_ = 0;
    int second_ = 0;
    int third_ = 0;
    std::string text_;
    ParameterList own_parameters_;
};
