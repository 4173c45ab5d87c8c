#pragma once
// OFXHost: QuorvaneHost on the OpenFX support layer, and at the same time the support layer's
// effect instance and its multithread processor. Every effect's instance class derives from it
// (EffectHost<OFXHost> and the effect's OFXHost class, see effect_host.h).
//
// What it gives the effect:
// - time(): the time of the latest render, parameter-change or clip-change action (0 before).
// - allocate/release: host image memory, locked while held, tracked in a map under the memory
//   lock. allocate never throws: a refused or unlockable block gives null (the block is freed at
//   once). Blocks still held when a render ends by an exception are given back then; the rest
//   when the instance is destroyed.
// - iterate: chunks on the host's threads. Workers take chunk numbers from a shared counter under
//   the iterate lock and stop once a chunk has failed; the last failure recorded is returned.
//   An exception thrown by a chunk never reaches the host's C code: it is recorded as a failure
//   (out of memory for std::bad_alloc, kOfxStatFailed otherwise). The shared status is cleared
//   when iterate returns, so a failure cannot end a later job or render.
// - progress: passes done/total on, returns the job's failure on its worker threads, and
//   status_abort (15) when the host asks the render to stop.
//
// The render action (render) hands the source, the output and every layer image to the effect's
// render_images and maps its status to the host's reply:
//   status_ok, status_abort (15)   success (an aborted frame keeps what was written)
//   status_out_of_memory (8)       kOfxStatErrMemory
//   anything else                  kOfxStatFailed: a failed frame is never reported as good
// Without a source image the output's render window is cleared to transparent black and the
// action succeeds. Every image fetched is released on every path.
//
// Regions: the region of definition is the source's, and the source's region of interest the
// requested one, each offered to adjust_region (with the output's and the source's clip name).
// Every connected layer clip gets the source's region of interest as adjusted. Coordinates are
// brought into the int range before they are truncated.
//
// A layer clip counts as connected only when the host says so (lenient_reads.h); the source's
// connection, which the region requests read, must be stated, and a host that leaves it out
// fails them with the support layer's status.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/critical_section.h"
#include "framework/image_descriptor.h"
#include "framework/quorvane_host.h"
#include "ofxsImageEffect.h"
#include "ofxsMultiThread.h"

// Host names ("OfxPropName") the framework recognises for its per-host workarounds.
extern const char* const nuke_host_name;         // "uk.co.thefoundry.nuke"
extern const char* const fusion_host_name;       // "com.eyeonline.Fusion"
extern const char* const toxik_host_name;        // "Autodesk Toxik"
extern const char* const assimilator_host_name;  // "Assimilator"

// The name the host gave when the library was loaded; empty before.
std::string current_host_name();
// True when the current host's name is exactly `name`.
bool host_is(const char* name);

class OFXHost : public QuorvaneHost, public OFX::ImageEffect, public OFX::MultiThread::Processor {
public:
    // The description is carried for the identity and not used. The integers go to QuorvaneHost.
    OFXHost(const std::string& label, const std::string& grouping, const std::string& description,
            int first, int second, int third, OfxImageEffectHandle handle);
    ~OFXHost() override;

    // QuorvaneHost
    int progress(int done, int total, int threadID) override;
    void* allocate(std::uint64_t bytes) override;
    void release(void* block) override;
    int iterate(int iterations, const IterateCallback& callback) override;
    double time() override;
    double frame_rate() override;
    void time_range(double* first, double* last) override;
    void parameter_changed() override;
    void reserved_hook() override;
    double reserved_value() override;
    void adjust_region(const std::string& clip_name, PixelRect& region, PixelRect source_bounds,
                       ClipGeometry* geometry, ClipGeometry* second_geometry,
                       ClipGeometry geometry_copy) override;
    int status_ok() override;             // 0
    int status_out_of_memory() override;  // 8, kOfxStatErrMemory

    // OFX::ImageEffect
    void changedClip(const OFX::InstanceChangedArgs& args, const std::string& clip_name) override;
    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& param_name) override;
    void render(const OFX::RenderArguments& args) override;
    bool getRegionOfDefinition(const OFX::RegionOfDefinitionArguments& args,
                               OfxRectD& rod) override;
    void getRegionsOfInterest(const OFX::RegionsOfInterestArguments& args,
                              OFX::RegionOfInterestSetter& rois) override;

    // OFX::MultiThread::Processor: the worker loop of iterate, on each host thread of a job.
    void multiThreadFunction(unsigned int thread_index, unsigned int thread_count) override;

    // The effect's render entry. Called only when the source and the output image exist; the
    // images stay fetched until it returns. `layers` holds one entry per layer parameter (not
    // valid when its clip is unconnected or has no image).
    virtual int render_images(const OFX::RenderArguments& args, const ImageDescriptor& source,
                              const ImageDescriptor& output, LayerMap& layers) = 0;

    // Points every value object of parameters() at its host parameter or clip and at this
    // instance. Called once, right after construction, by the factory. A parameter the host
    // cannot give throws the support layer's exception.
    void bind_parameters();

private:
    using BlockMap = std::map<void*, std::unique_ptr<OFX::ImageMemory>>;

    // The render action up to the status of render_images; every image is released on return.
    int render_frame(const OFX::RenderArguments& args);
    // Addresses of the blocks allocate has handed out and release has not taken back.
    std::vector<void*> held_blocks();
    // One chunk of the running job; an exception becomes a failing status here.
    int run_chunk(int chunk, int chunks, int worker) noexcept;

    BlockMap memory_;
    double time_ = 0.0;
    CriticalSection memory_lock_;
    IterateCallback job_;
    std::atomic<int> shared_status_{0};
    CriticalSection iterate_lock_;
    int next_chunk_ = 0;
    int iterations_ = 0;
};
