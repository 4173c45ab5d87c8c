// General host memory.

#include "ofxsMemory.h"

#include <new>

#include "ofxs_private.h"
#include "ofxsImageEffect.h"

namespace OFX {
namespace Memory {

// Throws std::bad_alloc when there is no memory suite, when the host call fails, or when it yields
// a null pointer. A null effect passes a null handle.
void *allocate(size_t nBytes, ImageEffect *effect)
{
    void *p = nullptr;
    if (!Private::gMemorySuite ||
        Private::gMemorySuite->memoryAlloc(effect ? effect->getHandle() : nullptr, nBytes, &p) !=
            kOfxStatOK ||
        !p)
        throw std::bad_alloc();
    return p;
}

// Does nothing for a null pointer or when there is no memory suite.
void free(void *ptr) noexcept
{
    if (ptr && Private::gMemorySuite)
        Private::gMemorySuite->memoryFree(ptr);
}

}  // namespace Memory
}  // namespace OFX
