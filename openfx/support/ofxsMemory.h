#ifndef QUORVANE_OFXS_MEMORY_H
#define QUORVANE_OFXS_MEMORY_H
// General host memory (the memory suite). Image-sized buffers should use OFX::ImageMemory.

#include <cstddef>

namespace OFX {

class ImageEffect;

namespace Memory {

// Any host refusal throws std::bad_alloc.
void *allocate(size_t nBytes, ImageEffect *effect = nullptr);
// Null is ignored; never throws.
void free(void *ptr) noexcept;

}  // namespace Memory
}  // namespace OFX

#endif
