/* A filter library that hands every call to the real filter and counts the
 * loads, so a test can tell how many times the C API has a file decoded. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ras_contract.h"

static FltInfoFn realInfo;
static FltLoadFn realLoad;
static FltSaveFn realSave;
static long loads;

/* dlsym gives an object pointer; copying its bits is the conversion ISO C
 * leaves no warning on. */
static void* symbol(void* library, const char* name, void* function, size_t size) {
    void* found = dlsym(library, name);
    if (found == NULL || size != sizeof found) {
        fprintf(stderr, "counting filter: no %s in %s\n", name, RAS_REAL_FILTER);
        abort();
    }
    memcpy(function, &found, size);
    return found;
}

static void bindReal(void) {
    if (realLoad != NULL) return;
    void* library = dlopen(RAS_REAL_FILTER, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "counting filter: %s\n", dlerror());
        abort();
    }
    symbol(library, "fltInfo", &realInfo, sizeof realInfo);
    symbol(library, "fltSave", &realSave, sizeof realSave);
    symbol(library, "fltLoad", &realLoad, sizeof realLoad);
}

int32_t fltInfo(InfoRequest* request) {
    bindReal();
    return realInfo(request);
}

int32_t fltLoad(LoadRequest* request) {
    bindReal();
    __atomic_add_fetch(&loads, 1, __ATOMIC_RELAXED);
    return realLoad(request);
}

int32_t fltSave(SaveRequest* request) {
    bindReal();
    return realSave(request);
}

__attribute__((visibility("default"))) long countedLoads(void) {
    return __atomic_load_n(&loads, __ATOMIC_RELAXED);
}
