/* The tmpfs write floor of the batch comparison: JOBS threads share COUNT new
 * files of BYTES bytes each in DIR, written in 128 KiB writes as rasconv
 * writes its output, with nothing else done.  No converter can write its
 * files faster than this on the same file system.
 *
 *   write_floor JOBS DIR BYTES COUNT */
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { CHUNK = 128 << 10 };

static const char* folder;
static size_t bytes;
static long count;
static atomic_long next;
static atomic_int failed;
static unsigned char chunk[CHUNK];

static void* writeFiles(void* unused) {
    (void)unused;
    char path[4096];
    for (long n = atomic_fetch_add(&next, 1); n < count; n = atomic_fetch_add(&next, 1)) {
        snprintf(path, sizeof path, "%s/floor-%ld.ppm", folder, n);
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            atomic_store(&failed, 1);
            return NULL;
        }
        for (size_t done = 0; done < bytes;) {
            const size_t step = bytes - done < CHUNK ? bytes - done : CHUNK;
            const ssize_t wrote = write(fd, chunk, step);
            if (wrote <= 0) {
                atomic_store(&failed, 1);
                break;
            }
            done += (size_t)wrote;
        }
        close(fd);
    }
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: write_floor JOBS DIR BYTES COUNT\n");
        return 2;
    }
    const int jobs = atoi(argv[1]);
    folder = argv[2];
    bytes = (size_t)strtoull(argv[3], NULL, 10);
    count = atol(argv[4]);
    if (jobs < 1 || jobs > 256 || count < 0) return 2;
    memset(chunk, 0x5A, sizeof chunk);
    pthread_t threads[256];
    for (int i = 0; i < jobs; ++i) pthread_create(&threads[i], NULL, writeFiles, NULL);
    for (int i = 0; i < jobs; ++i) pthread_join(threads[i], NULL);
    return atomic_load(&failed) ? 1 : 0;
}
