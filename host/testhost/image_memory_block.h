// ImageMemoryBlock: a block of the image effect suite's image memory behind its C handle, taken
// from the block cache and locked 16-byte aligned. Internal to the host library.
#pragma once

#include <cstddef>

#include "host/testhost/handle_target.h"
#include "ofxImageEffect.h"

namespace testhost {

class ImageMemoryBlock : public HandleTarget<0x51494d42u> {
public:
    // Throws std::bad_alloc when the system has no memory.
    ImageMemoryBlock(void* owner, std::size_t bytes);
    ~ImageMemoryBlock();
    ImageMemoryBlock(const ImageMemoryBlock&) = delete;
    ImageMemoryBlock& operator=(const ImageMemoryBlock&) = delete;
    void* owner;
    std::size_t bytes;
    int locks = 0;
    unsigned char* storage = nullptr;  // storage_bytes from BlockCache::shared()
    std::size_t storage_bytes = 0;
    unsigned char* aligned = nullptr;  // 16-byte aligned start inside storage

    OfxImageMemoryHandle handle() { return reinterpret_cast<OfxImageMemoryHandle>(this); }
    static ImageMemoryBlock* from_handle(OfxImageMemoryHandle h)
    {
        return object_from_handle<ImageMemoryBlock>(h);
    }
};

}  // namespace testhost
