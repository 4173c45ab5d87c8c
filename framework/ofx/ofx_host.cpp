#include "framework/ofx/ofx_host.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "framework/ofx/lenient_reads.h"
#include "framework/ofx/parameter_value.h"

const char* const nuke_host_name = "uk.co.thefoundry.nuke";
const char* const fusion_host_name = "com.eyeonline.Fusion";
const char* const toxik_host_name = "Autodesk Toxik";
const char* const assimilator_host_name = "Assimilator";

std::string current_host_name()
{
    const OFX::ImageEffectHostDescription* description = OFX::getImageEffectHostDescription();
    return description ? description->hostName : std::string();
}

bool host_is(const char* name) { return current_host_name() == name; }

namespace {

// Host coordinates are doubles; the framework's regions are ints. Values beyond the int range
// (hosts give huge regions for infinite generators) are brought into it first, and NaN becomes 0,
// so the truncation toward zero is always defined.
int truncate_to_int(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

int bits_of(OFX::BitDepthEnum depth)
{
    switch (depth) {
    case OFX::eBitDepthUByte:
        return 8;
    case OFX::eBitDepthUShort:
        return 16;
    case OFX::eBitDepthFloat:
        return 32;
    default:
        return 0;
    }
}

int bytes_per_component(OFX::BitDepthEnum depth)
{
    switch (depth) {
    case OFX::eBitDepthUByte:
        return 1;
    case OFX::eBitDepthUShort:
    case OFX::eBitDepthHalf:
        return 2;
    case OFX::eBitDepthFloat:
        return 4;
    default:
        return 0;
    }
}

PixelRect pixel_rect(const OfxRectI& rect) { return PixelRect{rect.x1, rect.x2, rect.y1, rect.y2}; }

ImageDescriptor describe(OFX::Image& image, OFX::BitDepthEnum clip_depth, int source_height,
                         bool reciprocal_scale)
{
    OfxPointD scale = image.getRenderScale();
    if (reciprocal_scale) {
        scale.x = scale.x != 0.0 ? 1.0 / scale.x : scale.x;
        scale.y = scale.y != 0.0 ? 1.0 / scale.y : scale.y;
    }
    return describe_image(image.getPixelData(), pixel_rect(image.getBounds()),
                          image.getRowBytes(), bits_of(clip_depth), image.getPixelAspectRatio(),
                          scale.x, scale.y,
                          image.getPreMultiplication() != OFX::eImageUnPreMultiplied,
                          source_height);
}

// Transparent black over the part of the render window that the image holds: what the host
// shows for a frame without a source instead of whatever its buffer held before.
void clear_window(OFX::Image& image, const OfxRectI& window)
{
    const std::int64_t pixel_bytes = static_cast<std::int64_t>(image.getPixelComponentCount()) *
                                     bytes_per_component(image.getPixelDepth());
    const OfxRectI bounds = image.getBounds();
    const int x1 = std::max(window.x1, bounds.x1);
    const int x2 = std::min(window.x2, bounds.x2);
    const int y1 = std::max(window.y1, bounds.y1);
    const int y2 = std::min(window.y2, bounds.y2);
    if (pixel_bytes <= 0 || x1 >= x2 || y1 >= y2)
        return;
    const std::size_t row_bytes =
        static_cast<std::size_t>((static_cast<std::int64_t>(x2) - x1) * pixel_bytes);
    for (int y = y1; y < y2; ++y) {
        if (void* row = image.getPixelAddress(x1, y))
            std::memset(row, 0, row_bytes);
    }
}

// Statuses the multithread callback records for a chunk that threw: no exception may cross the
// host's C code that runs the callback.
constexpr int status_chunk_failed = kOfxStatFailed;

}  // namespace

OFXHost::OFXHost(const std::string& label, const std::string& grouping, const std::string&,
                 int first, int second, int third, OfxImageEffectHandle handle)
    : QuorvaneHost(label, grouping, first, second, third, std::string()), OFX::ImageEffect(handle)
{
    // Reaches OFXHost's own (empty) operation: the object is not yet the effect's class, so an
    // effect's enabled-state rule first runs on the first change action.
    OFXHost::parameter_changed();
}

OFXHost::~OFXHost()
{
    // Blocks an effect did not give back return to the host with the instance.
    memory_.clear();
}

double OFXHost::time() { return time_; }
double OFXHost::frame_rate() { return getFrameRate(); }

void OFXHost::time_range(double* first, double* last)
{
    if (first)
        *first = 0.0;
    if (last)
        *last = 100.0;
}

void OFXHost::parameter_changed() {}
void OFXHost::reserved_hook() {}
double OFXHost::reserved_value() { return 0.0; }
void OFXHost::adjust_region(const std::string&, PixelRect&, PixelRect, ClipGeometry*,
                            ClipGeometry*, ClipGeometry)
{
}
int OFXHost::status_ok() { return kOfxStatOK; }
int OFXHost::status_out_of_memory() { return kOfxStatErrMemory; }

// Memory

void* OFXHost::allocate(std::uint64_t bytes)
{
    if (bytes > max_allocation_bytes)
        return nullptr;
    try {
        CriticalSectionLock lock(memory_lock_);
        if (!lock)
            return nullptr;
        auto memory = std::make_unique<OFX::ImageMemory>(static_cast<std::size_t>(bytes), this);
        void* block = memory->lock();
        if (!block)
            return nullptr;  // the unlockable block goes back to the host here
        memory_[block] = std::move(memory);
        return block;
    } catch (...) {
        // The host refused the block or its lock; anything already allocated is freed by its
        // owner on the way out.
        return nullptr;
    }
}

void OFXHost::release(void* block)
{
    if (!block)
        return;
    std::unique_ptr<OFX::ImageMemory> memory;
    {
        CriticalSectionLock lock(memory_lock_);
        if (!lock)
            return;  // kept in the map; freed with the instance
        const auto found = memory_.find(block);
        if (found == memory_.end())
            return;
        memory = std::move(found->second);
        memory_.erase(found);
    }
    // `memory` returns the block to the host here, outside the lock.
}

std::vector<void*> OFXHost::held_blocks()
{
    std::vector<void*> blocks;
    CriticalSectionLock lock(memory_lock_);
    if (lock) {
        blocks.reserve(memory_.size());
        for (const auto& entry : memory_)
            blocks.push_back(entry.first);
    }
    return blocks;
}

// Threads

int OFXHost::progress(int done, int total, int)
{
    progressUpdate(static_cast<double>(done) / static_cast<double>(total));
    if (OFX::MultiThread::isSpawnedThread()) {
        const int shared = shared_status_.load();
        if (shared != status_ok())
            return shared;
    }
    if (abort())
        return status_abort;
    return status_ok();
}

int OFXHost::iterate(int iterations, const IterateCallback& callback)
{
    if (iterations <= 0)
        return status_ok();
    // No worker runs between jobs, so the job is set up without the lock.
    shared_status_.store(status_ok());
    next_chunk_ = 0;
    iterations_ = iterations;
    job_ = callback;

    // Whatever way the job ends, its failure must not outlive it: a later job or render would
    // otherwise stop on it.
    struct EndJob {
        OFXHost& host;
        ~EndJob()
        {
            host.shared_status_.store(kOfxStatOK);
            host.job_ = IterateCallback();
            host.iterations_ = 0;
        }
    };
    int status = status_ok();
    {
        EndJob end{*this};
        multiThread(0);
        status = shared_status_.load();
    }
    return status;
}

int OFXHost::run_chunk(int chunk, int chunks, int worker) noexcept
{
    try {
        return job_(chunk, chunks, worker);
    } catch (const std::bad_alloc&) {
        return status_out_of_memory();
    } catch (...) {
        return status_chunk_failed;
    }
}

void OFXHost::multiThreadFunction(unsigned int thread_index, unsigned int)
{
    const int worker = static_cast<int>(thread_index);
    for (;;) {
        int chunk = 0;
        {
            CriticalSectionLock lock(iterate_lock_);
            if (!lock) {
                // Taking no chunk without the lock; the job reports it instead of hanging.
                shared_status_.store(status_lock_failed);
                return;
            }
            if (next_chunk_ >= iterations_)
                return;
            chunk = next_chunk_++;
        }
        if (shared_status_.load() != kOfxStatOK)
            return;
        const int result = run_chunk(chunk, iterations_, worker);
        if (result != kOfxStatOK)
            shared_status_.store(result);
    }
}

// Change actions

void OFXHost::changedParam(const OFX::InstanceChangedArgs& args, const std::string&)
{
    time_ = args.time;
    parameter_changed();
}

void OFXHost::changedClip(const OFX::InstanceChangedArgs& args, const std::string& clip_name)
{
    time_ = args.time;
    changedParam(args, clip_name);
}

// Binding

namespace {

void bind_entry(OFXHost& host, xParameterBase& entry, const std::string& name)
{
    if (auto* colour = dynamic_cast<xRGBA*>(&entry)) {
        if (colour->def.alpha_id < 0)
            colour->rgb_param = host.fetchRGBParam(name);
        else
            colour->rgba_param = host.fetchRGBAParam(name);
    } else if (auto* slider = dynamic_cast<xIntSlider*>(&entry)) {
        slider->param = host.fetchIntParam(name);
    } else if (auto* number = dynamic_cast<xFloat*>(&entry)) {
        number->param = host.fetchDoubleParam(name);
    } else if (auto* angle = dynamic_cast<xAngle*>(&entry)) {
        angle->param = host.fetchDoubleParam(name);
    } else if (auto* checkbox = dynamic_cast<xCheckbox*>(&entry)) {
        checkbox->param = host.fetchBooleanParam(name);
    } else if (auto* choice = dynamic_cast<xChoice*>(&entry)) {
        choice->param = host.fetchChoiceParam(name);
    } else if (auto* layer = dynamic_cast<xLayer*>(&entry)) {
        layer->clip = host.fetchClip(name);
    } else if (auto* point = dynamic_cast<xPoint2d*>(&entry)) {
        point->param = host.fetchDouble2DParam(name);
    }
}

}  // namespace

void OFXHost::bind_parameters()
{
    for (xParameterBase* entry : parameters()) {
        const xParameterDef& def = entry->definition();
        if (!def.excluded)
            bind_entry(*this, *entry, def.name);
        if (auto* link = dynamic_cast<xParameterBaseOFX*>(entry))
            link->host = this;
    }
}

// Render

void OFXHost::render(const OFX::RenderArguments& args)
{
    const int status = render_frame(args);
    if (status == status_out_of_memory())
        throw std::bad_alloc();
    // A frame that stopped because the host asked is what the host wanted; any other failure
    // must not hand the host a half-written frame as good.
    if (status != status_ok() && status != status_abort)
        throw OFX::Exception::Suite(kOfxStatFailed);
}

int OFXHost::render_frame(const OFX::RenderArguments& args)
{
    time_ = args.time;
    // Declared in release order, last first: layers, then the output, then the source.
    OFX::Clip* source_clip = fetchClip(source_clip_name());
    const std::unique_ptr<OFX::Image> source(source_clip->fetchImage(args.time));
    OFX::Clip* output_clip = fetchClip(output_clip_name());
    const std::unique_ptr<OFX::Image> output(output_clip->fetchImage(args.time));
    if (!source) {
        if (output)
            clear_window(*output, args.renderWindow);
        return status_ok();
    }
    if (!output)
        return status_ok();

    const bool reciprocal_scale = host_is(fusion_host_name);
    const OfxRectI source_bounds = source->getBounds();
    const int source_height = truncate_to_int(static_cast<double>(source_bounds.y2) -
                                               static_cast<double>(source_bounds.y1));
    const ImageDescriptor source_image =
        describe(*source, source_clip->getPixelDepth(), source_height, reciprocal_scale);
    const ImageDescriptor output_image =
        describe(*output, output_clip->getPixelDepth(), source_height, reciprocal_scale);

    std::vector<std::unique_ptr<OFX::Image>> layer_images;
    LayerMap layers;
    for (xParameterBase* entry : parameters()) {
        const auto* layer = dynamic_cast<const xLayer*>(entry);
        if (!layer)
            continue;
        ImageDescriptor descriptor;
        // An excluded layer has no clip on the host; it keeps the default descriptor.
        if (!layer->def.excluded) {
            OFX::Clip* clip = fetchClip(layer->def.name);
            if (optional_clip_connected(*clip)) {
                std::unique_ptr<OFX::Image> image(clip->fetchImage(args.time));
                if (image) {
                    descriptor = describe(*image, clip->getPixelDepth(), source_height,
                                          reciprocal_scale);
                    layer_images.push_back(std::move(image));
                }
            }
        }
        layers[layer->def.name] = descriptor;
    }

    // Blocks an effect still holds when it ends by an exception are returned here; the host
    // would otherwise keep them until the instance is destroyed.
    const std::vector<void*> held_before = held_blocks();
    int status = status_ok();
    try {
        status = render_images(args, source_image, output_image, layers);
    } catch (...) {
        const std::set<void*> kept(held_before.begin(), held_before.end());
        for (void* block : held_blocks()) {
            if (kept.count(block) == 0)
                release(block);
        }
        throw;
    }
    layer_images.clear();
    if (status != status_out_of_memory())
        progress(1, 1, 0);
    return status;
}

// Regions

namespace {

ClipGeometry clip_geometry(OFX::Clip& clip, const OfxPointD& render_scale, const OfxRectD& rod)
{
    ClipGeometry geometry;
    geometry.pixel_aspect = clip.getPixelAspectRatio();
    geometry.render_scale_x = render_scale.x;
    geometry.render_scale_y = render_scale.y;
    geometry.width = truncate_to_int(rod.x2 - rod.x1);
    geometry.height = truncate_to_int(rod.y2 - rod.y1);
    return geometry;
}

PixelRect truncated(const OfxRectD& rect)
{
    return PixelRect{truncate_to_int(rect.x1), truncate_to_int(rect.x2), truncate_to_int(rect.y1),
                     truncate_to_int(rect.y2)};
}

}  // namespace

bool OFXHost::getRegionOfDefinition(const OFX::RegionOfDefinitionArguments& args, OfxRectD& rod)
{
    // Without a source there is no region to adjust: the host's default region stands, and the
    // render then clears its window, instead of the request failing and the frame showing an
    // error.
    OFX::Clip* source = fetchClip(source_clip_name());
    if (!source->isConnected())
        return false;
    const OfxRectD source_rod = source->getRegionOfDefinition(args.time);
    ClipGeometry geometry = clip_geometry(*source, args.renderScale, source_rod);
    ClipGeometry second_geometry = geometry;
    PixelRect region = truncated(source_rod);
    const PixelRect source_bounds = region;
    adjust_region(output_clip_name(), region, source_bounds, &geometry, &second_geometry,
                  second_geometry);
    // The hook reads the region in a frame mirrored top to bottom within the source region.
    const double mirror = static_cast<double>(source_bounds.y1) + source_bounds.y2;
    rod.x1 = region.x1;
    rod.x2 = region.x2;
    rod.y1 = mirror - region.y2;
    rod.y2 = mirror - region.y1;
    return true;
}

void OFXHost::getRegionsOfInterest(const OFX::RegionsOfInterestArguments& args,
                                   OFX::RegionOfInterestSetter& rois)
{
    OFX::Clip* source = fetchClip(source_clip_name());
    if (!source->isConnected())
        return;
    const OfxRectD source_rod = source->getRegionOfDefinition(args.time);
    ClipGeometry geometry = clip_geometry(*source, args.renderScale, source_rod);
    ClipGeometry second_geometry = geometry;
    PixelRect region = truncated(args.regionOfInterest);
    const PixelRect source_bounds = truncated(source_rod);
    adjust_region(source_clip_name(), region, source_bounds, &geometry, &second_geometry,
                  geometry);
    const OfxRectD roi = {static_cast<double>(region.x1), static_cast<double>(region.y1),
                          static_cast<double>(region.x2), static_cast<double>(region.y2)};
    rois.setRegionOfInterest(*source, roi);
    // Layers are read in the source's frame, and effects read them as far from the output pixel
    // as they read the source (a refraction, an offset, a selection grown by a blur): every
    // connected layer clip gets the source's region. A host's default for them would be the
    // render window alone, and a window would then render other pixels than the whole frame.
    for (xParameterBase* entry : parameters()) {
        const auto* layer = dynamic_cast<const xLayer*>(entry);
        if (!layer || layer->def.excluded)
            continue;
        OFX::Clip* clip = fetchClip(layer->def.name);
        if (optional_clip_connected(*clip))
            rois.setRegionOfInterest(*clip, roi);
    }
}
