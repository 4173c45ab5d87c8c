#ifndef QUORVANE_OFX_MEMORY_H
#define QUORVANE_OFX_MEMORY_H
/* OpenFX memory suite: general-purpose host memory; `handle` is an effect instance or NULL. */

#include "ofxCore.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kOfxMemorySuite "OfxMemorySuite"

typedef struct OfxMemorySuiteV1 {
    OfxStatus (*memoryAlloc)(void *handle, size_t nBytes, void **allocatedData);
    OfxStatus (*memoryFree)(void *allocatedData);
} OfxMemorySuiteV1;

#ifdef __cplusplus
}
#endif

#endif
